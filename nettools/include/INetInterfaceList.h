#pragma once
// The machine's network interfaces and their addresses, made by NetCreateInterfaceList.
#include <cstdint>

#include "INetRefCounted.h"
#include "NetExport.h"
#include "UpnpStackApi.h"

// One address of one interface.
struct NetInterfaceEntry {
    // The system's index of the interface (what IPv6 calls the scope of a link-local
    // address, and what multicast joins name).
    uint32_t interfaceIndex;
    // A sockaddr_in or a sockaddr_in6 (AF_INET / AF_INET6 of the system, port 0; IPv6
    // link-local addresses carry their scope id), unused bytes zero.
    alignas(4) unsigned char address[28];
    // The IPv4 network mask in network byte order (as inet_addr gives it); 0 for IPv6.
    uint32_t ipv4Mask;
};

namespace Quorvan {
namespace Nevrasca {

class INetInterfaceList : public INetRefCounted {
public:
    virtual uint32_t GetCount() = 0;
    // Reads the addresses of every interface that is up, in the system's order, IPv4
    // and IPv6. includeLoopback 1 keeps those of loopback interfaces, 0 leaves them out.
    // 0, or -1 when the system cannot list them (the list is then empty).
    virtual int32_t Refresh(int32_t includeLoopback) = 0;
    // The entry at index, or NULL past the end. Valid until the next Refresh.
    virtual const NetInterfaceEntry* GetAt(uint32_t index) = 0;
};

}  // namespace Nevrasca
}  // namespace Quorvan

// An empty list (call Refresh) with a count of 1, in memory from getApi's "malloc" (the
// C library's when the callback yields no malloc and free pair); NULL when out of memory.
QV_NET_EXPORT Quorvan::Nevrasca::INetInterfaceList* NetCreateInterfaceList(UpnpGetApiFunc getApi);
