#pragma once
// Where an event subscriber may have its events sent. A CALLBACK names any host the
// subscriber likes; unchecked, a service would connect wherever it is told (other
// machines, other networks). Platform layer: reads sockaddr_in / sockaddr_in6.
#include "INetInterfaceList.h"
#include "core/net/SocketAddressParts.h"

struct sockaddr;

// True when callback (its port not looked at) is the subscriber's own address (peer),
// or lies where the SUBSCRIBE came in (local, the connection's own address): in the
// subnet of the IPv4 interface holding local, or for IPv6 on the same link (a
// link-local callback whose scope is that interface) or in the /64 of a local address
// that is not link-local. False for NULL arguments or different families.
bool IsAllowedCallbackAddress(Quorvan::Nevrasca::INetInterfaceList* interfaces,
                              const sockaddr* callback, const sockaddr* peer, const sockaddr* local);

// When both are IPv6, the callback takes the peer's scope id: a link-local callback is
// reached through the interface the SUBSCRIBE came in on.
void TakePeerScope(SocketAddressCopy* callback, const sockaddr* peer);
