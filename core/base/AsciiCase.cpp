/*
 * Byte-wise text helpers; both comparisons fold each side through AsciiToLower.
 */
#include "core/base/AsciiCase.h"

char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool AsciiEqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (AsciiToLower(*a) != AsciiToLower(*b)) return false;
    }
    // One text has ended: "ab" against "abc" compares NUL with 'c' and fails.
    return *a == *b;
}

bool AsciiStartsWithNoCase(const char* text, size_t length, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        // Length is tested first, so text needs no NUL.
        if (i >= length || AsciiToLower(text[i]) != AsciiToLower(prefix[i])) return false;
    }
    return true;
}

size_t BoundedLength(const char* text, size_t maxLength) {
    size_t length = 0;
    while (length < maxLength && text[length]) ++length;
    return length;
}
