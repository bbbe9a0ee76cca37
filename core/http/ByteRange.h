#pragma once
// A requested byte range brought inside a source, so that no answer promises bytes the
// source does not have.
#include <cstdint>

struct ByteRange {
    int64_t first;
    int64_t last;  // inclusive
};

// [start, end] inside a source of size bytes: a start past the last byte becomes the last
// byte (and a negative one 0); an end before the start or past the last byte becomes
// the last byte. With size 0 the result is {0, -1}: nothing to send.
ByteRange ClampByteRange(int64_t start, int64_t end, int64_t size);
