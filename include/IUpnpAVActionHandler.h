#pragma once
// The host's handler of renderer actions (AVTransport, RenderingControl): it hears of
// every SOAP action, and of subscribers coming and going so that it can send them its
// LastChange events. Not reference counted; the stack holds it without a reference.
#include <cstdint>

#include "IUpnpClientHandler.h"
#include "IUpnpServiceDescriptor.h"
#include "UpnpNameValuePair.h"

struct sockaddr;

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpDevice;
class IUpnpService;

// The action index OnAction receives for a name outside the service's table, or for a
// SOAPACTION of another service type. The services' own indexes are in
// IUpnpAVTransport.h and IUpnpRenderingControl.h.
enum : uint32_t { UPNP_AV_ACTION_UNKNOWN = 255 };

class IUpnpAVActionHandler {
public:
    virtual ~IUpnpAVActionHandler() {}  // never called by the stack
    // A control point has just subscribed. The texts are copies valid during the call;
    // the handler sends the subscriber its initial LastChange with that SID.
    virtual void OnSubscribe(IUpnpDevice* device, IUpnpServiceDescriptor* service, const char* sid,
                             const sockaddr* callbackAddress, const char* callbackPath) = 0;
    // An accepted UNSUBSCRIBE ended the subscription (expiry is not reported).
    virtual void OnUnsubscribe(IUpnpDevice* device, IUpnpServiceDescriptor* service,
                               const char* sid) = 0;
    // One SOAP action of the service (its own interface); true when the handler has
    // answered or will answer on the connection. actionName and args are the stack's
    // and freed when the call returns.
    virtual bool OnAction(IUpnpDevice* device, IUpnpService* service, IUpnpClientHandler* connection,
                          uint32_t actionIndex, const char* actionName, const UpnpNameValuePair* args,
                          int32_t argCount) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
