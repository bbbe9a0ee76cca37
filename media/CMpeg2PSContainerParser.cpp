#include "media/CMpeg2PSContainerParser.h"

#include "media/ByteFields.h"
#include "media/PesTimestamp.h"

namespace {
constexpr uint8_t kPackHeader = 0xBA;
constexpr uint8_t kEndCode = 0xB9;  // the lowest start code of a program stream
constexpr uint8_t kFirstStream = 0xBC;
// A packet is taken only with this much after it in the window.
constexpr size_t kPacketMargin = 24;
}  // namespace

CMpeg2PSContainerParser::CMpeg2PSContainerParser(UpnpGetApiFunc getApi)
    : CMpeg2ContainerParser(getApi, kWindowSize, 1) {
    SetDlnaProfile("MPEG_PS_NTSC");
    AddSupportedMimeType("video/MP2P");
    AddSupportedMimeType("video/mpeg");
}

void CMpeg2PSContainerParser::StartFile() {
    m_mpeg1Mode = 0;
    m_packSeen = false;
}

CMpeg2PSContainerParser::StartCode CMpeg2PSContainerParser::FindStartCode(const uint8_t* bytes,
                                                                          size_t remaining) {
    StartCode code;
    for (size_t i = 0; i + 4 <= remaining;) {
        const uint8_t id = bytes[i + 3];
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || id < kEndCode) {
            ++i;
            continue;
        }
        if (!code.found) {
            code.found = true;
            code.packetStart = i;
        }
        if (id >= kFirstStream) {
            code.hasPes = true;
            code.pesDistance = i - code.packetStart;
            break;
        }
        if (id == kPackHeader) {
            code.pack = true;
            if (i + 4 < remaining && (bytes[i + 4] >> 4) == 0x2) code.mpeg1 = true;
        }
        // Pack headers, system headers and end codes are passed over.
        i += 4;
    }
    return code;
}

size_t CMpeg2PSContainerParser::ParseWindow(const uint8_t* bytes, size_t length, bool last) {
    size_t at = 0;
    while (length - at >= 8) {
        const StartCode code = FindStartCode(bytes + at, length - at);
        if (code.mpeg1) m_mpeg1Mode = 1;
        if (code.pack) m_packSeen = true;
        if (!code.found) {
            // Nothing but the last bytes could still begin a start code.
            return length - 3;
        }
        const size_t start = at + code.packetStart;
        if (!m_packSeen && !HasFirstTimestamp()) {
            at = start + 4;
            continue;
        }
        const size_t pes = start + code.pesDistance;
        if (!code.hasPes || length - pes < 6) return start;
        const size_t packetLength = code.pesDistance + 6 + BigEndian16(bytes + pes + 4);
        const size_t available = length - start;
        // The last window of the file needs no margin after its last packet.
        if (available < packetLength + (last ? 0 : kPacketMargin)) {
            // A packet that no window can hold is passed over.
            if (start == 0 && packetLength + kPacketMargin > WindowSize()) {
                at = 4;
                OnResync();
                continue;
            }
            return start;
        }
        if (start > at) OnResync();
        uint8_t streamId = 0;
        int64_t pts = -1;
        ReadProgramStreamTimestamp(bytes + start, static_cast<int32_t>(packetLength),
                                   static_cast<int32_t>(code.pesDistance), &streamId, &pts,
                                   &m_mpeg1Mode, nullptr);
        at = start + packetLength;
        if (OnPacket(streamId, pts)) return at;
    }
    return at;
}
