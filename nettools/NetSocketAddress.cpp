/*
 * Builds socket addresses from numeric text, families and ports, and answers questions about
 * existing ones by looking at the family they carry. A host text is copied into a bounded buffer,
 * parted from its zone when it is IPv6, and read by inet_pton. FindInterfaceIndex works from an
 * address back to an interface, using the scope id or a walk through the system's list. Nothing is
 * kept between calls.
 */
#include "NetSocketAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

#include "NetAddress.h"

int NativeFamily(int32_t family) {
    if (family == NET_FAMILY_IPV4) return AF_INET;
    if (family == NET_FAMILY_IPV6 || family == AF_INET6) return AF_INET6;
    return AF_UNSPEC;
}

namespace {

// A zone is an interface index (decimal, fitting 32 bits) or an existing interface name.
bool ParseZone(const char* zone, uint32_t* scope) {
    size_t length = std::strlen(zone);
    if (length == 0 || length >= IF_NAMESIZE) return false;
    // Digits are taken as an index without asking the system whether it exists; only a name is
    // looked up.
    if (std::strspn(zone, "0123456789") == length) {
        uint64_t value = 0;
        for (size_t i = 0; i < length; ++i) {
            value = value * 10 + static_cast<uint64_t>(zone[i] - '0');
            // Checking after each digit stops long before 64 bits could wrap: 4294967296 arrives
            // as 429496729 * 10 + 6, one above the limit, and is refused.
            if (value > UINT32_MAX) return false;
        }
        *scope = static_cast<uint32_t>(value);
        return true;
    }
    *scope = if_nametoindex(zone);
    return *scope != 0;
}

}  // namespace

bool ParseNumericHost(const char* text, size_t length, int family, sockaddr_storage* out) {
    // Longest form: a full IPv6 text, '%', an interface name.
    char copy[INET6_ADDRSTRLEN + IF_NAMESIZE + 1];
    if (!text || length == 0 || length >= sizeof copy) return false;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    if (std::strlen(copy) != length) return false;  // an embedded NUL
    // The refusals above leave *out untouched; a failure further down has already cleared it.
    std::memset(out, 0, sizeof *out);

    // The colon alone picks the branch. IPv4 text with a zone has none, so it goes to the IPv4
    // parse below, where inet_pton refuses the percent sign.
    if (std::strchr(copy, ':')) {
        if (family != AF_UNSPEC && family != AF_INET6) return false;
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        char* zone = std::strchr(copy, '%');
        uint32_t scope = 0;
        // inet_pton does not read zones, so the text is cut at the percent sign: fe80::1%4 becomes
        // fe80::1 with scope 4.
        if (zone) {
            *zone++ = '\0';
            if (!ParseZone(zone, &scope)) return false;
        }
        if (inet_pton(AF_INET6, copy, &v6->sin6_addr) != 1) return false;
        v6->sin6_family = AF_INET6;
        v6->sin6_scope_id = scope;
        return true;
    }
    if (family != AF_UNSPEC && family != AF_INET) return false;
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    // inet_pton takes only the strict dotted quad (no "127.1", no octal).
    if (inet_pton(AF_INET, copy, &v4->sin_addr) != 1) return false;
    v4->sin_family = AF_INET;
    return true;
}

socklen_t SocketAddressLength(const sockaddr* address) {
    if (!address) return 0;
    if (address->sa_family == AF_INET) return sizeof(sockaddr_in);
    if (address->sa_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

bool IsUnspecifiedAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

bool IsMulticastAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

void SetSocketAddressPort(sockaddr_storage* address, uint16_t port) {
    if (address->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
    else if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

void MakeWildcardAddress(int family, uint16_t port, sockaddr_storage* out) {
    // Zeroed address bytes already are the wildcard in both families. The family must be stored
    // before the port, because SetSocketAddressPort picks the field by it.
    std::memset(out, 0, sizeof *out);
    out->ss_family = static_cast<sa_family_t>(family);
    SetSocketAddressPort(out, port);
}

uint32_t FindInterfaceIndex(const sockaddr* address) {
    if (address->sa_family == AF_INET6) {
        uint32_t scope = reinterpret_cast<const sockaddr_in6*>(address)->sin6_scope_id;
        if (scope != 0) return scope;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t index = 0;
    // The first match with a nonzero index ends the walk; if if_nametoindex gives 0, the search
    // goes on with the next entry.
    for (ifaddrs* entry = list; entry && index == 0; entry = entry->ifa_next) {
        const sockaddr* own = entry->ifa_addr;
        // getifaddrs lists an interface that has no address with a null ifa_addr.
        if (!own || own->sa_family != address->sa_family) continue;
        bool same = false;
        if (own->sa_family == AF_INET) {
            same = reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        } else if (own->sa_family == AF_INET6) {
            same = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr,
                                      &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
        }
        if (same) index = if_nametoindex(entry->ifa_name);
    }
    freeifaddrs(list);
    return index;
}
