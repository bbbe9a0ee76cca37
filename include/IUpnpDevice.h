#pragma once
// A root device: HTTP listeners on its port, SSDP presence on every usable interface,
// its services, and the answers to searches the device discoverer hands it.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpClientHandler.h"
#include "IUpnpDeviceDescriptor.h"
#include "IUpnpDeviceObserver.h"
#include "IUpnpFlowConsumer.h"
#include "IUpnpHostProvider.h"
#include "IUpnpLogger.h"
#include "IUpnpService.h"
#include "IUpnpServiceDescriptor.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// SetOption ids; every value is a uint32_t of size 4.
enum : uint32_t {
    UPNP_DEVICE_OPTION_IDLE_TIMEOUT = 0,     // seconds a silent connection stays (5)
    UPNP_DEVICE_OPTION_MAX_CONNECTIONS = 2,  // live connections; past it new ones are closed (256)
};

class IUpnpDevice : public IUpnpFlowConsumer, public INetRefCounted {
public:
    // Opens the listeners on port (0: any free port) and bindAddress (NULL, "" or
    // "0.0.0.0": every address, IPv6 as well when it can), one multicast send socket per
    // interface of a listener's family, and keeps the provider and the description path.
    // Drops every service added so far. Only while stopped.
    // 0, -7 (no provider or path), -2 (no listener or no multicast socket).
    virtual int32_t Init(uint16_t port, const char* bindAddress, int32_t ttl,
                         const char* descriptionPath, IUpnpHostProvider* provider) = 0;
    // Starts the device thread (accepts connections, sends ssdp:alive now and every 15
    // minutes). Services are started by the host afterwards. 0 (also when running), -1.
    virtual int32_t Start() = 0;
    // Stops every service, ends the thread, closes the listeners, sends ssdp:byebye, and
    // returns once every connection has ended. 0.
    virtual int32_t Stop() = 0;
    // Only while stopped (-6 otherwise); NULL is ignored (0). One reference is kept.
    virtual int32_t AddService(IUpnpService* service) = 0;
    // The device's own record: the device type as friendly name, the SERVER text as
    // manufacturer, the UDN, the kind and the run state.
    virtual IUpnpDeviceDescriptor* GetDescriptor() = 0;
    // In adding order, no reference taken; NULL past the end.
    virtual IUpnpService* GetService(uint32_t index) = 0;
    virtual uint32_t GetServiceCount() = 0;
    // ssdp:alive (Announce) or ssdp:byebye (Withdraw) for one service; a service calls
    // them as it starts and stops. 0; -6 while the device is stopped; -1 when nothing
    // could be sent.
    virtual int32_t AnnounceService(IUpnpServiceDescriptor* service) = 0;
    virtual int32_t WithdrawService(IUpnpServiceDescriptor* service) = 0;
    // Only while stopped (-6 otherwise). Kept without a reference.
    virtual int32_t SetObserver(IUpnpDeviceObserver* observer) = 0;
    virtual IUpnpDeviceObserver* GetObserver() = 0;
    // Live connections; GetClient AddRefs the one it returns (NULL past the end).
    virtual uint32_t GetClientCount() = 0;
    virtual IUpnpClientHandler* GetClient(uint32_t index) = 0;
    // Releases the old logger, keeps a reference to the new one (NULL: no logging).
    virtual void SetLogger(IUpnpLogger* logger, void* context) = 0;
    // One of UPNP_DEVICE_OPTION_*: 0; -3 for another id; -7 for NULL or a size other than 4.
    virtual int32_t SetOption(uint32_t id, const void* value, uint32_t size) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
