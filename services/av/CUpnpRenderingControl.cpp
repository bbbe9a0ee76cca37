/*
 * Supplies the fixed data that turns the generic AV service object into RenderingControl:1, and
 * the factory that creates it. The rows pair each index of the host interface with the action name
 * expected in a SOAP request, and kTraits publishes the names with the service's other texts.
 */
#include "services/av/CUpnpRenderingControl.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
// Rows must stay in the order of the interface's enum. A new action needs its enum value and its
// row at the same position, as the handler sees only the index and the name.
constexpr UpnpAVActionRow kActionRows[] = {
    {UPNP_RCS_LIST_PRESETS, "ListPresets"},
    {UPNP_RCS_SELECT_PRESET, "SelectPreset"},
    {UPNP_RCS_GET_BRIGHTNESS, "GetBrightness"},
    {UPNP_RCS_SET_BRIGHTNESS, "SetBrightness"},
    {UPNP_RCS_GET_CONTRAST, "GetContrast"},
    {UPNP_RCS_SET_CONTRAST, "SetContrast"},
    {UPNP_RCS_GET_SHARPNESS, "GetSharpness"},
    {UPNP_RCS_SET_SHARPNESS, "SetSharpness"},
    {UPNP_RCS_GET_RED_VIDEO_GAIN, "GetRedVideoGain"},
    {UPNP_RCS_SET_RED_VIDEO_GAIN, "SetRedVideoGain"},
    {UPNP_RCS_GET_GREEN_VIDEO_GAIN, "GetGreenVideoGain"},
    {UPNP_RCS_SET_GREEN_VIDEO_GAIN, "SetGreenVideoGain"},
    {UPNP_RCS_GET_BLUE_VIDEO_GAIN, "GetBlueVideoGain"},
    {UPNP_RCS_SET_BLUE_VIDEO_GAIN, "SetBlueVideoGain"},
    {UPNP_RCS_GET_RED_VIDEO_BLACK_LEVEL, "GetRedVideoBlackLevel"},
    {UPNP_RCS_SET_RED_VIDEO_BLACK_LEVEL, "SetRedVideoBlackLevel"},
    {UPNP_RCS_GET_GREEN_VIDEO_BLACK_LEVEL, "GetGreenVideoBlackLevel"},
    {UPNP_RCS_SET_GREEN_VIDEO_BLACK_LEVEL, "SetGreenVideoBlackLevel"},
    {UPNP_RCS_GET_BLUE_VIDEO_BLACK_LEVEL, "GetBlueVideoBlackLevel"},
    {UPNP_RCS_SET_BLUE_VIDEO_BLACK_LEVEL, "SetBlueVideoBlackLevel"},
    {UPNP_RCS_GET_COLOR_TEMPERATURE, "GetColorTemperature"},
    {UPNP_RCS_SET_COLOR_TEMPERATURE, "SetColorTemperature"},
    {UPNP_RCS_GET_HORIZONTAL_KEYSTONE, "GetHorizontalKeystone"},
    {UPNP_RCS_SET_HORIZONTAL_KEYSTONE, "SetHorizontalKeystone"},
    {UPNP_RCS_GET_VERTICAL_KEYSTONE, "GetVerticalKeystone"},
    {UPNP_RCS_SET_VERTICAL_KEYSTONE, "SetVerticalKeystone"},
    {UPNP_RCS_GET_MUTE, "GetMute"},
    {UPNP_RCS_SET_MUTE, "SetMute"},
    {UPNP_RCS_GET_VOLUME, "GetVolume"},
    {UPNP_RCS_SET_VOLUME, "SetVolume"},
    {UPNP_RCS_GET_VOLUME_DB, "GetVolumeDB"},
    {UPNP_RCS_SET_VOLUME_DB, "SetVolumeDB"},
    {UPNP_RCS_GET_VOLUME_DB_RANGE, "GetVolumeDBRange"},
    {UPNP_RCS_GET_LOUDNESS, "GetLoudness"},
    {UPNP_RCS_SET_LOUDNESS, "SetLoudness"},
};
// Fails the build when a row is out of order or the number of rows differs from the count, since
// lookup returns a position and never reads the row's own index.
static_assert(RowsFollowIndexes(kActionRows, UPNP_RCS_ACTION_COUNT), "one row per action index, in index order");
constexpr std::array<const char*, UPNP_RCS_ACTION_COUNT> kActions = ActionNames(kActionRows);
// GetErrorDescription subtracts 701 to find a text, so "InvalidName" is 701 and
// "InvalidInstanceID" 702; other codes fall through to the shared texts.
const char* const kErrors[] = {"InvalidName", "InvalidInstanceID"};
}  // namespace

// The traits keep pointers into kActions and kErrors; both have static storage, so the pointers
// stay valid for the life of the program.
const UpnpAVServiceTraits CUpnpRenderingControl::kTraits = {
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "urn:upnp-org:serviceId:RenderingControl",
    "urn:schemas-upnp-org:metadata-1-0/RCS/",
    kActions.data(),
    kActions.size(),
    kErrors,
    sizeof kErrors / sizeof kErrors[0],
};

IUpnpRenderingControl* GetUpnpRenderingControlService(UpnpGetApiFunc getApi, IUpnpDevice* device) {
    return CreateServiceFace<CUpnpRenderingControl>(getApi, device);
}
