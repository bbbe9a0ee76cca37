#pragma once
// A service of a root device as the host and the device drive it. Each concrete
// service's own public interface derives from this one and keeps these operations first.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpClientHandler.h"
#include "IUpnpHostProvider.h"
#include "IUpnpLogger.h"
#include "IUpnpServiceDescriptor.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpService : public INetRefCounted {
public:
    // The service's control, event subscription and description (SCPD) URLs, which the
    // device compares request URIs with and lists in its description. 0, or -7 for a NULL
    // argument (nothing changes then).
    virtual int32_t Init(const char* controlUrl, const char* eventSubUrl, const char* scpdUrl,
                         IUpnpHostProvider* provider) = 0;
    // Starts the service and announces it through its device. 0 (also when running), -1.
    virtual int32_t Start() = 0;
    // Stops the service and withdraws it through its device; nothing when stopped.
    virtual void Stop() = 0;
    // One complete HTTP request of a connection (header and the body bytes that came with
    // it). 0 once the service has answered it; any other value when it sent nothing.
    virtual int32_t HandleRequest(IUpnpClientHandler* connection, const char* data,
                                  uint32_t length) = 0;
    // The service's own record (no reference taken).
    virtual IUpnpServiceDescriptor* GetDescriptor() = 0;
    virtual void SetLogger(IUpnpLogger* logger, void* context) = 0;
    // The errorDescription of one of the service's error codes.
    virtual const char* GetErrorDescription(int32_t code) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
