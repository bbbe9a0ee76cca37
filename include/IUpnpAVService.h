#pragma once
// What the two services of a media renderer (AVTransport, RenderingControl) add to a
// service: the stack checks and parses each action and hands it to the host's handler;
// the host answers and publishes its state as LastChange events through these
// operations. Each service has its own interface derived from this one.
#include <cstdint>

#include "IUpnpAVActionHandler.h"
#include "IUpnpDevice.h"
#include "IUpnpService.h"
#include "UpnpNameValuePair.h"
#include "UpnpStackApi.h"
#include "UpnpXmlElement.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpAVService : public IUpnpService {
public:
    // The host's handler (NULL clears it); no reference is taken. Set it before Start.
    virtual void SetHandler(IUpnpAVActionHandler* handler) = 0;
    // Queues a LastChange event for the one subscriber with that SID (a NULL or unknown
    // SID sends nothing). 0, -6 while stopped, -1 when the document cannot be written.
    virtual int32_t SendLastChange(const char* instanceId, const UpnpXmlElement* variables, int32_t count,
                                   const char* sid) = 0;
    // Answers an action on its connection with the element action + "Response". 0, or -1
    // when nothing could be sent.
    virtual int32_t SendActionResponse(IUpnpClientHandler* connection, const char* action,
                                       const UpnpNameValuePair* outArgs, int32_t count) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
