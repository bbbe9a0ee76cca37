/*
 * Cuts the host out of a URL with NetSplitUrl and compares its binary form with the two loopback
 * addresses. IsLoopbackUrl chooses the allocator pair and owns the host text, while IsLoopbackHost
 * decides on the host and sets the IPv6 flag.
 */
#include "core/net/LoopbackUrl.h"

#include <cstring>

#include "INetSocket.h"
#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/base/HostBuffer.h"
#include "core/base/UpnpResult.h"

namespace {

// isIpv6 is set before the literal is parsed, so it is also true for IPv6 hosts that are not
// loopback.
bool IsLoopbackHost(const char* host, bool* isIpv6) {
    char resolved[64];
    if (!NetIsNumericHost(host)) {
        // Only the one name that means this machine everywhere; asking a resolver about
        // names that peers put into their URLs would let them make us send queries.
        if (!AsciiEqualsNoCase(host, "localhost")) return false;
        uint32_t length = sizeof(resolved);
        if (NetResolveHostToIPv4(host, resolved, &length, NET_FAMILY_IPV4) != 0) return false;
        // The name alone is not enough: its resolved address goes through the same comparison as a
        // numeric host.
        host = resolved;
    }
    if (NetIsIPv6Literal(host)) {
        *isIpv6 = true;
        static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
        unsigned char bytes[16];
        uint32_t scopeId = 0;
        // Comparing bytes makes 0:0:0:0:0:0:0:1 equal to ::1. The scope id is parsed but plays no
        // part.
        return NetStringToAddress(NET_FAMILY_IPV6, host, bytes, &scopeId) == 0 &&
               std::memcmp(bytes, kLoopback6, sizeof(bytes)) == 0;
    }
    static const unsigned char kLoopback4[4] = {127, 0, 0, 1};
    unsigned char bytes[4];
    return NetStringToAddress(NET_FAMILY_IPV4, host, bytes, nullptr) == 0 &&
           std::memcmp(bytes, kLoopback4, sizeof(bytes)) == 0;
}

}  // namespace

int32_t IsLoopbackUrl(const char* url, UpnpMallocFunc hostMalloc, UpnpFreeFunc hostFree,
                      bool* isLoopback, bool* isIpv6) {
    if (!url || !isLoopback || !isIpv6) return UPNP_FAILED;
    *isLoopback = false;
    *isIpv6 = false;
    // Never one function of the host's and one of the runtime's.
    HostMemory memory = HostMemory::Runtime();
    if (hostMalloc && hostFree) {
        memory.malloc = hostMalloc;
        memory.free = hostFree;
    }
    char* host = nullptr;
    uint16_t port = 0;
    if (NetSplitUrl(url, nullptr, &port, &host, nullptr, nullptr, memory.malloc, memory.free) !=
        0) {
        return UPNP_FAILED;
    }
    // Uses the same pair that NetSplitUrl allocated with. A URL without a host text gives UPNP_OK
    // with isLoopback false.
    const HostBuffer<char> owned = AdoptHostBuffer(host, memory);
    *isLoopback = owned && IsLoopbackHost(owned.get(), isIpv6);
    return UPNP_OK;
}
