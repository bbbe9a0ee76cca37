#include "media/CJpegImageDetector.h"

#include "nettools/include/INetStream.h"

CJpegImageDetector::CJpegImageDetector(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    SetDlnaProfile("JPEG_LRG");
    AddSupportedMimeType("image/jpeg");
}

bool CJpegImageDetector::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    uint8_t start[4];
    uint32_t got = 0;
    if (!stream->Read(start, sizeof start, &got) || got < sizeof start || start[0] != 0xFF ||
        start[1] != 0xD8)
        return false;
    BeginResult(0, "image/jpeg", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_IMAGE);
    AddProperty("upnp:class", "object.item.imageItem.photo");
    return FinishDetection(stream);
}
