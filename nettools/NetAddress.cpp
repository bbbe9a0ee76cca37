// Address texts, numeric host tests and URL splitting.
#include "NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "NetSocketAddress.h"

namespace {

// Defaults for callers that pass no allocator; they adapt the C library's size_t to the 32-bit
// size used here.
void* RuntimeMalloc(uint32_t size) { return std::malloc(size); }
void RuntimeFree(void* block) { std::free(block); }

// Copies text into buffer when it fits with its terminator; -1 otherwise.
int32_t CopyText(const char* text, char* buffer, uint32_t size) {
    int written = std::snprintf(buffer, size, "%s", text);
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    return 0;
}

bool ParsePort(std::string_view text, uint16_t* port) {
    // Five digits at most keep value below 100000, so the sum cannot overflow. Leading zeros pass
    // ("00080" is 80), and *port is written only on success.
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A host and an optional port: "host", "host:port", "[v6]", "[v6]:port", or a bare
// IPv6 literal without port (where allowed). *hasPort tells whether a port was written.
bool SplitHostPort(std::string_view text, bool allowBareIPv6, std::string_view* host,
                   uint16_t* port, bool* hasPort) {
    *hasPort = false;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        *host = text.substr(1, close - 1);
        // For "[::1]:8080" close is 4, host becomes "::1" and rest is ":8080". Anything but a
        // colon and a valid port after the bracket is refused.
        std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':' || !ParsePort(rest.substr(1), port)) return false;
        *hasPort = true;
        return true;
    }
    size_t colon = text.find(':');
    if (allowBareIPv6 && colon != std::string_view::npos &&
        text.find(':', colon + 1) != std::string_view::npos) {
        *host = text;  // several colons: an IPv6 literal written without brackets
        return true;
    }
    *host = text.substr(0, colon);
    if (colon == std::string_view::npos) return true;
    // A colon with nothing after it fails here, since ParsePort refuses empty text. *host is
    // already set by then, so callers must ignore it on failure.
    if (!ParsePort(text.substr(colon + 1), port)) return false;
    *hasPort = true;
    return true;
}

// prefix and text joined into one NUL-terminated block of the host's memory.
char* CopyPart(std::string_view prefix, std::string_view text, UpnpMallocFunc hostMalloc) {
    size_t size = prefix.size() + text.size();
    auto* copy = static_cast<char*>(hostMalloc(static_cast<uint32_t>(size + 1)));
    if (!copy) return nullptr;
    if (!prefix.empty()) std::memcpy(copy, prefix.data(), prefix.size());
    // An empty view may have a null data pointer, which must not reach memcpy.
    if (!text.empty()) std::memcpy(copy + prefix.size(), text.data(), text.size());
    copy[size] = '\0';
    return copy;
}

}  // namespace

int32_t NetAddressToString(int32_t family, const sockaddr* address, char* buffer, uint32_t size) {
    if (!address || !buffer || size == 0) return -1;
    buffer[0] = '\0';
    int native = address->sa_family;
    // Family 0 accepts whatever family the address carries; otherwise the two must agree once
    // translated to the platform's value.
    if (family != 0 && NativeFamily(family) != native) return -1;
    char text[INET6_ADDRSTRLEN + 16];
    if (native == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return -1;
        return CopyText(text, buffer, size);
    }
    if (native == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return -1;
        // A scope id is appended after a percent sign: fe80::1 with scope 3 becomes "fe80::1%3".
        // Scope 0 means none and adds nothing.
        if (v6->sin6_scope_id == 0) return CopyText(text, buffer, size);
        int written = std::snprintf(buffer, size, "%s%%%u", text, v6->sin6_scope_id);
        if (written < 0 || static_cast<uint32_t>(written) >= size) {
            buffer[0] = '\0';
            return -1;
        }
        return 0;
    }
    return -1;
}

// Writes the bare address in network byte order, not a sockaddr: address needs room for 4 bytes
// for IPv4 or 16 for IPv6. An unspecified family is refused because the caller could not tell
// which size was written.
int32_t NetStringToAddress(int32_t family, const char* text, void* address, uint32_t* scopeId) {
    int native = NativeFamily(family);
    if (!text || !address || native == AF_UNSPEC) return -1;
    sockaddr_storage parsed;
    if (!ParseNumericHost(text, std::strlen(text), native, &parsed)) return -1;
    if (native == AF_INET) {
        std::memcpy(address, &reinterpret_cast<sockaddr_in*>(&parsed)->sin_addr, 4);
        if (scopeId) *scopeId = 0;
    } else {
        const auto* v6 = reinterpret_cast<sockaddr_in6*>(&parsed);
        std::memcpy(address, &v6->sin6_addr, 16);
        if (scopeId) *scopeId = v6->sin6_scope_id;
    }
    return 0;
}

// Either family counts, and no name lookup is made.
bool NetIsNumericHost(const char* text) {
    sockaddr_storage parsed;
    return text && ParseNumericHost(text, std::strlen(text), AF_UNSPEC, &parsed);
}

bool NetIsIPv6Literal(const char* text) {
    sockaddr_storage parsed;
    return text && ParseNumericHost(text, std::strlen(text), AF_INET6, &parsed);
}

int32_t NetResolveHostToIPv4(const char* name, char* buffer, uint32_t* length, int32_t family) {
    if (!name || !*name || !buffer || !length || *length == 0 || NativeFamily(family) != AF_INET)
        return -1;
    addrinfo hints{};
    // Restricting the results to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first result is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &results) != 0 || !results) return -1;
    char text[INET_ADDRSTRLEN];
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    bool ok = inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(results);
    if (!ok || CopyText(text, buffer, *length) != 0) return -1;
    *length = static_cast<uint32_t>(std::strlen(buffer));
    return 0;
}

// Accepts numeric hosts only, and a port in the text overrides defaultPort. The number of bytes
// written depends on the family found, so address must have room for an IPv6 socket address if
// such text can arrive.
int32_t NetHostPortToAddress(const char* text, uint32_t length, sockaddr* address,
                             uint16_t defaultPort, UpnpMallocFunc hostMalloc,
                             UpnpFreeFunc hostFree) {
    if (!text || !address || length == 0) return -1;
    if (!hostMalloc) hostMalloc = RuntimeMalloc;
    if (!hostFree) hostFree = RuntimeFree;
    // A working copy, so the text needs no terminator of its own.
    char* copy = CopyPart("", std::string_view(text, length), hostMalloc);
    if (!copy) return -1;
    int32_t result = -1;
    std::string_view host;
    uint16_t port = defaultPort;
    bool hasPort = false;
    sockaddr_storage parsed;
    // The length comparison refuses text with an embedded NUL. The host view points into copy, so
    // the block is freed only after parsing.
    if (std::strlen(copy) == length && SplitHostPort(copy, true, &host, &port, &hasPort) &&
        ParseNumericHost(host.data(), host.size(), AF_UNSPEC, &parsed)) {
        SetSocketAddressPort(&parsed, port);
        std::memcpy(address, &parsed, SocketAddressLength(reinterpret_cast<sockaddr*>(&parsed)));
        result = 0;
    }
    hostFree(copy);
    return result;
}

// Without its scheme, "u@box:8080/a?b=1#top" yields userInfo "u", host "box", port 8080 and path
// "/a?b=1". Each output pointer may be null if unwanted. On success the caller owns the returned
// strings and must release them with the free that matches hostMalloc.
int32_t NetSplitUrl(const char* url, char** path, uint16_t* port, char** host, char** scheme,
                    char** userInfo, UpnpMallocFunc hostMalloc, UpnpFreeFunc hostFree) {
    char** parts[] = {path, host, scheme, userInfo};
    for (char** part : parts)
        if (part) *part = nullptr;
    if (!url) return -1;
    if (!hostMalloc) hostMalloc = RuntimeMalloc;
    if (!hostFree) hostFree = RuntimeFree;

    std::string_view rest(url);
    std::string_view schemeText;
    size_t separator = rest.find("://");
    if (separator != std::string_view::npos && separator < rest.find_first_of("/?#")) {
        schemeText = rest.substr(0, separator);
        rest.remove_prefix(separator + 3);
    }
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    target = target.substr(0, target.find('#'));

    std::string_view userText;
    // The last '@' divides, so "a@b@box" gives user "a@b" and host "box".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        userText = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view hostText;
    uint16_t portValue = 0;
    bool hasPort = false;
    // Bare IPv6 is not allowed here: "::1" would split at its first colon and fail on the port, so
    // brackets are required.
    if (!SplitHostPort(authority, false, &hostText, &portValue, &hasPort) || hostText.empty())
        return -1;

    // The request target: path and query; "/" before a bare query or for no path.
    std::string_view pathPrefix = target.empty() || target.front() != '/' ? "/" : "";
    struct Want {
        char** out;
        std::string_view prefix;
        std::string_view text;
        // False leaves the output NULL. An '@' with nothing before it still counts as present and
        // gives an empty userInfo.
        bool present;
    };
    const Want wants[] = {{host, "", hostText, true},
                          {scheme, "", schemeText, !schemeText.empty()},
                          {userInfo, "", userText, at != std::string_view::npos},
                          {path, pathPrefix, target, true}};
    for (const Want& want : wants) {
        if (!want.out || !want.present) continue;
        *want.out = CopyPart(want.prefix, want.text, hostMalloc);
        // All or nothing: strings already made are freed and their outputs reset, so the caller
        // has nothing to release after a failure.
        if (!*want.out) {
            for (char** part : parts) {
                if (part && *part) hostFree(*part);
                if (part) *part = nullptr;
            }
            return -1;
        }
    }
    // *port is left alone when the URL names none, so a default set by the caller survives.
    if (hasPort && port) *port = portValue;
    return 0;
}
