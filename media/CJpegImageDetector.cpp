/*
 * Accepts a stream that begins with the JPEG start marker, lets the base class run the metadata
 * extractor, and then picks a DLNA profile from the resolution that run left behind.
 */
#include "media/CJpegImageDetector.h"

#include <cstdio>

#include "nettools/include/INetStream.h"

CJpegImageDetector::CJpegImageDetector(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    AddSupportedMimeType("image/jpeg");
}

const char* CJpegImageDetector::ProfileForSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return nullptr;
    // Both sides must fit and are not swapped: 480x640 is too high for JPEG_SM and becomes
    // JPEG_MED.
    if (width <= 640 && height <= 480) return "JPEG_SM";
    if (width <= 1024 && height <= 768) return "JPEG_MED";
    if (width <= 4096 && height <= 4096) return "JPEG_LRG";
    return nullptr;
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
    // Clears the profile of the previous file, which the first protocolInfo would otherwise carry.
    SetDlnaProfile(nullptr);
    FinishDetection(stream);
    // The size is known only once the extractor has read the frame header; the
    // protocolInfo then names the profile in its place.
    unsigned width = 0;
    unsigned height = 0;
    const char* size = GetPropertyValue("res@resolution");
    char end = 0;
    // The %c catches trailing text: 640x480 converts two fields, 640x480p three and is refused.
    if (size && std::sscanf(size, "%ux%u%c", &width, &height, &end) == 2) {
        SetDlnaProfile(ProfileForSize(width, height));
        if (GetDlnaProfile()) AddProtocolInfo();
    }
    return true;
}
