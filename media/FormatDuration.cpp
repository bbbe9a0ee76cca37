/*
 * Splits milliseconds by integer division, passing each remainder to the next smaller unit:
 * 3723004 becomes 1:02:03.004, and hours run on past 24.
 */
#include "media/FormatDuration.h"

#include <cinttypes>
#include <cstdio>

void FormatDurationMs(int64_t ms, char* out) {
    if (!out) return;
    const int64_t hours = ms / 3600000;
    const int64_t rest = ms - hours * 3600000;
    const int64_t minutes = rest / 60000;
    const int64_t seconds = (rest - minutes * 60000) / 1000;
    const int64_t millis = ms - (ms / 1000) * 1000;
    std::snprintf(out, 128, "%" PRId64 ":%02d:%02d.%03d", hours, static_cast<int>(minutes),
                  static_cast<int>(seconds), static_cast<int>(millis));
}
