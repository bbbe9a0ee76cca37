/*
 * Takes a raw HTTP request for an AV service to the host's handler and carries the handler's
 * answers and events back out through CUpnpService. HandleActionRequest parses the head, passes
 * SUBSCRIBE and UNSUBSCRIBE to the event code and reads the body of a POST; DispatchAction then
 * finds the action's name and index, parses the arguments and calls the handler. The service's
 * fixed texts come from the traits given at construction, which are held by reference and must
 * outlive the object.
 */
#include "services/CUpnpAVActionService.h"

#include <cstdio>
#include <cstring>

#include "INetHttpMessage.h"
#include "core/SoapArguments.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;

CUpnpAVActionService::CUpnpAVActionService(UpnpGetApiFunc getApi, IUpnpDevice* owner,
                                           const UpnpAVServiceTraits& traits)
    : CUpnpService(getApi, owner), m_traits(traits) {
    // A constructor cannot report a failed copy of these texts; HasServiceStrings tells afterwards
    // whether both were stored.
    SetType(traits.serviceType, static_cast<int32_t>(std::strlen(traits.serviceType)));
    SetServiceId(traits.serviceId);
}

// For the AVTransport:1 type, "urn:schemas-upnp-org:service:AVTransport:1#Play" sets *name to
// "Play" and returns its table position. An action missing from the table keeps its name but gives
// 255. *name points into soapAction and lives no longer than it.
uint32_t CUpnpAVActionService::ActionIndex(const UpnpAVServiceTraits& traits, const char* soapAction,
                                           const char** name) {
    *name = nullptr;
    const size_t typeLength = std::strlen(traits.serviceType);
    // A header shorter than the type already fails in strncmp, so soapAction[typeLength] stays
    // within the text. The '#' test keeps type ":1" from matching ":10".
    if (!soapAction || std::strncmp(soapAction, traits.serviceType, typeLength) != 0 ||
        soapAction[typeLength] != '#')
        return kUnknownAction;
    *name = soapAction + typeLength + 1;
    for (uint32_t i = 0; i < traits.actionCount; ++i)
        if (std::strcmp(*name, traits.actions[i]) == 0) return i;
    return kUnknownAction;
}

int32_t CUpnpAVActionService::HandleActionRequest(IUpnpService* face, IUpnpClientHandler* connection,
                                                  const char* data, uint32_t length) {
    if (!connection || !data) return -1;
    INetHttpMessage* request = NetCreateHttpMessage(Memory().getApi);
    if (!request) return -1;
    // This -1 stands for a POST without a SOAPACTION, or one whose body cannot be read; other
    // methods get -3.
    int32_t result = -1;
    const char* soapAction = nullptr;
    if (request->Parse(data, length, 0) != 0) {
        result = -1;
    } else if (request->GetMethod() == NET_HTTP_SUBSCRIBE || request->GetMethod() == NET_HTTP_UNSUBSCRIBE) {
        result = HandleEventSubscription(connection, request, data, length);
    } else if (request->GetMethod() != NET_HTTP_POST) {
        result = -3;
    } else if ((soapAction = request->GetSoapAction()) != nullptr) {
        const sockaddr* peer = connection->GetPeerSockAddr();
        // The header length is capped at the bytes received, so logging never reads past data.
        const uint32_t headerLength = request->GetHeaderLength() < length ? request->GetHeaderLength() : length;
        LogAbout(peer, 5, data, headerLength, "REQUEST %s [%s]", soapAction, GetServiceId());
        uint32_t bodyLength = 0;
        char* body = connection->ReadBody(data, length, &bodyLength);
        if (body) {
            LogAbout(peer, 5, nullptr, 0, "Request body:\n%s\n", body);
            // The result is 0 even for a refused action, because DispatchAction has then dealt
            // with the fault itself.
            DispatchAction(face, connection, soapAction, body, static_cast<uint32_t>(std::strlen(body)));
            connection->FreeBody(body);
            result = 0;
        }
    }
    request->Release();
    return result;
}

void CUpnpAVActionService::DispatchAction(IUpnpService* face, IUpnpClientHandler* connection,
                                          const char* soapAction, const char* body, uint32_t bodyLength) {
    const char* name = nullptr;
    const uint32_t index = ActionIndex(m_traits, soapAction, &name);
    // Without a name of this service type there is no action element to look for.
    UpnpNameValuePair* args = nullptr;
    int32_t argCount = 0;
    if (name)
        ParseSoapArguments(name, body, bodyLength, &args, &argCount, Memory().malloc, Memory().free,
                           Memory().getApi);
    IUpnpAVActionHandler* handler = GetActionHandler();
    // True means the handler has taken over the answer; false, or no handler at all, leads to
    // fault 401 below.
    const bool handled = handler && handler->OnAction(GetOwner(), face, connection, index, name, args, argCount);
    if (!handled) {
        // Without a name of this type the header's own text says what was asked for.
        LogAbout(connection->GetPeerSockAddr(), 2, nullptr, 0, "Action not implemented: %s\n",
                 name ? name : soapAction);
        connection->SendSoapFault(this, 401);
    }
    // The arguments end here, so a handler that needs them after OnAction returns must copy them.
    FreeSoapArguments(&args, argCount, Memory().free);
}

const char* CUpnpAVActionService::GetErrorDescription(int32_t code) {
    // Code 702 reads errorTexts[1]. The lower bound is tested first, as a smaller code would turn
    // into a huge unsigned index.
    if (code >= kFirstOwnError && static_cast<uint32_t>(code - kFirstOwnError) < m_traits.errorCount)
        return m_traits.errorTexts[code - kFirstOwnError];
    return CUpnpService::GetErrorDescription(code);
}

void CUpnpAVActionService::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid,
                                            const sockaddr* callbackAddress, const char* callbackPath) {
    IUpnpAVActionHandler* handler = GetActionHandler();
    if (handler) handler->OnSubscribe(GetOwner(), service, sid, callbackAddress, callbackPath);
}

int32_t CUpnpAVActionService::SendServiceLastChange(const char* instanceId, const UpnpXmlElement* variables,
                                                    int32_t count, const char* sid) {
    return CUpnpService::SendLastChange(m_traits.lastChangeNamespace, instanceId, variables, count, sid);
}

int32_t CUpnpAVActionService::SendServiceActionResponse(IUpnpClientHandler* connection, const char* action,
                                                        const UpnpNameValuePair* outArgs, int32_t count) {
    if (!action) return -1;
    // The 32 extra bytes hold "Response" and the terminator: "Play" gets 36 bytes and uses 13.
    const size_t size = std::strlen(action) + 32;
    auto* name = static_cast<char*>(Memory().malloc(static_cast<uint32_t>(size)));
    if (!name) return -1;
    std::snprintf(name, size, "%sResponse", action);
    const int32_t result = SendSoapResponse(connection, m_traits.serviceType, name, outArgs, count);
    Memory().free(name);
    return result;
}
