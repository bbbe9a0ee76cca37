#pragma once
// How long a received M-SEARCH waits before local devices answer it: a normally
// distributed delay around three eighths of MX, drawn with the polar method from a
// 0..32767 generator (the formula was written for one).
#include <cstdint>

typedef int32_t (*Rand15Func)(void* context);

// Milliseconds, truncated towards zero; may be negative (then the answer is due at once).
// rand15 must return values from 0 to 32767.
int64_t SsdpSearchDelayMs(int32_t mx, Rand15Func rand15, void* context);

// The same over the stack's own generator.
int64_t SsdpSearchDelayMs(int32_t mx);
