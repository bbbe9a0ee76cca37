#pragma once
// The RenderingControl service of a media renderer, built like AVTransport: the host's
// handler gets each action and answers it, and publishes volume, mute and the like as
// LastChange events.
#include <cstdint>

#include "IUpnpAVService.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// The action index OnAction receives from RenderingControl (UPNP_AV_ACTION_UNKNOWN for
// any other name).
enum : uint32_t {
    UPNP_RCS_LIST_PRESETS = 0,
    UPNP_RCS_SELECT_PRESET = 1,
    UPNP_RCS_GET_BRIGHTNESS = 2,
    UPNP_RCS_SET_BRIGHTNESS = 3,
    UPNP_RCS_GET_CONTRAST = 4,
    UPNP_RCS_SET_CONTRAST = 5,
    UPNP_RCS_GET_SHARPNESS = 6,
    UPNP_RCS_SET_SHARPNESS = 7,
    UPNP_RCS_GET_RED_VIDEO_GAIN = 8,
    UPNP_RCS_SET_RED_VIDEO_GAIN = 9,
    UPNP_RCS_GET_GREEN_VIDEO_GAIN = 10,
    UPNP_RCS_SET_GREEN_VIDEO_GAIN = 11,
    UPNP_RCS_GET_BLUE_VIDEO_GAIN = 12,
    UPNP_RCS_SET_BLUE_VIDEO_GAIN = 13,
    UPNP_RCS_GET_RED_VIDEO_BLACK_LEVEL = 14,
    UPNP_RCS_SET_RED_VIDEO_BLACK_LEVEL = 15,
    UPNP_RCS_GET_GREEN_VIDEO_BLACK_LEVEL = 16,
    UPNP_RCS_SET_GREEN_VIDEO_BLACK_LEVEL = 17,
    UPNP_RCS_GET_BLUE_VIDEO_BLACK_LEVEL = 18,
    UPNP_RCS_SET_BLUE_VIDEO_BLACK_LEVEL = 19,
    UPNP_RCS_GET_COLOR_TEMPERATURE = 20,
    UPNP_RCS_SET_COLOR_TEMPERATURE = 21,
    UPNP_RCS_GET_HORIZONTAL_KEYSTONE = 22,
    UPNP_RCS_SET_HORIZONTAL_KEYSTONE = 23,
    UPNP_RCS_GET_VERTICAL_KEYSTONE = 24,
    UPNP_RCS_SET_VERTICAL_KEYSTONE = 25,
    UPNP_RCS_GET_MUTE = 26,
    UPNP_RCS_SET_MUTE = 27,
    UPNP_RCS_GET_VOLUME = 28,
    UPNP_RCS_SET_VOLUME = 29,
    UPNP_RCS_GET_VOLUME_DB = 30,
    UPNP_RCS_SET_VOLUME_DB = 31,
    UPNP_RCS_GET_VOLUME_DB_RANGE = 32,
    UPNP_RCS_GET_LOUDNESS = 33,
    UPNP_RCS_SET_LOUDNESS = 34,
    UPNP_RCS_ACTION_COUNT = 35,
};

class IUpnpRenderingControl : public IUpnpAVService {};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped service of the device with a count of 1, or NULL.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpRenderingControl* GetUpnpRenderingControlService(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device);
