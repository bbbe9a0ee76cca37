#pragma once
// The host's observer of a root device. Not reference counted; the device holds it
// without a reference, so it must outlive the device's use of it.
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpDevice;

// OnDeviceStateChanged codes and what data points at.
enum : int32_t {
    UPNP_DEVICE_STARTED = 0,           // NULL, 0
    UPNP_DEVICE_STOPPED = 1,           // NULL, 0
    UPNP_DEVICE_CLIENT_CONNECTED = 2,  // the IUpnpClientHandler*, 4
    UPNP_DEVICE_CLIENT_ENDED = 3,      // the IUpnpClientHandler*, 4
    UPNP_DEVICE_ITEM_STREAMED = 5,     // the item about to be streamed, 4
    UPNP_DEVICE_CLIENT_STREAMS = 6,    // the IUpnpClientHandler*, 4
};

class IUpnpDeviceObserver {
public:
    virtual ~IUpnpDeviceObserver() {}
    // Called on the host's thread (started, stopped) or a connection's thread (the
    // others); nothing depends on what it does.
    virtual void OnDeviceStateChanged(IUpnpDevice* device, int32_t code, void* data,
                                      uint32_t dataSize) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
