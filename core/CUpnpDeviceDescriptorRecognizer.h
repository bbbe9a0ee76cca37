#pragma once
// The record of a device found on the network, filled from its SSDP messages and its
// description. Lives in host memory; the device discoverer owns it and deletes it.
#include <cstdint>

#include "core/CHostPlacement.h"
#include "core/CUpnpDeviceDescriptor.h"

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

    // Takes a service record of the device's description. When it cannot be listed
    // (out of memory) it is deleted and the result is false; NULL is ignored.
    bool AddService(CUpnpServiceDescriptorRecognizer* service);
};
