#pragma once
// JPEG images, recognised by their start-of-image marker; photos whose DLNA profile
// follows the picture size the extractor read (JPEG_SM, JPEG_MED, JPEG_LRG), and none
// without a size or above 4096x4096.
#include <cstdint>

#include "media/CMediaDetector.h"

class CJpegImageDetector : public CMediaDetector {
public:
    explicit CJpegImageDetector(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

    // The profile of a picture of that size, or NULL.
    static const char* ProfileForSize(uint32_t width, uint32_t height);
};
