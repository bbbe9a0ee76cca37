#pragma once
// JPEG images, recognised by their start-of-image marker; photos with the profile
// "JPEG_LRG".
#include "media/CMediaDetector.h"

class CJpegImageDetector : public CMediaDetector {
public:
    explicit CJpegImageDetector(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;
};
