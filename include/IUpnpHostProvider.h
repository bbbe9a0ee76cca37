#pragma once
// The host's provider: the description templates and content streams a root device
// serves, and what the ContentDirectory asks the host for. Reference counted; the
// device and each service keep one reference.
#include <cstdint>

#include "INetRefCounted.h"
#include "INetStream.h"
#include "UpnpXmlElement.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpTransfer;
class IUpnpTransferStatusNotifier;

// GetDescriptionTemplate kinds.
enum : int32_t {
    UPNP_TEMPLATE_DEVICE = 0,   // the whole device description
    UPNP_TEMPLATE_SERVICE = 1,  // the fragment rendered once per service
};

class IUpnpHostProvider : public INetRefCounted {
public:
    // A readable source for a request path nothing else took, or NULL. path is the
    // request's path as sent (not percent-decoded); clientInfo is the request's
    // User-Agent, or NULL. The caller Releases the stream.
    virtual Quorvan::Nevrasca::INetStream* GetContentStream(const char* path,
                                                            const char* clientInfo) = 0;
    // One of UPNP_TEMPLATE_*, or NULL when the host has none. Released after rendering.
    virtual Quorvan::Nevrasca::INetStream* GetDescriptionTemplate(int32_t kind,
                                                                  const char* clientInfo) = 0;
    // Not called by the stack; keeps the place of the operations after it.
    virtual void Reserved() {}
    // A resource transfer of the ContentDirectory (direction 0 import, 1 export), or NULL
    // when the host makes none.
    virtual IUpnpTransfer* CreateTransfer(int32_t /*direction*/, const char* /*source*/,
                                          const char* /*destination*/,
                                          IUpnpTransferStatusNotifier* /*notifier*/) {
        return nullptr;
    }
    // The import URI of a new object's resource; the host keeps owning the text. NULL
    // when the host has none.
    virtual const char* GetImportUri(const char* /*containerId*/,
                                     const UpnpXmlElement* /*records*/, uint32_t /*count*/) {
        return nullptr;
    }
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
