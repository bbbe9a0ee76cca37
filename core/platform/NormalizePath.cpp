/*
 * Copies a path in one pass, turning both separators into '/', then trims the end, so "a\b\"
 * becomes "a/b" and "/" becomes an empty string.
 */
#include "core/platform/NormalizePath.h"

#include <cstddef>
#include <cstdint>

char16_t* NormalizePath(const char16_t* path, UpnpMallocFunc mallocFn, char16_t** lastSeparator) {
    if (!path || !mallocFn) return nullptr;
    size_t n = 0;
    while (path[n]) ++n;
    if (n >= UINT32_MAX / sizeof(char16_t)) return nullptr;
    auto* copy = static_cast<char16_t*>(mallocFn(static_cast<uint32_t>((n + 1) * sizeof(char16_t))));
    if (!copy) return nullptr;
    if (lastSeparator) *lastSeparator = nullptr;
    for (size_t i = 0; i < n; ++i) {
        const bool separator = path[i] == u'\\' || path[i] == u'/';
        copy[i] = separator ? u'/' : path[i];
        // The input's final unit is skipped because the trim below may erase it: "a/b/" yields
        // index 1.
        if (separator && i + 1 < n && lastSeparator) *lastSeparator = &copy[i];
    }
    copy[n] = u'\0';
    if (n > 0 && copy[n - 1] == u'/') copy[n - 1] = u'\0';
    return copy;
}
