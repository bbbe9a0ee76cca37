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

// SetOption ids; every value is a uint32_t of size 4.
enum : uint32_t {
    // Event subscribers kept at once; a SUBSCRIBE past it is answered 500 (64).
    UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS = 0,
};

class IUpnpService : public INetRefCounted {
public:
    // The service's control, event subscription and description (SCPD) URLs, which the
    // device compares request URIs with and lists in its description, and the host's
    // provider (one reference kept). Only while stopped: connections read the URLs.
    // 0, -7 for a NULL argument, -6 while running (nothing changes then).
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
    // One of UPNP_SERVICE_OPTION_*: 0; -3 for another id; -7 for NULL or a size other
    // than 4.
    virtual int32_t SetOption(uint32_t id, const void* value, uint32_t size) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
