/*
 * Pulls both ends of a range inside a source: 90-200 of 100 bytes gives 90-99.
 */
#include "core/http/ByteRange.h"

ByteRange ClampByteRange(int64_t start, int64_t end, int64_t size) {
    const int64_t last = size - 1;
    if (start > last) start = last;
    if (start < 0) start = 0;
    if (end < start || end > last) end = last;
    return ByteRange{start, end};
}
