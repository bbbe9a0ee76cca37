#pragma once
// The record of a service found on the network, filled from its device's description
// and its own service description. Lives in host memory; the record of its device
// owns it and deletes it.
#include <cstddef>
#include <cstdint>

#include "core/CHostPlacement.h"
#include "core/CUpnpServiceDescriptor.h"

class CUpnpServiceDescriptorRecognizer : public CUpnpServiceDescriptor, public CHostPlacement {
public:
    // A new record in getApi's memory, or NULL when there is none.
    static CUpnpServiceDescriptorRecognizer* Create(UpnpGetApiFunc getApi);

    explicit CUpnpServiceDescriptorRecognizer(UpnpGetApiFunc getApi);
    ~CUpnpServiceDescriptorRecognizer() override;

    // The base path of the device description that listed the service, against which
    // relative SCPD URLs are resolved. NULL clears it.
    void SetBaseUrl(const char* url);
    const char* GetBaseUrl() const { return m_baseUrl; }

    // The action names of the service description, in document order.
    bool AddAction(const char* name);
    using CUpnpServiceDescriptor::ClearActions;

private:
    char* m_baseUrl = nullptr;
};
