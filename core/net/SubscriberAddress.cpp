// Platform layer: callback addresses are read as the system's sockaddr_in / sockaddr_in6.
#include "core/net/SubscriberAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

using Quorvan::Nevrasca::INetInterfaceList;

namespace {

// Copies first and checks the family afterwards, so to is overwritten even when the result is
// false. The copy also spares from any alignment requirement.
bool Load4(const void* from, sockaddr_in* to) {
    std::memcpy(to, from, sizeof(*to));
    return to->sin_family == AF_INET;
}

bool Load6(const void* from, sockaddr_in6* to) {
    std::memcpy(to, from, sizeof(*to));
    return to->sin6_family == AF_INET6;
}

bool AllowedIpv4(INetInterfaceList* interfaces, const sockaddr_in& callback, const sockaddr_in& peer,
                 const sockaddr_in& local) {
    if (callback.sin_addr.s_addr == peer.sin_addr.s_addr) return true;
    for (uint32_t i = 0; interfaces && i < interfaces->GetCount(); ++i) {
        const NetInterfaceEntry* entry = interfaces->GetAt(i);
        sockaddr_in own;
        if (!entry || !Load4(entry->address, &own) || own.sin_addr.s_addr != local.sin_addr.s_addr)
            continue;
        const uint32_t mask = entry->ipv4Mask;
        // The first entry holding the local address decides; later entries are not tried.
        return mask != 0 && (callback.sin_addr.s_addr & mask) == (local.sin_addr.s_addr & mask);
    }
    return false;
}

bool AllowedIpv6(INetInterfaceList* interfaces, const sockaddr_in6& callback, const sockaddr_in6& peer,
                 const sockaddr_in6& local) {
    // Compares the 16 address bytes only, so differing scope ids do not matter here.
    if (std::memcmp(&callback.sin6_addr, &peer.sin6_addr, 16) == 0) return true;
    // The interface the request came in on: the scope of a link-local local address,
    // else the entry that holds the local address.
    uint32_t arrival = IN6_IS_ADDR_LINKLOCAL(&local.sin6_addr) ? local.sin6_scope_id : 0;
    // Skipped when the local address already gave the scope; otherwise it ends at the first entry
    // with a nonzero index.
    for (uint32_t i = 0; arrival == 0 && interfaces && i < interfaces->GetCount(); ++i) {
        const NetInterfaceEntry* entry = interfaces->GetAt(i);
        sockaddr_in6 own;
        if (entry && Load6(entry->address, &own) && std::memcmp(&own.sin6_addr, &local.sin6_addr, 16) == 0)
            arrival = entry->interfaceIndex;
    }
    // An unknown arrival interface (0) refuses every link-local callback other than the peer's own
    // address.
    if (IN6_IS_ADDR_LINKLOCAL(&callback.sin6_addr))
        return arrival != 0 && callback.sin6_scope_id == arrival;
    // A /64 comparison needs a routable local address: ::1 starts with eight zero bytes and would
    // match unrelated addresses.
    if (IN6_IS_ADDR_LINKLOCAL(&local.sin6_addr) || IN6_IS_ADDR_LOOPBACK(&local.sin6_addr)) return false;
    return std::memcmp(&callback.sin6_addr, &local.sin6_addr, 8) == 0;
}

}  // namespace

// All three addresses must share one family, so a mapped IPv6 peer does not match an IPv4
// callback. Ports are not compared.
bool IsAllowedCallbackAddress(INetInterfaceList* interfaces, const sockaddr* callback,
                              const sockaddr* peer, const sockaddr* local) {
    if (!callback || !peer || !local) return false;
    if (callback->sa_family != peer->sa_family || callback->sa_family != local->sa_family) return false;
    if (callback->sa_family == AF_INET) {
        sockaddr_in c, p, l;
        return Load4(callback, &c) && Load4(peer, &p) && Load4(local, &l) && AllowedIpv4(interfaces, c, p, l);
    }
    sockaddr_in6 c, p, l;
    return Load6(callback, &c) && Load6(peer, &p) && Load6(local, &l) && AllowedIpv6(interfaces, c, p, l);
}

// Replaces whatever scope the callback had, and does nothing unless both addresses are IPv6. It
// has to run before IsAllowedCallbackAddress, which otherwise refuses a link-local callback with
// scope 0 unless it is the peer's own address.
void TakePeerScope(SocketAddressCopy* callback, const sockaddr* peer) {
    sockaddr_in6 c, p;
    if (!callback || !peer || !Load6(callback->bytes, &c) || !Load6(peer, &p)) return;
    c.sin6_scope_id = p.sin6_scope_id;
    std::memcpy(callback->bytes, &c, sizeof(c));
}
