#pragma once
// The header of an ISO base media box: 32-bit size and type, with the 64-bit size that
// follows when the 32-bit size is 1.
#include <cstdint>

struct Mp4Box {
    uint64_t size = 0;  // from the start of the box; 0: the box runs to the end of the file
    uint32_t type = 0;
    uint32_t headerLength = 8;
};

constexpr uint32_t Mp4Type(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

// False when the length bytes do not hold the whole header.
bool ReadMp4Box(const uint8_t* bytes, int64_t length, Mp4Box* box);
