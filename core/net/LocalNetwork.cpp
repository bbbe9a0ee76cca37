// Platform layer: reads the system's sockaddr_in / sockaddr_in6.
#include "core/net/LocalNetwork.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "INetSocket.h"
#include "NetAddress.h"

using Quorvan::Nevrasca::INetInterfaceList;

namespace {

// any.sa_family tells which member is valid, so read it before v4 or v6.
union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// Copies only as many bytes as the family has, so a sockaddr_in source is not read past its end.
// When it returns false, to is left untouched.
bool Load(const sockaddr* from, SocketAddress* to) {
    const size_t size = SocketAddressSize(from);
    if (size == 0) return false;
    std::memset(to, 0, sizeof(*to));
    std::memcpy(to, from, size);
    return true;
}

bool SamePrefix(const in6_addr& a, const in6_addr& b, size_t bytes) {
    return std::memcmp(a.s6_addr, b.s6_addr, bytes) == 0;
}

bool EntryMatches(const NetInterfaceEntry& entry, const SocketAddress& peer) {
    SocketAddress own;
    if (!Load(reinterpret_cast<const sockaddr*>(entry.address), &own) ||
        own.any.sa_family != peer.any.sa_family) {
        return false;
    }
    if (peer.any.sa_family == AF_INET) {
        const uint32_t mask = entry.ipv4Mask;
        return mask != 0 && (own.v4.sin_addr.s_addr & mask) == (peer.v4.sin_addr.s_addr & mask);
    }
    const in6_addr& address = peer.v6.sin6_addr;
    // The full 16-byte match comes first, so that ::1 and the machine's own link-local addresses
    // pass before the stricter tests below, whatever their scope.
    if (SamePrefix(own.v6.sin6_addr, address, sizeof(address.s6_addr))) return true;
    // Every link uses the same fe80 prefix, so only the scope id can tell the links apart; a peer
    // without one is refused.
    if (IN6_IS_ADDR_LINKLOCAL(&address))
        return peer.v6.sin6_scope_id != 0 && peer.v6.sin6_scope_id == entry.interfaceIndex;
    // Eight bytes are the /64: 2001:db8:0:1::9 matches an own 2001:db8:0:1::5, but 2001:db8:0:2::9
    // does not. An own ::1 is left out because its first eight bytes are zero, and so are those of
    // every IPv4-mapped peer.
    return !IN6_IS_ADDR_LINKLOCAL(&own.v6.sin6_addr) &&
           !IN6_IS_ADDR_LOOPBACK(&own.v6.sin6_addr) && SamePrefix(own.v6.sin6_addr, address, 8);
}

}  // namespace

size_t SocketAddressSize(const sockaddr* address) {
    if (!address) return 0;
    if (address->sa_family == AF_INET) return sizeof(sockaddr_in);
    if (address->sa_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

bool DescribeSocketAddress(const sockaddr* address, char* text, uint32_t size, uint16_t* port,
                           uint32_t* scopeId) {
    SocketAddress a;
    if (!Load(address, &a) || NetAddressToString(NET_FAMILY_OF_ADDRESS, &a.any, text, size) != 0)
        return false;
    const bool v4 = a.any.sa_family == AF_INET;
    if (port) *port = ntohs(v4 ? a.v4.sin_port : a.v6.sin6_port);
    if (scopeId) *scopeId = v4 ? 0 : a.v6.sin6_scope_id;
    return true;
}

bool IsLoopbackAddress(const sockaddr* address) {
    SocketAddress a;
    if (!Load(address, &a)) return false;
    return a.any.sa_family == AF_INET ? (ntohl(a.v4.sin_addr.s_addr) >> 24) == 127
                                      : IN6_IS_ADDR_LOOPBACK(&a.v6.sin6_addr);
}

bool IsOnLocalNetwork(INetInterfaceList* list, const sockaddr* address) {
    SocketAddress peer;
    if (!list || !Load(address, &peer)) return false;
    const uint32_t count = list->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        if (entry && EntryMatches(*entry, peer)) return true;
    }
    return false;
}

bool ResolveLocalHost(INetInterfaceList* list, const char* host, uint32_t scopeId, char* out,
                      uint32_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!host || !NetIsNumericHost(host)) return false;
    SocketAddress a{};
    if (NetIsIPv6Literal(host)) {
        uint32_t zone = 0;
        if (NetStringToAddress(NET_FAMILY_IPV6, host, &a.v6.sin6_addr, &zone) != 0) return false;
        a.v6.sin6_family = AF_INET6;
        // A zone written in the host text wins over scopeId, and scopeId is used for link-local
        // hosts only. Other addresses keep scope 0.
        a.v6.sin6_scope_id = zone ? zone : (IN6_IS_ADDR_LINKLOCAL(&a.v6.sin6_addr) ? scopeId : 0);
    } else {
        if (NetStringToAddress(NET_FAMILY_IPV4, host, &a.v4.sin_addr, nullptr) != 0) return false;
        a.v4.sin_family = AF_INET;
    }
    // The check runs after the scope is filled in, because EntryMatches needs it for link-local
    // hosts.
    if (!IsOnLocalNetwork(list, &a.any)) return false;
    if (NetAddressToString(NET_FAMILY_OF_ADDRESS, &a.any, out, size) != 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}
