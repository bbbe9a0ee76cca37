/*
 * Stores the values of one resource and derives network details from its URL in SetUrl. With a
 * zone, ZonedUrl writes it into an IPv6 literal host and a numeric zone becomes the scope id.
 * Without one, SubnetMaskFor looks for an IPv4 interface on the host's subnet. Both numbers are
 * reset on each call, so at most one of them is nonzero afterwards.
 */
#include "controlpoint/CUpnpContentObjectResource.h"

#include <cstdio>
#include <cstring>

#include "NetAddress.h"
#include "core/base/HostStrings.h"
#include "didl/DidlLiteReader.h"

using Quorvan::Nevrasca::INetInterfaceList;

namespace {

// An AF_INET socket address: the family word, the port, then the address.
constexpr size_t kIPv4AddressOffset = 4;

// The netmask of the first IPv4 interface whose subnet holds host (numeric text), or 0.
uint32_t SubnetMaskFor(INetInterfaceList* interfaces, const char* host) {
    uint32_t address = 0;
    if (!interfaces || !host || NetStringToAddress(NET_FAMILY_IPV4, host, &address, nullptr) != 0) return 0;
    for (uint32_t i = 0; i < interfaces->GetCount(); ++i) {
        const NetInterfaceEntry* entry = interfaces->GetAt(i);
        // A zero mask would match every host, so such an entry is skipped.
        if (!entry || entry->ipv4Mask == 0) continue;
        uint32_t own = 0;
        std::memcpy(&own, entry->address + kIPv4AddressOffset, sizeof own);
        if ((own & entry->ipv4Mask) == (address & entry->ipv4Mask)) return entry->ipv4Mask;
    }
    return 0;
}

}  // namespace

CUpnpContentObjectResource::CUpnpContentObjectResource(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)), m_properties(m_memory) {}

CUpnpContentObjectResource::~CUpnpContentObjectResource() {
    HostFreeText(m_memory, &m_url);
    HostFreeText(m_memory, &m_protocolInfo);
    HostFreeText(m_memory, &m_resolution);
}

CUpnpContentObjectResource* CUpnpContentObjectResource::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpContentObjectResource>(getApi, getApi);
}

bool CUpnpContentObjectResource::SetProtocolInfo(const char* text) {
    return HostReplaceText(m_memory, &m_protocolInfo, text);
}

bool CUpnpContentObjectResource::SetResolution(const char* text) {
    return HostReplaceText(m_memory, &m_resolution, text);
}

// "scheme://[host%zone]:port/path" for a URL on an IPv6 literal host, or NULL.
char* CUpnpContentObjectResource::ZonedUrl(const char* url, const char* zone) {
    const char* afterScheme = std::strstr(url, "://");
    if (!afterScheme) return nullptr;
    char* path = nullptr;
    char* host = nullptr;
    uint16_t port = 0;
    char* zoned = nullptr;
    // A host that already has a zone is not rewritten; the result stays NULL and SetUrl stores the
    // URL as given.
    if (NetSplitUrl(url, &path, &port, &host, nullptr, nullptr, m_memory.malloc, m_memory.free) == 0 &&
        NetIsIPv6Literal(host) && !std::strchr(host, '%')) {
        const size_t head = static_cast<size_t>(afterScheme - url) + 3;
        // The 32 spare bytes cover the brackets, percent sign, colon, up to five port digits and
        // the terminator.
        const size_t size = std::strlen(url) + std::strlen(zone) + 32;
        if (size < UINT32_MAX && (zoned = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(size))))) {
            std::memcpy(zoned, url, head);
            // Host fe80::1, zone 3, port 80 and path /a give "[fe80::1%3]:80/a". Port 0 leaves out
            // the colon and number.
            const int written = port ? std::snprintf(zoned + head, size - head, "[%s%%%s]:%u%s", host, zone,
                                                     static_cast<unsigned>(port), path)
                                     : std::snprintf(zoned + head, size - head, "[%s%%%s]%s", host, zone, path);
            // snprintf returns the length it needed, so a value that reaches the room left means
            // cut-off text, which is discarded.
            if (written < 0 || static_cast<size_t>(written) >= size - head) HostFreeText(m_memory, &zoned);
        }
    }
    // The split may have succeeded for a host that needs no zone, so its parts are freed whether
    // or not a URL was built.
    if (path) m_memory.free(path);
    if (host) m_memory.free(host);
    return zoned;
}

bool CUpnpContentObjectResource::SetUrl(const char* url, const char* zone, INetInterfaceList* interfaces) {
    // Reset first, so that no value of an earlier URL survives an early return.
    m_scopeId = 0;
    m_subnetMask = 0;
    if (!url) return HostReplaceText(m_memory, &m_url, nullptr);
    if (!zone) {
        char* host = nullptr;
        uint16_t port = 0;
        if (NetSplitUrl(url, nullptr, &port, &host, nullptr, nullptr, m_memory.malloc, m_memory.free) == 0) {
            m_subnetMask = SubnetMaskFor(interfaces, host);
            m_memory.free(host);
        }
        return HostReplaceText(m_memory, &m_url, url);
    }
    if (!std::strstr(url, "://")) return HostReplaceText(m_memory, &m_url, url);
    int64_t scope = 0;
    // Zone "3" gives scope id 3, while a name leaves it at 0. This happens before the host is
    // examined, so it does not depend on a rewrite.
    if (ParseDidlInteger(zone, 0, UINT32_MAX, &scope)) m_scopeId = static_cast<uint32_t>(scope);
    if (char* zoned = ZonedUrl(url, zone)) {
        // zoned is already allocated in this object's memory, so it is taken over instead of
        // copied.
        HostFreeText(m_memory, &m_url);
        m_url = zoned;
        return true;
    }
    // ZonedUrl returns NULL both when there is nothing to rewrite and when memory ran out; either
    // way the plain URL is stored.
    return HostReplaceText(m_memory, &m_url, url);
}
