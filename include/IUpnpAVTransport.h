#pragma once
// The AVTransport service of a media renderer: the host's handler plays; the stack checks
// and delivers the actions, and the host publishes its transport state as LastChange
// events.
#include <cstdint>

#include "IUpnpAVService.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// The action index OnAction receives from AVTransport (UPNP_AV_ACTION_UNKNOWN for any
// other name).
enum : uint32_t {
    UPNP_AVT_SET_AV_TRANSPORT_URI = 0,
    UPNP_AVT_SET_NEXT_AV_TRANSPORT_URI = 1,
    UPNP_AVT_GET_MEDIA_INFO = 2,
    UPNP_AVT_GET_TRANSPORT_INFO = 3,
    UPNP_AVT_GET_POSITION_INFO = 4,
    UPNP_AVT_GET_DEVICE_CAPABILITIES = 5,
    UPNP_AVT_GET_TRANSPORT_SETTINGS = 6,
    UPNP_AVT_STOP = 7,
    UPNP_AVT_PLAY = 8,
    UPNP_AVT_PAUSE = 9,
    UPNP_AVT_RECORD = 10,
    UPNP_AVT_SEEK = 11,
    UPNP_AVT_NEXT = 12,
    UPNP_AVT_PREVIOUS = 13,
    UPNP_AVT_SET_PLAY_MODE = 14,
    UPNP_AVT_SET_RECORD_QUALITY_MODE = 15,
    UPNP_AVT_GET_CURRENT_TRANSPORT_ACTIONS = 16,
    UPNP_AVT_ACTION_COUNT = 17,
};

class IUpnpAVTransport : public IUpnpAVService {};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped service of the device with a count of 1, or NULL.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpAVTransport* GetUpnpAVTransportService(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device);
