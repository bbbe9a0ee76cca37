#pragma once
// The duration text of "res@duration": hours (unbounded), minutes, seconds, milliseconds.
#include <cstdint>

// Writes H:MM:SS.mmm into out (callers pass 128 bytes); nothing when out is NULL.
void FormatDurationMs(int64_t ms, char* out);
