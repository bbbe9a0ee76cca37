#include "core/http/ClientIdentity.h"

#include "IUpnpClientDescriptor.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// token (of tokenLength) starts at data[at] and lies wholly within length.
bool StartsWithNoCase(const char* data, uint32_t length, uint32_t at, const char* token,
                      uint32_t tokenLength) {
    if (at > length || length - at < tokenLength) return false;
    for (uint32_t i = 0; i < tokenLength; ++i)
        if (Lower(data[at + i]) != Lower(token[i])) return false;
    return true;
}

template <uint32_t N>
bool StartsWithNoCase(const char* data, uint32_t length, uint32_t at, const char (&token)[N]) {
    return StartsWithNoCase(data, length, at, token, N - 1);
}

// Past the blanks and colons after a header name.
uint32_t SkipSeparators(const char* data, uint32_t length, uint32_t at) {
    while (at < length && (data[at] == ' ' || data[at] == '\t' || data[at] == ':')) ++at;
    return at;
}

// The first CRLF at or after `at`, or length when none.
uint32_t FindLineEnd(const char* data, uint32_t length, uint32_t at) {
    for (uint32_t i = at; i + 1 < length; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n') return i;
    return length;
}

}  // namespace

int32_t DetectClientKind(const char* data, uint32_t length) {
    if (!data) return UPNP_CLIENT_OTHER;
    for (uint32_t i = 0; i < length; ++i) {
        if (StartsWithNoCase(data, length, i, "PLAYSTATION 3")) return UPNP_CLIENT_PLAYSTATION3;
        if (StartsWithNoCase(data, length, i, "XBox")) return UPNP_CLIENT_XBOX;
    }
    return UPNP_CLIENT_OTHER;
}

bool FindClientInfo(const char* data, uint32_t length, uint32_t* offset, uint32_t* valueLength) {
    if (!data || !offset || !valueLength) return false;
    bool found = false;
    // Takes the value that starts at `from` when a CRLF ends it.
    auto take = [&](uint32_t from) {
        const uint32_t end = FindLineEnd(data, length, from);
        if (end == length) return;
        *offset = from;
        *valueLength = end - from;
        found = true;
    };
    uint32_t i = 0;
    while (i < length) {
        if (StartsWithNoCase(data, length, i, "User-Agent")) {
            i = SkipSeparators(data, length, i + 10);
            take(i);  // a later User-Agent replaces it; the scan goes on from the value
            continue;
        }
        if (StartsWithNoCase(data, length, i, "X-AV-Client-Info")) {
            take(SkipSeparators(data, length, i + 16));
            break;
        }
        if (StartsWithNoCase(data, length, i, "\r\nServer")) {
            take(SkipSeparators(data, length, i + 8));
            break;
        }
        ++i;
    }
    return found;
}
