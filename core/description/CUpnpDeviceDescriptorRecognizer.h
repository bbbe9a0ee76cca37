#pragma once
// The record of a device found on the network, filled from its SSDP messages and its
// description. Lives in host memory; the device discoverer owns it and deletes it.
#include <cstdint>

#include "INetInterfaceList.h"
#include "core/base/CHostPlacement.h"
#include "core/description/CUpnpDeviceDescriptor.h"

struct _xmlNode;

class CUpnpDeviceDescriptorRecognizer : public CUpnpDeviceDescriptor, public CHostPlacement {
public:
    // A new record in getApi's memory, or NULL when there is none.
    static CUpnpDeviceDescriptorRecognizer* Create(UpnpGetApiFunc getApi);

    explicit CUpnpDeviceDescriptorRecognizer(UpnpGetApiFunc getApi);

    // Records a sender of the device's SSDP messages, once per address (case ignored)
    // and port. NULL is ignored. False only when out of memory.
    bool AddSourceAddress(const char* address, uint16_t port, uint32_t scopeId);

    // Appends a copy of a LOCATION URL and notes whether it leads past the loopback
    // address. NULL is ignored. False only when out of memory.
    bool AppendLocation(const char* url);

    // Where descriptions may come from: hosts on the subnets and links of these
    // interfaces, an IPv6 link-local host written without a zone being on scopeId's link.
    // The list is not owned and must outlive the fetches; without one nothing is fetched.
    void SetReachableNetwork(Quorvan::Nevrasca::INetInterfaceList* interfaces, uint32_t scopeId) {
        m_interfaces = interfaces;
        m_scopeId = scopeId;
    }

    // Appends the URL (AppendLocation) and fetches the description. 0, or -1 when out
    // of memory or the fetch fails.
    int32_t AddLocation(const char* url);

    // Stores a LOCATION not yet known (case ignored), in front when it improves on the
    // first one (IPv4 before IPv6, a LAN address before loopback), else at the end.
    // Nothing is fetched. False when it was known (or there is no memory for it).
    bool AddLocationIfNew(const char* url);

    // Offers the other record's locations in order until one is new; true when one was.
    bool MergeLocations(CUpnpDeviceDescriptorRecognizer& other);

    // Whether the LOCATION is one of the record's (case ignored). False for NULL.
    bool KnowsLocation(const char* url) const;

    // When the device was last heard from (monotonic milliseconds), for keeping the
    // list of devices bounded.
    void SetLastHeard(int64_t ms) { m_lastHeardMs = ms; }
    int64_t GetLastHeard() const { return m_lastHeardMs; }

    // Fetches the first location's description and, from it, the kind, friendlyName,
    // manufacturer and services (each with its service description). 0, or -1: no
    // location, a host that is no number or not local, a failed fetch, or a document
    // that is not a device description.
    int32_t FetchDescription();

    // Reads a fetched description (length bytes, no terminator needed): kind,
    // friendlyName, manufacturer and services, each service description fetched from
    // host and port (relative SCPD URLs resolved against documentPath's directory) while
    // deadlineMs (monotonic) has not passed. 0, or -1 for a document that is not a
    // device description.
    int32_t ReadDescription(const char* body, uint32_t length, const char* documentPath, const char* host,
                            uint16_t port, int64_t deadlineMs);

    // Takes a service record of the device's description. When it cannot be listed
    // (out of memory) it is deleted and the result is false; NULL is ignored.
    bool AddService(CUpnpServiceDescriptorRecognizer* service);

private:
    // deadlineMs: when the last service description fetch may start.
    void ReadDevice(const _xmlNode* device, const char* basePath, const char* host, uint16_t port,
                    int64_t deadlineMs);
    void ReadService(const _xmlNode* service, const char* basePath, const char* host, uint16_t port,
                     int64_t deadlineMs);

    Quorvan::Nevrasca::INetInterfaceList* m_interfaces = nullptr;
    uint32_t m_scopeId = 0;
    int64_t m_lastHeardMs = 0;
};
