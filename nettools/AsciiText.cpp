/*
 * Compares ASCII text without case and parses bounded decimal numbers, one character at a time and
 * without shared state.
 */
#include "AsciiText.h"

#include <cstring>

bool AsciiEqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
        // Both characters are equal here, so one NUL means both texts end together.
        if (*a == '\0') return true;
    }
}

bool AsciiStartsWithNoCase(const char* text, size_t n, const char* prefix) {
    size_t length = std::strlen(prefix);
    if (n < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    }
    return true;
}

bool AsciiParseDecimal(const char* text, size_t end, size_t* pos, int64_t max, int64_t* value) {
    size_t i = *pos;
    int64_t result = 0;
    bool overflow = false;
    while (i < end && AsciiIsDigit(text[i])) {
        int digit = text[i] - '0';
        // Tests before multiplying, so result cannot overflow. With max 59, "59" passes since 5 <=
        // (59 - 9) / 10, while "60" fails since 6 > 5. Later digits are still consumed, which lets
        // a caller tell too large from no digits by *pos.
        if (result > (max - digit) / 10) overflow = true;
        else result = result * 10 + digit;
        ++i;
    }
    bool any = i > *pos;
    *pos = i;
    if (!any || overflow) return false;
    *value = result;
    return true;
}
