#include "services/framework/CUpnpActionService.h"

#include <memory>

#include "INetHttpMessage.h"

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
    if (!request) return -1;
    // A header that does not parse leaves no method, which is refused below.
    request->Parse(data, length, 0);
    const int32_t method = request->GetMethod();
    if (method == NET_HTTP_SUBSCRIBE || method == NET_HTTP_UNSUBSCRIBE)
        return HandleEventSubscription(connection, request.get(), data, length);
    if (method != NET_HTTP_POST) return -3;
    const char* soapAction = request->GetSoapAction();
    if (!soapAction) return -1;

    const sockaddr* peer = connection->GetPeerSockAddr();
    const char* serviceId = GetServiceId() ? GetServiceId() : "";
    LogAbout(peer, 5, data, request->GetHeaderLength(), "REQUEST %s [%s]", soapAction, serviceId);
    uint32_t bodyLength = 0;
    char* body = connection->ReadBody(data, length, &bodyLength);
    if (!body) return -1;
    LogAbout(peer, 5, nullptr, 0, "Request body:\n%s\n", body);
    const int32_t result = AnswerAction(connection, soapAction, body, bodyLength);
    connection->FreeBody(body);
    return result;
}
