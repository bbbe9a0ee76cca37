#pragma once
// The few things the root device reads from, or changes in, a socket address. Platform
// layer: the only place of the device code that knows sockaddr_in / sockaddr_in6.
#include <cstdint>

struct sockaddr;

// A socket address held by value (a sockaddr_in or a sockaddr_in6).
struct SocketAddressCopy {
    alignas(8) unsigned char bytes[28];
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(bytes); }
};

// The port in host order; 0 for NULL or another family.
uint16_t SocketAddressPort(const sockaddr* address);
bool SocketAddressIsIpv6(const sockaddr* address);
// 0.0.0.0 or ::; false for NULL.
bool SocketAddressIsUnspecified(const sockaddr* address);
// A copy of an IPv4 or IPv6 address with the port replaced. False for NULL or another
// family.
bool CopySocketAddressWithPort(const sockaddr* from, uint16_t port, SocketAddressCopy* to);
