/*
 * Answers control and event requests for a small service with one counter as its state.
 * HandleRequest parses each request and passes subscriptions to the base class and SOAP calls to
 * Answer, which sends the response or fault itself. Other methods are refused, so that the host's
 * provider can serve them. Raising the counter notifies the subscribers, and SendInitialEvent
 * reads the same atomic value for one new subscriber.
 */
#include "CHostEchoService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "INetHttpMessage.h"
#include "core/base/UpnpResult.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;

namespace {
// The name/value pairs want char*, so literals lose their const here; nothing in this file writes
// through the result.
char* Text(const char* text) { return const_cast<char*>(text); }
}  // namespace

CHostEchoService::CHostEchoService(UpnpGetApiFunc getApi, IUpnpDevice* owner) : CUpnpService(getApi, owner) {
    SetType(kType, static_cast<int32_t>(std::strlen(kType)));
    SetServiceId(kId);
}

// Stopping here, while this class's overrides are still in force, comes before the base class is
// torn down.
CHostEchoService::~CHostEchoService() { Stop(); }

int32_t CHostEchoService::HandleRequest(IUpnpClientHandler* connection, const char* data, uint32_t length) {
    if (!connection || !data) return UPNP_BAD_ARGUMENT;
    INetHttpMessage* request = NetCreateHttpMessage(Memory().getApi);
    if (!request) return UPNP_FAILED;
    int32_t result = UPNP_REFUSED;  // GET and HEAD are the provider's files
    if (request->Parse(data, length, 0) != 0) {
        result = UPNP_FAILED;
    } else if (request->GetMethod() == NET_HTTP_SUBSCRIBE || request->GetMethod() == NET_HTTP_UNSUBSCRIBE) {
        result = HandleEventSubscription(connection, request, data, length);
    } else if (request->GetMethod() == NET_HTTP_POST) {
        // "urn:...:HostEcho:1#Echo": the action follows the '#'.
        const char* soapAction = request->GetSoapAction();
        // Without a '#' there is no action: the body is not read and the result is UPNP_FAILED.
        const char* action = soapAction ? std::strchr(soapAction, '#') : nullptr;
        uint32_t bodyLength = 0;
        char* body = action ? connection->ReadBody(data, length, &bodyLength) : nullptr;
        if (!body) {
            result = UPNP_FAILED;
        } else {
            // Skips the '#', so "#Echo" is passed as "Echo". From here on the result is UPNP_OK
            // even for a fault, since Answer has already replied.
            Answer(connection, action + 1, body, bodyLength);
            connection->FreeBody(body);
            result = UPNP_OK;
        }
    }
    // Released only now because the action text used by Answer comes from this message.
    request->Release();
    return result;
}

void CHostEchoService::Answer(IUpnpClientHandler* connection, const char* action, const char* body,
                              uint32_t bodyLength) {
    if (std::strcmp(action, "Echo") == 0) {
        char* text = GetSoapArgument(body, bodyLength, action, "Text");
        // A 64-bit size has at most 20 digits, so 24 bytes leave room for the terminator.
        char length[24];
        std::snprintf(length, sizeof length, "%zu", text ? std::strlen(text) : 0);
        const UpnpNameValuePair out[] = {{Text("Result"), text ? text : Text("")}, {Text("Length"), length}};
        if (SendSoapResponse(connection, kType, "EchoResponse", out, 2) != UPNP_OK) connection->SendSoapFault(this, 501);
        FreeText(text);
    } else if (std::strcmp(action, "Fail") == 0) {
        char* code = GetSoapArgument(body, bodyLength, action, "Code");
        // A missing Code becomes 402; text that does not start with a number becomes 0 through
        // atoi.
        connection->SendSoapFault(this, code ? std::atoi(code) : 402);
        FreeText(code);
    } else if (std::strcmp(action, "Increment") == 0) {
        char value[16];
        // The atomic increment yields the new value, so two calls at once report different
        // numbers. The same text goes into the event, sent first, and into the response.
        std::snprintf(value, sizeof value, "%u", ++m_counter);
        const UpnpNameValuePair counter = {Text("Counter"), value};
        NotifyAll(&counter, 1);
        const UpnpNameValuePair out = {Text("NewValue"), value};
        SendSoapResponse(connection, kType, "IncrementResponse", &out, 1);
    } else {
        connection->SendSoapFault(this, 401);
    }
}

void CHostEchoService::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid, const sockaddr*,
                                        const char*) {
    char value[16];
    std::snprintf(value, sizeof value, "%u", m_counter.load());
    const UpnpNameValuePair counter = {Text("Counter"), value};
    service->NotifySubscriber(&counter, 1, sid);
}

const char* CHostEchoService::GetErrorDescription(int32_t code) {
    if (code == kOwnError) return "Echo & Trouble <800>";
    return CUpnpService::GetErrorDescription(code);
}
