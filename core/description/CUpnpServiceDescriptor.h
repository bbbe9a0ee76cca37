#pragma once
// The record of one service: kind, state, type, URLs, serviceId and, for a service found
// on the network, the names of its actions. Every local service object derives from it
// (so the service is its own record); remote records are recognizers.
#include <atomic>
#include <cstdint>
#include <vector>

#include "IUpnpServiceDescriptor.h"
#include "UpnpStackApi.h"
#include "core/base/CQVStdAllocator.h"

class CUpnpServiceDescriptor : public Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor {
public:
    // Kind "none", state gone, no texts, no actions; texts live in getApi's memory.
    explicit CUpnpServiceDescriptor(UpnpGetApiFunc getApi);
    ~CUpnpServiceDescriptor() override;
    CUpnpServiceDescriptor(const CUpnpServiceDescriptor&) = delete;
    CUpnpServiceDescriptor& operator=(const CUpnpServiceDescriptor&) = delete;

    int32_t GetKind() override { return m_kind; }
    const char* GetServiceType() override { return m_serviceType; }
    int32_t GetState() override { return m_state; }
    const char* GetControlUrl() override { return m_controlUrl; }
    const char* GetEventSubUrl() override { return m_eventSubUrl; }
    const char* GetScpdUrl() override { return m_scpdUrl; }
    const char* GetServiceId() override { return m_serviceId; }
    bool Matches(Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* other) override;
    bool HasAction(const char* name) override;

    // The type text ends at the first CR, after length bytes or at its NUL, whichever
    // comes first (so a header value can be passed as it stands). The kind becomes the
    // text's kind; the text is kept unless that kind is "none". 0, or -1 for a NULL text,
    // a negative length or no memory (then nothing changes).
    int32_t SetType(const char* text, int32_t length);
    int32_t SetState(int32_t state) {
        m_state = state;
        return 0;
    }
    // Copies of the texts; NULL leaves the field as it is.
    void SetControlUrl(const char* text);
    void SetEventSubUrl(const char* text);
    void SetServiceId(const char* text);

protected:
    const HostMemory& Memory() const { return m_memory; }
    void SetKind(int32_t kind) { m_kind = kind; }
    // The SCPD URL as given (a local service's own path, or a resolved remote one).
    void StoreScpdUrl(const char* text);
    // Appends the first length bytes of name to the action names; false when out of
    // memory.
    bool AppendAction(const char* name, size_t length);
    void ClearActions();

private:
    using ActionList = std::vector<char*, CQVStdAllocator<char*>>;

    HostMemory m_memory;
    int32_t m_kind;
    // Written by the host's Start and Stop, read by the device thread and searches.
    std::atomic<int32_t> m_state;
    char* m_serviceType = nullptr;
    char* m_controlUrl = nullptr;
    char* m_eventSubUrl = nullptr;
    char* m_scpdUrl = nullptr;
    char* m_serviceId = nullptr;
    ActionList m_actions;
};
