#include "services/av/CUpnpAVTransport.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
const char* const kActions[] = {
    "SetAVTransportURI", "SetNextAVTransportURI", "GetMediaInfo", "GetTransportInfo", "GetPositionInfo",
    "GetDeviceCapabilities", "GetTransportSettings", "Stop", "Play", "Pause", "Record", "Seek", "Next",
    "Previous", "SetPlayMode", "SetRecordQualityMode", "GetCurrentTransportActions",
};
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
    kActions,
    sizeof kActions / sizeof kActions[0],
    kErrors,
    sizeof kErrors / sizeof kErrors[0],
};

IUpnpAVTransport* GetUpnpAVTransportService(UpnpGetApiFunc getApi, IUpnpDevice* device) {
    return CreateServiceFace<CUpnpAVTransport>(getApi, device);
}
