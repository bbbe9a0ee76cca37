#pragma once
// Advanced Systems Format files (WMV, WMA, ASF): the whole Header Object is read; a
// video stream makes the file WMV video, otherwise it is WMA audio.
#include <cstdint>

#include "media/CAsfHeaderReader.h"
#include "media/CMediaDetector.h"

class CAsfContainerParser : public CMediaDetector {
public:
    explicit CAsfContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

private:
    CAsfHeaderReader m_header;
};
