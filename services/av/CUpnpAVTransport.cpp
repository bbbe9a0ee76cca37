/*
 * Supplies the fixed data that turns the generic AV service object into AVTransport:1, and the
 * factory that creates it. Action rows are checked at compile time and reduced to a plain name
 * array, which kTraits publishes together with the type, id, namespace and error texts.
 */
#include "services/av/CUpnpAVTransport.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
constexpr UpnpAVActionRow kActionRows[] = {
    {UPNP_AVT_SET_AV_TRANSPORT_URI, "SetAVTransportURI"},
    {UPNP_AVT_SET_NEXT_AV_TRANSPORT_URI, "SetNextAVTransportURI"},
    {UPNP_AVT_GET_MEDIA_INFO, "GetMediaInfo"},
    {UPNP_AVT_GET_TRANSPORT_INFO, "GetTransportInfo"},
    {UPNP_AVT_GET_POSITION_INFO, "GetPositionInfo"},
    {UPNP_AVT_GET_DEVICE_CAPABILITIES, "GetDeviceCapabilities"},
    {UPNP_AVT_GET_TRANSPORT_SETTINGS, "GetTransportSettings"},
    {UPNP_AVT_STOP, "Stop"},
    {UPNP_AVT_PLAY, "Play"},
    {UPNP_AVT_PAUSE, "Pause"},
    {UPNP_AVT_RECORD, "Record"},
    {UPNP_AVT_SEEK, "Seek"},
    {UPNP_AVT_NEXT, "Next"},
    {UPNP_AVT_PREVIOUS, "Previous"},
    {UPNP_AVT_SET_PLAY_MODE, "SetPlayMode"},
    {UPNP_AVT_SET_RECORD_QUALITY_MODE, "SetRecordQualityMode"},
    {UPNP_AVT_GET_CURRENT_TRANSPORT_ACTIONS, "GetCurrentTransportActions"},
};
// A SOAP action's index is its position in kActions, so a misplaced or forgotten row would hand
// the handler the wrong action; this stops the build instead.
static_assert(RowsFollowIndexes(kActionRows, UPNP_AVT_ACTION_COUNT), "one row per action index, in index order");
constexpr std::array<const char*, UPNP_AVT_ACTION_COUNT> kActions = ActionNames(kActionRows);
// Position plus 701 is the error code: "Transitionnotavailable" is 701, "SeekNotSupported" 710 and
// "InvalidInstanceID" 718. Inserting a text shifts the codes of those after it.
const char* const kErrors[] = {
    "Transitionnotavailable", "NoContents", "ReadError", "FormatNotSupportedForPlayback",
    "TransportIsLocked", "WriteError", "MediaWriteProtected", "FormatNotSupportedForRecording",
    "MediaIsFull", "SeekNotSupported", "IllegalSeekTarget", "PlayModeNotSupported",
    "RecordQualityNotSupported", "IllegalMimeType", "ContentBusy", "ResourceNotFound",
    "PlaySpeedNotSupported", "InvalidInstanceID",
};
}  // namespace

const UpnpAVServiceTraits CUpnpAVTransport::kTraits = {
    "urn:schemas-upnp-org:service:AVTransport:1",
    "urn:upnp-org:serviceId:AVTransport",
    "urn:schemas-upnp-org:metadata-1-0/AVT/",
    kActions.data(),
    kActions.size(),
    kErrors,
    sizeof kErrors / sizeof kErrors[0],
};

IUpnpAVTransport* GetUpnpAVTransportService(UpnpGetApiFunc getApi, IUpnpDevice* device) {
    return CreateServiceFace<CUpnpAVTransport>(getApi, device);
}
