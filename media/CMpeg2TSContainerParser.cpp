#include "media/CMpeg2TSContainerParser.h"

#include <cstring>

#include "media/PesTimestamp.h"

namespace {
constexpr uint8_t kSync = 0x47;
constexpr size_t kTsPacket = 188;
// Room for a packet of the largest size and the sync byte of the packet after it.
constexpr size_t kPacketWithNextSync = 222;
}  // namespace

CMpeg2TSContainerParser::CMpeg2TSContainerParser(UpnpGetApiFunc getApi)
    : CMpeg2ContainerParser(getApi, kWindowSize, 5) {
    SetDlnaProfile("MPEG_TS_HD_EU_ISO");
    AddSupportedMimeType("video/mpeg");
    AddSupportedMimeType("video/MP2T");
}

size_t CMpeg2TSContainerParser::FindSyncByte(const uint8_t* bytes, size_t remaining, size_t from) {
    if (from >= remaining) return kNoSync;
    const void* found = std::memchr(bytes + from, kSync, remaining - from);
    return found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) : kNoSync;
}

CMpeg2TSContainerParser::PacketProbe CMpeg2TSContainerParser::DetectPacketSize(const uint8_t* bytes,
                                                                               size_t remaining) {
    PacketProbe probe;
    const size_t s0 = FindSyncByte(bytes, remaining);
    if (s0 == kNoSync) {
        probe.skip = remaining;
        return probe;
    }
    // Each distance is measured only where a whole packet follows the sync byte.
    size_t from = s0;
    for (int attempt = 0; attempt < 2 && remaining - from > kTsPacket; ++attempt) {
        const size_t next = FindSyncByte(bytes, remaining, from + kTsPacket);
        if (next == kNoSync) break;
        const size_t distance = next - from;
        if (IsPacketSize(distance)) {
            probe.size = static_cast<uint32_t>(distance);
            // Extra bytes in front of the sync byte: the packet starts before it.
            const bool leading = (from == 4 && distance == 192) || (from == 16 && distance == 204);
            probe.start = leading ? 0 : from;
            return probe;
        }
        from = next;
    }
    if (s0 > 0) {
        probe.skip = s0;
    } else {
        const size_t next = FindSyncByte(bytes, remaining, 1);
        probe.skip = next == kNoSync ? remaining : next;
    }
    return probe;
}

bool CMpeg2TSContainerParser::TakePacket(const uint8_t* bytes) {
    uint32_t pid = 0;
    int64_t pts = -1;
    ReadTransportPacketTimestamp(bytes + m_packetSize - kTsPacket, kTsPacket, &pid, &pts, nullptr,
                                 nullptr, nullptr);
    return OnPacket(pid, pts);
}

size_t CMpeg2TSContainerParser::ParseWindow(const uint8_t* bytes, size_t length, bool last) {
    size_t at = 0;
    bool probed = false;
    for (;;) {
        const size_t left = length - at;
        const uint32_t n = m_packetSize;
        if (left < kPacketWithNextSync) {
            // The last bytes of the file have no next packet to confirm the size.
            if (last && n != 0 && left >= n && bytes[at + n - kTsPacket] == kSync) {
                if (TakePacket(bytes + at)) return at + n;
                at += n;
                continue;
            }
            return at;
        }
        if (n != 0) {
            if (bytes[at + 2 * n - kTsPacket] == kSync) {
                probed = false;
                if (TakePacket(bytes + at)) return at + n;
                at += n;
                continue;
            }
            if (n > kTsPacket && bytes[at] == kSync && bytes[at + n - kTsPacket] != kSync) {
                at += kTsPacket;
                OnResync();
                continue;
            }
            if (probed) {
                // The size just found does not hold here: move on.
                ++at;
                probed = false;
                OnResync();
                continue;
            }
        }
        const PacketProbe probe = DetectPacketSize(bytes + at, left);
        m_packetSize = probe.size;
        if (probe.size == 0) {
            at += probe.skip;
            OnResync();
            continue;
        }
        probed = true;
        if (probe.start > 0) {
            at += probe.start;
            OnResync();
        }
    }
}
