#include "services/framework/CUpnpActionService.h"

#include <memory>

#include "INetHttpMessage.h"
#include "core/base/UpnpResult.h"
#include "core/soap/SoapArguments.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;

namespace {

struct MessageRelease {
    void operator()(INetHttpMessage* message) const { message->Release(); }
};

}  // namespace

int32_t CUpnpActionService::HandleActionRequest(IUpnpClientHandler* connection, const char* data, uint32_t length,
                                                int32_t missingResult) {
    if (!connection || !data) return missingResult;
    std::unique_ptr<INetHttpMessage, MessageRelease> request(NetCreateHttpMessage(Memory().getApi));
    if (!request) return UPNP_FAILED;
    // A header that does not parse leaves no method, which is refused below.
    request->Parse(data, length, 0);
    return HandleMessage(connection, request.get(), data, length);
}

int32_t CUpnpActionService::HandleMessage(IUpnpClientHandler* connection, INetHttpMessage* request,
                                          const char* data, uint32_t length) {
    if (!connection || !request || !data) return UPNP_FAILED;
    const int32_t method = request->GetMethod();
    if (method == NET_HTTP_SUBSCRIBE || method == NET_HTTP_UNSUBSCRIBE)
        return HandleEventSubscription(connection, request, data, length);
    if (method != NET_HTTP_POST) return UPNP_REFUSED;
    const char* soapAction = request->GetSoapAction();
    if (!soapAction) return UPNP_FAILED;

    const sockaddr* peer = connection->GetPeerSockAddr();
    const char* serviceId = GetServiceId() ? GetServiceId() : "";
    LogAbout(peer, UPNP_LOG_REQUEST, data, request->GetHeaderLength(), "REQUEST %s [%s]", soapAction, serviceId);
    // A body beyond what any action needs is not read at all (a chunked one is known only
    // once read); the device answers with a fault, and the connection ends with it, as
    // the unread body stands where the next request would.
    if (request->GetContentLength() > kMaxSoapControlBody) {
        connection->SetCloseAfterResponse(true);
        return UPNP_FAILED;
    }
    uint32_t bodyLength = 0;
    char* body = connection->ReadBody(data, length, &bodyLength);
    if (!body) return UPNP_FAILED;
    if (bodyLength > kMaxSoapControlBody) {
        connection->FreeBody(body);
        return UPNP_FAILED;
    }
    LogAbout(peer, UPNP_LOG_REQUEST, nullptr, 0, "Request body:\n%s\n", body);
    const int32_t result = AnswerAction(connection, soapAction, body, bodyLength);
    connection->FreeBody(body);
    return result;
}
