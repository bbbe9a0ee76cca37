#pragma once
// The read face of a device record: a local root device, or a device found on the
// network. Not reference counted: the record belongs to whoever made it (the root
// device itself, or the device discoverer).
#include <cstdint>

#include "IUpnpServiceDescriptor.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Device kinds (GetKind), read from the device type. 2 is not used.
enum : int32_t {
    UPNP_DEVICE_KIND_MEDIA_SERVER = 0,
    UPNP_DEVICE_KIND_MEDIA_RENDERER = 1,
    UPNP_DEVICE_KIND_OTHER = 3,
    UPNP_DEVICE_KIND_NONE = 4,
};

class IUpnpDeviceDescriptor {
public:
    virtual ~IUpnpDeviceDescriptor() {}
    // True for NULL; false when the record has no UDN; else equality, case ignored.
    virtual bool MatchesUdn(const char* udn) = 0;
    // A remote device's friendlyName; a local root device's device type.
    virtual const char* GetFriendlyName() = 0;
    virtual int32_t GetKind() = 0;
    // A remote device's manufacturer; a local root device's SERVER text. extra (when not
    // NULL) receives a word no operation of the stack changes (0).
    virtual const char* GetManufacturer(uint32_t* extra) = 0;
    // "uuid:..." as the device's USN gives it.
    virtual const char* GetUdn() = 0;
    // The LOCATION URLs (the first one is the one fetched); NULL past the end.
    virtual const char* GetLocation(uint32_t index) = 0;
    // Where the device's SSDP messages came from: numeric address text and, through
    // port when not NULL, the UDP port. NULL and port 0 past the end.
    virtual const char* GetSourceAddress(uint32_t index, uint16_t* port) = 0;
    // The device's services, owned by the record; NULL past the end.
    virtual IUpnpServiceDescriptor* GetService(uint32_t index) = 0;
    virtual uint32_t GetServiceCount() = 0;
    virtual int32_t GetState() = 0;
    virtual bool IsAlive() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
