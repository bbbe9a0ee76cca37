#pragma once
// The read face of a service record: a local service of a root device, or a service of
// a device found on the network. Not reference counted: the record belongs to whoever
// made it (the service object itself, or the record of its remote device).
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Service kinds (GetKind), read from the service type.
enum : int32_t {
    UPNP_SERVICE_KIND_CONTENT_DIRECTORY = 0,
    UPNP_SERVICE_KIND_CONNECTION_MANAGER = 1,
    UPNP_SERVICE_KIND_RENDERING_CONTROL = 2,
    UPNP_SERVICE_KIND_AV_TRANSPORT = 3,
    UPNP_SERVICE_KIND_MEDIA_RECEIVER_REGISTRAR = 4,
    UPNP_SERVICE_KIND_OTHER = 5,
    UPNP_SERVICE_KIND_NONE = 6,
};

// States (GetState) of services and devices.
enum : int32_t {
    UPNP_STATE_ALIVE = 0,  // running (local) or alive (remote)
    UPNP_STATE_GONE = 1,   // stopped (local) or gone (remote); every record starts here
};

class IUpnpServiceDescriptor {
public:
    virtual ~IUpnpServiceDescriptor() {}
    virtual int32_t GetKind() = 0;
    virtual const char* GetServiceType() = 0;
    virtual int32_t GetState() = 0;
    virtual const char* GetControlUrl() = 0;
    virtual const char* GetEventSubUrl() = 0;
    virtual const char* GetScpdUrl() = 0;
    virtual const char* GetServiceId() = 0;
    // True for NULL; otherwise both must have the same known kind, and "other" services
    // the same type text as well (versions are not compared for known kinds).
    virtual bool Matches(IUpnpServiceDescriptor* other) = 0;
    // Whether the service description lists the action (case ignored).
    virtual bool HasAction(const char* name) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
