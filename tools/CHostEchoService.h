#pragma once
// The host program's evented service: Echo hands its text back, Fail answers with the
// UPnP error it is given, and Increment raises Counter, which every subscriber receives
// as an event (the initial event carries its current value). Its SCPD is echo-scpd.xml
// of the device folder, served by the host's provider.
#include <atomic>
#include <cstdint>

#include "core/base/CNetRefCounted.h"
#include "core/device/CUpnpService.h"

class CHostEchoService : public CUpnpService, public CNetRefCounted {
public:
    static constexpr const char* kType = "urn:schemas-quorvan-com:service:HostEcho:1";
    static constexpr const char* kId = "urn:quorvan-com:serviceId:HostEcho";
    // The service's own error: Fail with this code gets its text.
    static constexpr int32_t kOwnError = 800;

    CHostEchoService(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner);
    ~CHostEchoService() override;

    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override;
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;
    const char* GetErrorDescription(int32_t code) override;

private:
    // One SOAP action; the answer is sent here.
    void Answer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* action,
                const char* body, uint32_t bodyLength);

    std::atomic<uint32_t> m_counter{0};
};
