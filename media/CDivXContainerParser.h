#pragma once
// AVI files (RIFF form AVI, DivX and every other codec): the duration from the frame
// count and frame period of the main AVI header.
#include <cstdint>

#include "media/CMediaDetector.h"

class CDivXContainerParser : public CMediaDetector {
public:
    static constexpr uint32_t kScanSize = 0xFFFF;
    static constexpr uint32_t kMinimumSize = 92;

    explicit CDivXContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

private:
    // Offset of the avih code within bytes, or -1.
    static int64_t FindMainHeader(const uint8_t* bytes, int64_t length);
};
