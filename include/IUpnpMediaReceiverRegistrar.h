#pragma once
// The media receiver registrar (X_MS_MediaReceiverRegistrar:1) of a MediaServer: it
// authorises and validates every media receiver that asks. It has no operations beyond
// those of a service.
#include "IUpnpDevice.h"
#include "IUpnpService.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpMediaReceiverRegistrar : public IUpnpService {};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped registrar of the device in getApi's memory (the runtime's when the
// callback is NULL or lacks "malloc" or "free"); NULL without memory.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpMediaReceiverRegistrar* GetUpnpMediaReceiverRegistrarService(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device);
