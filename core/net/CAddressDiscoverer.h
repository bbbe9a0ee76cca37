#pragma once
// The machine's own host name, addresses and interfaces, and the absolute http URLs
// built from them that a peer can reach: LOCATION headers, callback and event URLs.
// The root device, every service and the control point derive from it.
#include <cstdint>

#include "INetInterfaceList.h"
#include "UpnpStackApi.h"
#include "core/platform/OsPrimitives.h"

struct sockaddr;

class CAddressDiscoverer {
public:
    CAddressDiscoverer();
    virtual ~CAddressDiscoverer();
    CAddressDiscoverer(const CAddressDiscoverer&) = delete;
    CAddressDiscoverer& operator=(const CAddressDiscoverer&) = delete;

    // Reads the host name, the host name's first non-loopback IPv4 and IPv6 addresses
    // (a lookup that fails or finds none keeps the previous one) and the interface list
    // (loopback included), made with getApi's memory on the first call.
    // 0, or -1 when there is no interface list.
    virtual int32_t Refresh(UpnpGetApiFunc getApi);

    // Writes "http://host:port/path" ("http://[host]:port/path" for IPv6) into out (size
    // bytes with the terminator). local is the address the URL names; when it is the
    // unspecified address the host is the interface facing peer (NULL: no peer), else
    // the host name's own address of that family, else the host name. IPv4-mapped IPv6
    // addresses count as IPv4. A global IPv6 peer is never given a loopback or
    // link-local host. The port is local's, or defaultPort when that is 0.
    // 0, or -1 (out empty) for NULL out or local, no host at all, or a URL that does
    // not fit.
    virtual int32_t BuildUrl(char* out, uint32_t size, const sockaddr* local, const sockaddr* peer,
                             uint16_t defaultPort, const char* path);

    // Empty until the first Refresh.
    const char* GetHostName() const { return m_hostName; }
    // NULL until the first Refresh; valid as long as this object.
    Quorvan::Nevrasca::INetInterfaceList* GetInterfaceList() const { return m_interfaces; }

protected:
    // What Refresh would read, given directly (tests use made-up machines). The list is
    // AddRef'd and replaces the one held; addresses are sockaddr_in / sockaddr_in6 or
    // NULL (none).
    void SetInterfaceList(Quorvan::Nevrasca::INetInterfaceList* list);
    void SetOwnAddresses(const sockaddr* ownIPv4, const sockaddr* ownIPv6);
    void SetHostName(const char* name);

private:
    // Refresh and BuildUrl may meet on different threads (a service's Init while its
    // connections answer); the interface entries must not change under a reader.
    OsMutex m_lock;
    char m_hostName[256];
    Quorvan::Nevrasca::INetInterfaceList* m_interfaces = nullptr;
    alignas(8) unsigned char m_ownIPv4[16];  // a sockaddr_in; family 0 while unknown
    alignas(8) unsigned char m_ownIPv6[28];  // a sockaddr_in6; family 0 while unknown
};
