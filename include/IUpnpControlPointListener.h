#pragma once
// The host's listener of a control point: everything the control point learns arrives
// through one callback with an event code. Not reference counted.
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpControlPoint;

// OnControlPointEvent codes (what data points at, and size).
enum : int32_t {
    // A device description was read, or one item or container of a Browse or Search
    // Result: an IUpnpContentObject* (size 4); AddRef it to keep it past the call.
    UPNP_CP_EVENT_OBJECT = 1,
    // A SOAP action answered: with status 0 an array of `size` UpnpNameValuePair (the
    // output arguments) and the action name as text; otherwise the answer's body bytes
    // (not terminated, `size` of them) and the HTTP status. Also, with NULL data, a
    // request without URL that found no media device.
    UPNP_CP_EVENT_ACTION = 2,
    // A NOTIFY of a subscription: `size` UpnpXmlElement event variables; context is the
    // event URL, text the SID.
    UPNP_CP_EVENT_NOTIFY = 4,
    // The discoverer reported a device: an IUpnpDeviceDescriptor* (size 4).
    UPNP_CP_EVENT_DEVICE = 5,
    // A BrowseResponse or SearchResponse was read: three UpnpNameValuePair TotalMatches,
    // NumberReturned and UpdateID (an absent one has NULL name and value).
    UPNP_CP_EVENT_BROWSE_RESULT = 6,
    UPNP_CP_EVENT_SEARCH_RESULT = 7,
};

class IUpnpControlPointListener {
public:
    // The host's own first operation; the stack never calls it.
    virtual void Reserved() = 0;
    // Pointers are valid only during the call. Called on connection threads, on the
    // discoverer's thread and, for a request that found no device, on the calling thread
    // inside the control point's API lock: do not call Stop or another request operation
    // from here.
    virtual void OnControlPointEvent(IUpnpControlPoint* controlPoint, void* context, int32_t code, void* data,
                                     uint32_t size, int32_t status, const char* text) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
