#include "core/soap/GenaCallback.h"

#include <cstring>

#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"

bool ReadGenaCallback(const char* callback, const HostMemory& memory, SocketAddressCopy* address, char** path) {
    if (!callback || !address || !path) return false;
    *path = nullptr;
    const char* url = callback;
    while (*url == '<' || *url == ' ' || *url == '\t') ++url;
    if (!AsciiStartsWithNoCase(url, std::strlen(url), "http://")) return false;
    const char* host = url + 7;
    // The host and port end at the path or, for a URL without one, at its '>'.
    const size_t hostLength = std::strcspn(host, "/>");
    const char* hostEnd = host + hostLength;
    if (*hostEnd == 0 || hostLength == 0) return false;
    if (NetHostPortToAddress(host, static_cast<uint32_t>(hostLength), reinterpret_cast<sockaddr*>(address->bytes), 80,
                             memory.malloc, memory.free) != 0)
        return false;

    // A URL without a path is its own request target.
    const char* pathBegin = *hostEnd == '>' ? url : hostEnd;
    const size_t pathLength = std::strcspn(pathBegin, ">");
    for (size_t i = 0; i < pathLength; ++i)
        if (static_cast<unsigned char>(pathBegin[i]) <= ' ') return false;
    *path = HostCopyText(memory, pathBegin, pathLength);
    return *path != nullptr;
}
