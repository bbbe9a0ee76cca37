#pragma once
// MPEG-1 and MPEG-2 program streams: pack headers and PES packets.
#include <cstddef>
#include <cstdint>

#include "media/CMpeg2ContainerParser.h"

class CMpeg2PSContainerParser : public CMpeg2ContainerParser {
public:
    static constexpr uint32_t kWindowSize = 133120;

    explicit CMpeg2PSContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override { return DetectStream(stream); }

    struct StartCode {
        bool found = false;      // a start code above 0xB8
        size_t packetStart = 0;  // the first such start code
        bool hasPes = false;     // a start code of 0xBC or above was met
        size_t pesDistance = 0;  // from the packet start to it
        bool mpeg1 = false;      // an MPEG-1 pack header was passed
        bool pack = false;       // a pack header was passed
    };
    static StartCode FindStartCode(const uint8_t* bytes, size_t remaining);

protected:
    void StartFile() override;
    size_t ParseWindow(const uint8_t* bytes, size_t length, bool last) override;

private:
    uint8_t m_mpeg1Mode = 0;
    bool m_packSeen = false;
};
