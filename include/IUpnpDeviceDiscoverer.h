#pragma once
// The listening half of SSDP: tracks the devices on the network from their announcements
// and search answers (fetching their descriptions), and hands other parties' searches to
// the local root devices that listen to it.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpDeviceDescriptor.h"
#include "IUpnpFlowConsumer.h"
#include "IUpnpLogger.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// GetDevice / GetDeviceCount lists.
enum : int32_t {
    UPNP_DEVICE_LIST_MEDIA = 0,  // MediaServers and MediaRenderers (any value but 1)
    UPNP_DEVICE_LIST_ALL = 1,
};

class IUpnpDeviceDiscoverer : public INetRefCounted {
public:
    // Sends an M-SEARCH with the given header line ("ST: ...\r\n", line end included)
    // from every interface; nothing while stopped. 0.
    virtual int32_t Search(const char* searchTargetLine) = 0;
    // Opens the port-1900 listeners and the per-interface send sockets (only those of
    // bindAddress when it is given), starts the receive thread and searches for
    // "ssdp:all". ttl 0 or above 255 means 4. 0 (also when already started), or -1.
    virtual int32_t Start(const char* bindAddress, uint32_t ttl) = 0;
    // Closes every socket and ends the thread; the device list stays.
    virtual void Stop() = 0;
    // 0, or -2 for NULL. Listeners are held without a reference and called on the
    // receive thread; a listener must not add or remove listeners from a callback.
    virtual int32_t AddListener(IUpnpFlowConsumer* listener) = 0;
    virtual int32_t RemoveListener(IUpnpFlowConsumer* listener) = 0;
    // The record at index of the list, or NULL. Records are deleted when their device
    // says byebye: hold LockDevices around GetDevice and every use of what it returned.
    virtual IUpnpDeviceDescriptor* GetDevice(uint32_t index, int32_t list) = 0;
    virtual uint32_t GetDeviceCount(int32_t list) = 0;
    // The logger is kept with a reference (NULL allowed); the discoverer writes no lines.
    virtual void SetLogger(IUpnpLogger* logger, void* context) = 0;

    // The device lock, recursive: while it is held no record is changed or deleted.
    // Records handed to listeners stay valid for the call without it. Do not add or
    // remove listeners or set the logger while holding it (the receive thread takes the
    // listener lock first).
    virtual void LockDevices() = 0;
    virtual void UnlockDevices() = 0;
    // How many received searches may wait for their delay at once (128 at first);
    // searches beyond it are dropped.
    virtual void SetPendingSearchLimit(uint32_t limit) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped discoverer in getApi's memory (the runtime's when the callback is NULL
// or lacks "malloc" or "free"); NULL without memory.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* GetUpnpDeviceDiscovererInterface(
    UpnpGetApiFunc getApi);
