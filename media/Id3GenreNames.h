#pragma once
// The ID3v1 genre list in its extended form: names for the codes 0 to 147.
#include <cstdint>

constexpr uint32_t kId3GenreCount = 148;
extern const char* const Id3GenreNames[kId3GenreCount];
