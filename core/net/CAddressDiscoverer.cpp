// Platform layer: the host name and its addresses come from gethostname and getaddrinfo,
// and socket addresses are read as the system's sockaddr_in / sockaddr_in6.
#include "core/net/CAddressDiscoverer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "NetAddress.h"
#include "core/base/UpnpResult.h"

using Quorvan::Nevrasca::INetInterfaceList;

namespace {

constexpr uint32_t kAddressTextSize = 1024;

// A socket address of either family, held by value.
union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// Copies an IPv4 or IPv6 address; an IPv4-mapped IPv6 one (::ffff:a.b.c.d) becomes the
// IPv4 address with the same port. False for any other family.
bool LoadAddress(const sockaddr* from, SocketAddress* to) {
    std::memset(to, 0, sizeof(*to));
    if (!from) return false;
    if (from->sa_family == AF_INET) {
        std::memcpy(&to->v4, from, sizeof(to->v4));
        return true;
    }
    if (from->sa_family != AF_INET6) return false;
    std::memcpy(&to->v6, from, sizeof(to->v6));
    if (IN6_IS_ADDR_V4MAPPED(&to->v6.sin6_addr)) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = to->v6.sin6_port;
        std::memcpy(&v4.sin_addr, &to->v6.sin6_addr.s6_addr[12], sizeof(v4.sin_addr));
        to->v4 = v4;
    }
    return true;
}

bool IsUnspecified(const SocketAddress& a) {
    return a.any.sa_family == AF_INET ? a.v4.sin_addr.s_addr == htonl(INADDR_ANY)
                                      : IN6_IS_ADDR_UNSPECIFIED(&a.v6.sin6_addr);
}

bool IsLoopback(const SocketAddress& a) {
    return a.any.sa_family == AF_INET ? (ntohl(a.v4.sin_addr.s_addr) >> 24) == 127
                                      : IN6_IS_ADDR_LOOPBACK(&a.v6.sin6_addr);
}

// A host that a peer beyond this machine's links cannot reach.
bool IsLinkOrLoopback6(const SocketAddress& a) {
    return IN6_IS_ADDR_LOOPBACK(&a.v6.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&a.v6.sin6_addr);
}

bool IsGlobalPeer6(const SocketAddress& peer) {
    return peer.any.sa_family == AF_INET6 && !IsUnspecified(peer) && !IsLinkOrLoopback6(peer);
}

uint16_t PortOf(const SocketAddress& a) {
    return ntohs(a.any.sa_family == AF_INET ? a.v4.sin_port : a.v6.sin6_port);
}

// The first interface entry facing the peer: an IPv4 one whose subnet holds it, an IPv6
// one on the peer's link (same scope id). A global IPv6 peer is only faced by a global
// address (those carry scope 0, as the peer does, but so do ::1 and unscoped ones).
bool FindFacingInterface(INetInterfaceList* list, const SocketAddress& peer, SocketAddress* found) {
    const bool globalPeer = IsGlobalPeer6(peer);
    const uint32_t count = list->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        SocketAddress candidate;
        if (!entry || !LoadAddress(reinterpret_cast<const sockaddr*>(entry->address), &candidate) ||
            candidate.any.sa_family != peer.any.sa_family) {
            continue;
        }
        bool matches;
        if (peer.any.sa_family == AF_INET) {
            const uint32_t mask = entry->ipv4Mask;
            matches = mask != 0 &&
                      (peer.v4.sin_addr.s_addr & mask) == (candidate.v4.sin_addr.s_addr & mask);
        } else {
            matches = candidate.v6.sin6_scope_id == peer.v6.sin6_scope_id &&
                      !(globalPeer && IsLinkOrLoopback6(candidate));
        }
        if (matches) {
            *found = candidate;
            return true;
        }
    }
    return false;
}

// The host name's own address of the family (unset: family 0); a global IPv6 peer is
// never handed a link-local one.
bool PickOwnAddress(const unsigned char* own, int family, bool globalPeer, SocketAddress* found) {
    if (!LoadAddress(reinterpret_cast<const sockaddr*>(own), found)) return false;
    if (found->any.sa_family != family) return false;
    return !(family == AF_INET6 && globalPeer && IsLinkOrLoopback6(*found));
}

// The host name's first address of the family that is not a loopback address (a host
// name that /etc/hosts maps to 127.0.1.1 must not end up in the URLs peers get).
bool LookupOwnAddress(const char* hostName, int family, void* out, size_t outSize) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    addrinfo* results = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &results) != 0) return false;
    bool found = false;
    for (const addrinfo* r = results; r && !found; r = r->ai_next) {
        SocketAddress address;
        if (r->ai_family != family || r->ai_addrlen > outSize ||
            !LoadAddress(r->ai_addr, &address) || address.any.sa_family != family ||
            IsLoopback(address)) {
            continue;
        }
        std::memcpy(out, &address, outSize);
        found = true;
    }
    freeaddrinfo(results);
    return found;
}

}  // namespace

CAddressDiscoverer::CAddressDiscoverer() {
    OsMutexInit(&m_lock);
    m_hostName[0] = '\0';
    std::memset(m_ownIPv4, 0, sizeof(m_ownIPv4));
    std::memset(m_ownIPv6, 0, sizeof(m_ownIPv6));
    static_assert(sizeof(sockaddr_in) == sizeof(m_ownIPv4), "IPv4 storage");
    static_assert(sizeof(sockaddr_in6) == sizeof(m_ownIPv6), "IPv6 storage");
}

CAddressDiscoverer::~CAddressDiscoverer() {
    if (m_interfaces) m_interfaces->Release();
    OsMutexDestroy(&m_lock);
}

int32_t CAddressDiscoverer::Refresh(UpnpGetApiFunc getApi) {
    OsLockGuard guard(m_lock);
    char name[sizeof(m_hostName)];
    if (gethostname(name, sizeof(name)) == 0) {
        name[sizeof(name) - 1] = '\0';
        std::memcpy(m_hostName, name, sizeof(m_hostName));
        LookupOwnAddress(m_hostName, AF_INET, m_ownIPv4, sizeof(m_ownIPv4));
        LookupOwnAddress(m_hostName, AF_INET6, m_ownIPv6, sizeof(m_ownIPv6));
    }
    if (!m_interfaces) m_interfaces = NetCreateInterfaceList(getApi);
    if (!m_interfaces) return UPNP_FAILED;
    m_interfaces->Refresh(1);
    return UPNP_OK;
}

int32_t CAddressDiscoverer::BuildUrl(char* out, uint32_t size, const sockaddr* local,
                                     const sockaddr* peer, uint16_t defaultPort, const char* path) {
    if (!out || size == 0) return UPNP_FAILED;
    out[0] = '\0';
    SocketAddress localAddress;
    SocketAddress peerAddress;
    if (!LoadAddress(local, &localAddress)) return UPNP_FAILED;
    const bool hasPeer = LoadAddress(peer, &peerAddress);

    OsLockGuard guard(m_lock);
    SocketAddress host;
    bool haveHost = false;
    if (!IsUnspecified(localAddress)) {
        host = localAddress;
        haveHost = true;
    } else {
        if (hasPeer && m_interfaces)
            haveHost = FindFacingInterface(m_interfaces, peerAddress, &host);
        // The peer's family decides, so an IPv4 peer reaching a dual-stack listener is
        // not handed an IPv6 host.
        const int family = hasPeer ? peerAddress.any.sa_family : localAddress.any.sa_family;
        if (!haveHost) {
            haveHost = PickOwnAddress(family == AF_INET ? m_ownIPv4 : m_ownIPv6, family,
                                      hasPeer && IsGlobalPeer6(peerAddress), &host);
        }
    }

    char text[kAddressTextSize];
    const char* hostText = m_hostName;
    const bool ipv6 = haveHost && host.any.sa_family == AF_INET6;
    if (haveHost) {
        if (NetAddressToString(NET_FAMILY_OF_ADDRESS, &host.any, text, sizeof(text)) != 0)
            return UPNP_FAILED;
        // A zone means something only on this machine.
        if (char* zone = std::strchr(text, '%')) *zone = '\0';
        hostText = text;
    }
    if (!hostText[0]) return UPNP_FAILED;

    const uint16_t port = PortOf(localAddress) ? PortOf(localAddress) : defaultPort;
    const int written = std::snprintf(out, size, ipv6 ? "http://[%s]:%d%s" : "http://%s:%d%s",
                                      hostText, port, path ? path : "");
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        out[0] = '\0';
        return UPNP_FAILED;
    }
    return UPNP_OK;
}

void CAddressDiscoverer::SetInterfaceList(INetInterfaceList* list) {
    OsLockGuard guard(m_lock);
    if (list) list->AddRef();
    if (m_interfaces) m_interfaces->Release();
    m_interfaces = list;
}

void CAddressDiscoverer::SetOwnAddresses(const sockaddr* ownIPv4, const sockaddr* ownIPv6) {
    OsLockGuard guard(m_lock);
    std::memset(m_ownIPv4, 0, sizeof(m_ownIPv4));
    std::memset(m_ownIPv6, 0, sizeof(m_ownIPv6));
    if (ownIPv4 && ownIPv4->sa_family == AF_INET)
        std::memcpy(m_ownIPv4, ownIPv4, sizeof(m_ownIPv4));
    if (ownIPv6 && ownIPv6->sa_family == AF_INET6)
        std::memcpy(m_ownIPv6, ownIPv6, sizeof(m_ownIPv6));
}

void CAddressDiscoverer::SetHostName(const char* name) {
    OsLockGuard guard(m_lock);
    std::snprintf(m_hostName, sizeof(m_hostName), "%s", name ? name : "");
}
