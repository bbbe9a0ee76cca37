// Platform layer: socket addresses are read as the system's sockaddr_in / sockaddr_in6.
#include "core/net/SocketAddressParts.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

// sockaddr_in6 is the larger of the two types, so this one check covers both families.
static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddressCopy::bytes), "address storage");

uint16_t SocketAddressPort(const sockaddr* address) {
    if (!address) return 0;
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

// Looks at the family only, so an IPv4-mapped address counts as IPv6.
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

// The port is taken in host order. to is cleared before from is read, so from must not point into
// to; an unknown family leaves to all zero. After an IPv4 copy the last 12 of the 28 bytes stay
// zero.
bool CopySocketAddressWithPort(const sockaddr* from, uint16_t port, SocketAddressCopy* to) {
    if (!from || !to) return false;
    std::memset(to->bytes, 0, sizeof(to->bytes));
    if (from->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, from, sizeof(v4));
        v4.sin_port = htons(port);
        std::memcpy(to->bytes, &v4, sizeof(v4));
        return true;
    }
    if (from->sa_family != AF_INET6) return false;
    sockaddr_in6 v6;
    std::memcpy(&v6, from, sizeof(v6));
    // Only the port changes; the scope id is carried over, which a link-local address needs to
    // stay usable.
    v6.sin6_port = htons(port);
    std::memcpy(to->bytes, &v6, sizeof(v6));
    return true;
}
