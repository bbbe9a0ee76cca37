/*
 * Decides by substring search, comparing the two parts of the name one after the other so that
 * they need not be joined in a buffer.
 */
#include "didl/DidlFilter.h"

#include <cstring>

namespace {
const char kAlwaysSelected[] = "res@protocolInfo";

// Whether at holds prefix followed by name.
bool JoinedAt(const char* at, const char* prefix, size_t prefixLength, const char* name, size_t nameLength) {
    return std::strncmp(at, prefix, prefixLength) == 0 && std::strncmp(at + prefixLength, name, nameLength) == 0;
}
}  // namespace

bool IsFilterSelected(const char* filter, const char* prefix, const char* name) {
    if (!filter) return false;
    if (filter[0] == '*') return true;
    if (!prefix) prefix = "";
    if (!name) name = "";
    const size_t prefixLength = std::strlen(prefix);
    const size_t nameLength = std::strlen(name);
    const size_t length = prefixLength + nameLength;
    if (length == 0) return false;
    // The length must match too, or "res" alone would pass as the start of the constant.
    if (length == sizeof kAlwaysSelected - 1 && JoinedAt(kAlwaysSelected, prefix, prefixLength, name, nameLength))
        return true;
    const size_t filterLength = std::strlen(filter);
    // For "res" and "@bitrate" (11 characters) in "res,res@bitrate" (15), the last start tried is
    // 4, where it matches.
    for (size_t start = 0; start + length <= filterLength; ++start) {
        if (JoinedAt(filter + start, prefix, prefixLength, name, nameLength)) return true;
    }
    return false;
}
