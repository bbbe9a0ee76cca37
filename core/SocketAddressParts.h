#pragma once
// The few things the root device reads from, or changes in, a socket address, and
// whether a peer's address lies on one of this machine's networks. Platform layer: the
// only place of the device code that knows sockaddr_in / sockaddr_in6.
#include <cstdint>

#include "INetInterfaceList.h"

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

// Whether a numeric host text (an IPv6 zone allowed; IPv4-mapped IPv6 counts as IPv4)
// is one of the listed addresses, lies in the subnet of a listed IPv4 address, is a
// link-local IPv6 address whose zone names a listed interface, or lies in the /64 of a
// listed IPv6 address that is not link-local. False for a NULL list or text, or a name.
bool IsLocalPeerHost(Quorvan::Nevrasca::INetInterfaceList* list, const char* host);
