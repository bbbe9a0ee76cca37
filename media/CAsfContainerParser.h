#pragma once
// Advanced Systems Format files (WMV, WMA, ASF): the whole Header Object is read; a
// video stream makes the file WMV video, otherwise it is WMA audio, whose DLNA profile
// follows its first audio stream's format.
#include <cstdint>

#include "media/CAsfHeaderReader.h"
#include "media/CMediaDetector.h"

class CAsfContainerParser : public CMediaDetector {
public:
    explicit CAsfContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

    // WMABASE or WMAFULL for WMA (versions 1 and 2) within their limits, else NULL.
    static const char* AudioProfile(const CAsfHeaderReader::AudioFormat& format);

private:
    CAsfHeaderReader m_header;
};
