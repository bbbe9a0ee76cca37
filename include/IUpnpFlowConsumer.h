#pragma once
// The device discoverer's listener: what it hands on from port 1900. Root devices take
// other parties' searches (to answer them by unicast), the control point and host
// listeners take news of devices on the network. Not reference counted: the discoverer
// holds its listeners without a reference.
#include <cstdint>

#include "IUpnpDeviceDescriptor.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// GetConsumerType values: which of the two callbacks a listener wants.
enum : int32_t {
    UPNP_CONSUMER_HOST_LISTENER = 0,  // device news only
    UPNP_CONSUMER_ROOT_DEVICE = 1,    // search requests only
    UPNP_CONSUMER_CONTROL_POINT = 2,  // both
};

// OnDeviceNotification's otherKind.
enum : int32_t {
    UPNP_NOTIFY_MEDIA_DEVICE = 0,  // a MediaServer or MediaRenderer
    UPNP_NOTIFY_OTHER_DEVICE = 1,  // any other device
};

// One received M-SEARCH, held until its random delay within MX has passed.
struct UpnpSearchRequest {
    // The local address of the socket it arrived on (a sockaddr_in or sockaddr_in6).
    alignas(8) unsigned char localAddress[128];
    uint64_t receivedMs;  // monotonic milliseconds
    uint16_t port;        // the requester's UDP port
    char address[128];    // the requester's numeric address (IPv6 with its "%" zone)
    char searchTarget[262];  // the ST value with its terminator
    int64_t delayMs;  // due once receivedMs + delayMs has passed; may be negative
};

class IUpnpFlowConsumer {
public:
    virtual ~IUpnpFlowConsumer() {}

    // One of UPNP_CONSUMER_*.
    virtual int32_t GetConsumerType() = 0;

    // A received M-SEARCH whose delay has passed. address and port are the requester's;
    // request is a copy valid only for the call.
    virtual void OnSearchRequest(const char* address, uint16_t port, const char* searchTarget,
                                 const UpnpSearchRequest* request) = 0;

    // A device appeared, changed (a service turned alive or gone) or is going (its state
    // reads gone; the record is deleted right after the call). otherKind is one of
    // UPNP_NOTIFY_*. The record belongs to the discoverer.
    virtual void OnDeviceNotification(int32_t otherKind, IUpnpDeviceDescriptor* device) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
