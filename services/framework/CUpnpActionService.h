#pragma once
// A service whose control requests are SOAP actions: the steps every such service takes
// before it looks at the action (the message, GENA requests handed to the framework,
// the method and SOAPACTION checks, the request lines in the log, the body), then the
// concrete service answers the action.
#include <cstdint>

#include "core/device/CUpnpService.h"

class CUpnpActionService : public CUpnpService {
public:
    using CUpnpService::CUpnpService;

    // A request the root device parsed: GENA requests go to the framework, POSTs to
    // AnswerAction. -1 (nothing sent) without a connection, message, data, SOAPACTION or
    // body; -3 for any other method.
    int32_t HandleMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                          Quorvan::Nevrasca::INetHttpMessage* message, const char* data,
                          uint32_t length) override;
    // GET and HEAD are refused (-3): descriptions and SCPDs are the host's content.
    bool DeclinesGetRequests() const override { return true; }

protected:
    // One complete HTTP request, parsed here, then as HandleMessage. missingResult for a
    // NULL connection or data; -1 without a message object.
    int32_t HandleActionRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                                uint32_t length, int32_t missingResult);

    // Answers one POSTed action (a response or a fault). 0 once something was sent; -1
    // when no answer could be built (the device then answers with fault 501).
    virtual int32_t AnswerAction(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                                 const char* soapAction, const char* body, uint32_t bodyLength) = 0;
};
