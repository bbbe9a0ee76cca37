#include "services/av/CUpnpRenderingControl.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
const char* const kActions[] = {
    "ListPresets", "SelectPreset", "GetBrightness", "SetBrightness", "GetContrast", "SetContrast",
    "GetSharpness", "SetSharpness", "GetRedVideoGain", "SetRedVideoGain", "GetGreenVideoGain",
    "SetGreenVideoGain", "GetBlueVideoGain", "SetBlueVideoGain", "GetRedVideoBlackLevel",
    "SetRedVideoBlackLevel", "GetGreenVideoBlackLevel", "SetGreenVideoBlackLevel", "GetBlueVideoBlackLevel",
    "SetBlueVideoBlackLevel", "GetColorTemperature", "SetColorTemperature", "GetHorizontalKeystone",
    "SetHorizontalKeystone", "GetVerticalKeystone", "SetVerticalKeystone", "GetMute", "SetMute",
    "GetVolume", "SetVolume", "GetVolumeDB", "SetVolumeDB", "GetVolumeDBRange", "GetLoudness",
    "SetLoudness",
};
const char* const kErrors[] = {"InvalidName", "InvalidInstanceID"};
}  // namespace

const UpnpAVServiceTraits CUpnpRenderingControl::kTraits = {
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "urn:upnp-org:serviceId:RenderingControl",
    "urn:schemas-upnp-org:metadata-1-0/RCS/",
    kActions,
    sizeof kActions / sizeof kActions[0],
    kErrors,
    sizeof kErrors / sizeof kErrors[0],
};

IUpnpRenderingControl* GetUpnpRenderingControlService(UpnpGetApiFunc getApi, IUpnpDevice* device) {
    return CreateServiceFace<CUpnpRenderingControl>(getApi, device);
}
