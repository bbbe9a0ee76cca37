// URL splitting and the host and address texts that LOCATION, CALLBACK and HOST carry.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <string>

#include "NetAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // The texts arrive terminated; the host-and-port reader takes an exact length.
    const std::string text(reinterpret_cast<const char*>(data), size);
    char* path = nullptr;
    char* host = nullptr;
    char* scheme = nullptr;
    char* userInfo = nullptr;
    uint16_t port = 80;
    if (NetSplitUrl(text.c_str(), &path, &port, &host, &scheme, &userInfo, nullptr, nullptr) == 0) {
        if (host) NetIsNumericHost(host);
        for (char* part : {path, host, scheme, userInfo}) std::free(part);
    }
    sockaddr_in6 address{};
    NetHostPortToAddress(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                         reinterpret_cast<sockaddr*>(&address), 80, nullptr, nullptr);
    unsigned char raw[16];
    uint32_t scope = 0;
    NetStringToAddress(NET_FAMILY_IPV4, text.c_str(), raw, &scope);
    NetStringToAddress(NET_FAMILY_IPV6, text.c_str(), raw, &scope);
    NetIsIPv6Literal(text.c_str());
    return 0;
}
