// Platform layer: socket addresses are read as the system's sockaddr_in / sockaddr_in6.
#include "core/SocketAddressParts.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "NetAddress.h"

using Quorvan::Nevrasca::INetInterfaceList;

// CopySocketAddressWithPort copies a whole sockaddr_in6 into bytes, so a platform with a larger
// one must not build.
static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddressCopy::bytes), "address storage");

uint16_t SocketAddressPort(const sockaddr* address) {
    if (!address) return 0;
    // Both families store the port in network order: the bytes 00 50 are port 80.
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

bool SocketAddressIsIpv6(const sockaddr* address) {
    return address && address->sa_family == AF_INET6;
}

bool SocketAddressIsUnspecified(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// The family decides how many bytes are read, so from must point to a complete sockaddr_in or
// sockaddr_in6. NULL leaves the target untouched; another family leaves it zeroed.
bool CopySocketAddressWithPort(const sockaddr* from, uint16_t port, SocketAddressCopy* to) {
    if (!from || !to) return false;
    std::memset(to->bytes, 0, sizeof(to->bytes));
    if (from->sa_family == AF_INET) {
        sockaddr_in v4;
        // Working on a local copy asks no alignment of from.
        std::memcpy(&v4, from, sizeof(v4));
        v4.sin_port = htons(port);
        std::memcpy(to->bytes, &v4, sizeof(v4));
        return true;
    }
    if (from->sa_family != AF_INET6) return false;
    // The scope id travels with the copy, so a link-local address keeps its interface.
    sockaddr_in6 v6;
    std::memcpy(&v6, from, sizeof(v6));
    v6.sin6_port = htons(port);
    std::memcpy(to->bytes, &v6, sizeof(v6));
    return true;
}

namespace {

// The range fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf match
// and fec0 does not.
bool IsLinkLocal6(const unsigned char* bytes) { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }

// The form ::ffff:a.b.c.d, whose last four bytes are the IPv4 address.
bool IsV4Mapped(const unsigned char* bytes) {
    static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, kPrefix, sizeof(kPrefix)) == 0;
}

// Address and mask are combined as stored, so both must be in network byte order.
bool OnIpv4Network(INetInterfaceList* list, uint32_t address) {
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        sockaddr_in v4;
        if (!entry) continue;
        std::memcpy(&v4, entry->address, sizeof(v4));
        if (v4.sin_family != AF_INET) continue;
        if (v4.sin_addr.s_addr == address) return true;
        const uint32_t mask = entry->ipv4Mask;
        if (mask != 0 && (v4.sin_addr.s_addr & mask) == (address & mask)) return true;
    }
    return false;
}

bool OnIpv6Network(INetInterfaceList* list, const unsigned char* bytes, uint32_t scopeId) {
    const bool linkLocal = IsLinkLocal6(bytes);
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        sockaddr_in6 v6;
        if (!entry) continue;
        std::memcpy(&v6, entry->address, sizeof(v6));
        if (v6.sin6_family != AF_INET6) continue;
        const unsigned char* own = v6.sin6_addr.s6_addr;
        // The same link-local address can exist on several links, so equality also needs the zone
        // to be this entry's interface.
        if (std::memcmp(own, bytes, 16) == 0 && (!linkLocal || scopeId == entry->interfaceIndex))
            return true;
        if (linkLocal) {
            // fe80::9%3 is accepted through any IPv6 entry with interface index 3; without a zone
            // the prefix says nothing about the link.
            if (scopeId != 0 && scopeId == entry->interfaceIndex) return true;
        } else if (!IsLinkLocal6(own) && std::memcmp(own, bytes, 8) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsLocalPeerHost(INetInterfaceList* list, const char* host) {
    // Names are turned away before any parsing; a text that then fails to parse is not local
    // either.
    if (!list || !host || !NetIsNumericHost(host)) return false;
    unsigned char bytes[16];
    uint32_t scopeId = 0;
    if (!NetIsIPv6Literal(host)) {
        uint32_t v4 = 0;
        if (NetStringToAddress(2, host, &v4, nullptr) != 0) return false;
        return OnIpv4Network(list, v4);
    }
    if (NetStringToAddress(23, host, bytes, &scopeId) != 0) return false;
    if (IsV4Mapped(bytes)) {
        uint32_t v4;
        std::memcpy(&v4, bytes + 12, sizeof(v4));
        return OnIpv4Network(list, v4);
    }
    return OnIpv6Network(list, bytes, scopeId);
}
