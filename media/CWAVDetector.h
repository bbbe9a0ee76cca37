#pragma once
// RIFF WAVE audio: duration, bit rate, channels and sample rate from the canonical
// 44-byte header.
#include <cstdint>

#include "media/CMediaDetector.h"

class CWAVDetector : public CMediaDetector {
public:
    static constexpr uint32_t kHeaderSize = 44;

    explicit CWAVDetector(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

private:
    // Reads and tests the header (the file must hold more than it) and sets the duration.
    bool ReadHeader(INetStream* stream, uint8_t* header, int64_t* durationMs);
};
