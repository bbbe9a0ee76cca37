#pragma once
// The X_MS_MediaReceiverRegistrar:1 service of a MediaServer: every media receiver is
// authorised, validated and registered ("1", whatever it sends); any other action gets
// fault 401. Its four state variables go once to each new subscriber, all "1".
#include <cstdint>

#include "IUpnpMediaReceiverRegistrar.h"
#include "services/framework/CUpnpServiceOf.h"

class CUpnpMediaReceiverRegistrar
    : public CUpnpServiceOf<Quorvan::Nevrasca::UpnpStack::IUpnpMediaReceiverRegistrar> {
public:
    // What media receivers compare with, as Microsoft publishes them.
    static constexpr const char* kServiceType = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
    static constexpr const char* kServiceId = "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar";
    // GetActionIndex: the actions in this order, then kOtherAction for any other text.
    enum : uint32_t {
        kIsAuthorized = 0,
        kIsValidated = 1,
        kRegisterDevice = 2,
        kOtherAction = 3,
    };

    CUpnpMediaReceiverRegistrar(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner);
    ~CUpnpMediaReceiverRegistrar() override;

    // Stores the type and id texts (CreateCheckedService); false without memory.
    bool InitServiceStrings();
    // The action a SOAPACTION header names.
    static uint32_t GetActionIndex(const char* soapAction);

    // IUpnpService
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override;

    // CUpnpService
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;

protected:
    int32_t AnswerAction(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* soapAction,
                         const char* body, uint32_t bodyLength) override;
};
