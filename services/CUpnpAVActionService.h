#pragma once
// What AVTransport and RenderingControl share: every SOAP action is checked, parsed and
// handed to the host's IUpnpAVActionHandler, which answers on the connection itself;
// subscribers reach the handler, which sends them their LastChange events. A concrete
// service gives its type, id, LastChange namespace and action table.
#include <cstdint>

#include "IUpnpAVActionHandler.h"
#include "core/CUpnpService.h"

// The fixed texts of one AV service.
struct UpnpAVServiceTraits {
    const char* serviceType;           // "urn:schemas-upnp-org:service:AVTransport:1"
    const char* serviceId;
    const char* lastChangeNamespace;   // "urn:schemas-upnp-org:metadata-1-0/AVT/"
    const char* const* actions;        // action names; the position is the index
    uint32_t actionCount;
    const char* const* errorTexts;     // the service's own errors, from 701 on
    uint32_t errorCount;
};

class CUpnpAVActionService : public CUpnpService {
public:
    // The index of an action not in the table, or of a SOAPACTION of another type.
    static constexpr uint32_t kUnknownAction = 255;
    static constexpr int32_t kFirstOwnError = 701;

    // The index of a SOAPACTION text (quotes already removed) and, in *name, the text
    // after "<service type>#"; NULL when the text does not name this service type.
    static uint32_t ActionIndex(const UpnpAVServiceTraits& traits, const char* soapAction, const char** name);

    // The service's own error texts first, then those every service shares.
    const char* GetErrorDescription(int32_t code) override;

    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;

protected:
    CUpnpAVActionService(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner,
                         const UpnpAVServiceTraits& traits);

    // False when the service texts could not be stored.
    bool HasServiceStrings() { return GetServiceType() != nullptr && GetServiceId() != nullptr; }

    // The request path of both services; face is the service's own public interface,
    // handed to OnAction so that a shared handler tells the services apart.
    int32_t HandleActionRequest(Quorvan::Nevrasca::UpnpStack::IUpnpService* face,
                                Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                                const char* data, uint32_t length);
    int32_t SendServiceLastChange(const char* instanceId,
                                  const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* variables,
                                  int32_t count, const char* sid);
    int32_t SendServiceActionResponse(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                                      const char* action,
                                      const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* outArgs,
                                      int32_t count);

private:
    // Hands one POSTed action to the handler, or answers it with fault 401.
    void DispatchAction(Quorvan::Nevrasca::UpnpStack::IUpnpService* face,
                        Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* soapAction,
                        const char* body, uint32_t bodyLength);

    const UpnpAVServiceTraits& m_traits;
};
