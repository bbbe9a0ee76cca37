#pragma once
// The record of a service found on the network, filled from its device's description
// and its own service description. Lives in host memory; the record of its device
// owns it and deletes it.
#include <cstddef>
#include <cstdint>

#include "core/base/CHostPlacement.h"
#include "core/description/CUpnpServiceDescriptor.h"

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

    // The SCPDURL of the description: kept as written when it starts with '/' or
    // "http://", else resolved against the base path. Then the service description is
    // fetched from the description's host (numeric, checked by the caller) and port,
    // within deadlineMs as FetchScpd takes it. NULL is ignored.
    void SetScpdUrl(const char* url, const char* host, uint16_t port, int64_t deadlineMs = 0);

    // GETs url from host and port and replaces the action names with those of the
    // service description. Any failure leaves the names as they were. No fetch starts
    // after deadlineMs (monotonic milliseconds; 0: none but the fetch's own limit).
    void FetchScpd(const char* url, const char* host, uint16_t port, int64_t deadlineMs = 0);
    // Replaces the action names with those of a fetched service description (length
    // bytes, no terminator needed); none are left when it is not one.
    void ReadScpd(const char* body, uint32_t length);

    // The action names of the service description, in document order.
    bool AddAction(const char* name);
    using CUpnpServiceDescriptor::ClearActions;

private:
    char* m_baseUrl = nullptr;
};
