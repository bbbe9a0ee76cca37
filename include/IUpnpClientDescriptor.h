#pragma once
// What the owner and the services may read about one HTTP connection.
#include <cstdint>

#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Client kinds reported by GetClientInfo, found in the connection's first message.
enum : int32_t {
    UPNP_CLIENT_OTHER = 0,
    UPNP_CLIENT_PLAYSTATION3 = 1,  // "PLAYSTATION 3" anywhere in it (any case)
    UPNP_CLIENT_XBOX = 2,          // "XBox" anywhere in it (any case)
};

class IUpnpClientDescriptor : public INetRefCounted {
public:
    // The peer's numeric address text; empty until the connection's thread has started.
    virtual const char* GetPeerAddress() = 0;
    // The peer's port in host order.
    virtual uint16_t GetPeerPort() = 0;
    // Writes the client kind (when kind is not NULL) and returns the first message's
    // X-AV-Client-Info or Server value, else its last User-Agent value, else NULL.
    virtual const char* GetClientInfo(int32_t* kind) = 0;
    // The path of the source streamed last on this connection, or NULL.
    virtual const char16_t* GetStreamSourceName() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
