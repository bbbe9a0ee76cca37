/*
 * Takes a snapshot of the machine's IPv4 and IPv6 interface addresses into one array of host
 * memory. Refresh replaces the snapshot, and GetCount and GetAt only read it. An interface with
 * several addresses yields one entry for each.
 */
#include "CNetInterfaceList.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "NetSocketAddress.h"

CNetInterfaceList::CNetInterfaceList(const NetHostMemory& memory) : m_memory(memory) {}

CNetInterfaceList::~CNetInterfaceList() { m_memory.free(m_entries); }

uint32_t CNetInterfaceList::GetCount() { return m_count; }

// The pointer leads into the array, so it holds only until the next Refresh or the object's end.
const NetInterfaceEntry* CNetInterfaceList::GetAt(uint32_t index) {
    return index < m_count ? &m_entries[index] : nullptr;
}

namespace {
bool Listed(const ifaddrs* entry, bool includeLoopback) {
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) return false;
    if (!includeLoopback && (entry->ifa_flags & IFF_LOOPBACK)) return false;
    return entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6;
}
}  // namespace

int32_t CNetInterfaceList::Refresh(int32_t includeLoopback) {
    // The old list goes first, so a failed Refresh leaves an empty list, not a stale one.
    m_memory.free(m_entries);
    m_entries = nullptr;
    m_count = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    uint32_t wanted = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (Listed(entry, includeLoopback != 0)) ++wanted;
    if (wanted > 0) {
        m_entries = static_cast<NetInterfaceEntry*>(
            m_memory.malloc(static_cast<uint32_t>(wanted * sizeof(NetInterfaceEntry))));
        if (!m_entries) {
            freeifaddrs(list);
            return -1;
        }
    }
    // Same list and same test as the counting pass, so m_count ends at wanted and never passes the
    // array's end.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!Listed(entry, includeLoopback != 0)) continue;
        NetInterfaceEntry& out = m_entries[m_count++];
        std::memset(&out, 0, sizeof out);
        out.interfaceIndex = if_nametoindex(entry->ifa_name);
        static_assert(sizeof out.address >= sizeof(sockaddr_in6), "room for IPv6");
        std::memcpy(out.address, entry->ifa_addr, SocketAddressLength(entry->ifa_addr));
        // The mask stays in network byte order; IPv6 entries keep the zero from memset.
        if (entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask)
            out.ipv4Mask =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
    }
    freeifaddrs(list);
    return 0;
}

QV_NET_EXPORT Quorvan::Nevrasca::INetInterfaceList* NetCreateInterfaceList(UpnpGetApiFunc getApi) {
    return NewNetObject<CNetInterfaceList>(NetHostMemory::From(getApi));
}
