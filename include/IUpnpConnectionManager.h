#pragma once
// The ConnectionManager service: the protocol records the host registers, read by the
// device's HTTP dispatcher and the ContentDirectory as well.
#include <cstdint>

#include "IUpnpDevice.h"
#include "IUpnpService.h"
#include "UpnpProtocolInfo.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpConnectionManager : public IUpnpService {
public:
    // Keeps a deep copy and sends SourceProtocolInfo ("<protocol>:*:*:*") to every
    // subscriber. 0, -7 for NULL, -1 without protocol or memory (nothing is kept then).
    // Safe while connections read the records: a record never moves once added.
    virtual int32_t AddProtocolInfo(const UpnpProtocolInfo* info) = 0;
    // The service's own copy, valid as long as the service; NULL past the end.
    virtual const UpnpProtocolInfo* GetProtocolInfo(uint32_t index) = 0;
    virtual uint32_t GetProtocolInfoCount() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped ConnectionManager:1 of the device, without records, in getApi's memory
// (the runtime's when the callback is NULL or lacks "malloc" or "free"); NULL without
// memory. Add it to the device with AddService.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* GetUpnpConnectionManagerService(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device);
