/*
 * Walks a window of transport stream bytes packet by packet, taking the packet size from the
 * spacing of sync bytes and accepting a packet when the sync byte of the next one confirms that
 * size. ParseWindow drives this: DetectPacketSize proposes a size and a start, and TakePacket
 * reads the timestamp and the program tables of an accepted packet. The size, the map PID and the
 * video type stay in members between windows, so StartFile must reset them for a new file. A
 * program map is recognised only after an association table has given its PID.
 */
#include "media/CMpeg2TSContainerParser.h"

#include <algorithm>
#include <cstring>

#include "media/ByteFields.h"
#include "media/PesTimestamp.h"

namespace {
constexpr uint8_t kSync = 0x47;
constexpr size_t kTsPacket = 188;
// Room for a packet of the largest size and the sync byte of the packet after it.
constexpr size_t kPacketWithNextSync = 222;
constexpr uint32_t kMpeg2Video = 0x02;

bool IsVideoStreamType(uint32_t type) {
    switch (type) {
        case 0x01: case 0x02: case 0x10: case 0x1B: case 0x20: case 0x24: case 0x42: case 0xD1:
        case 0xEA:
            return true;
        default:
            return false;
    }
}
}  // namespace

CMpeg2TSContainerParser::CMpeg2TSContainerParser(UpnpGetApiFunc getApi)
    : CMpeg2ContainerParser(getApi, kWindowSize, 5) {
    AddSupportedMimeType("video/mpeg");
    AddSupportedMimeType("video/MP2T");
}

size_t CMpeg2TSContainerParser::FindSyncByte(const uint8_t* bytes, size_t remaining, size_t from) {
    // Without this test remaining - from could wrap round to a huge length.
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
    // The second attempt measures from the sync byte that ended the first, so a stray 0x47 ahead
    // of the real one does not hide the size.
    for (int attempt = 0; attempt < 2 && remaining - from > kTsPacket; ++attempt) {
        // Starting 188 bytes on leaves out any 0x47 inside the packet itself.
        const size_t next = FindSyncByte(bytes, remaining, from + kTsPacket);
        if (next == kNoSync) break;
        const size_t distance = next - from;
        if (IsPacketSize(distance)) {
            probe.size = static_cast<uint32_t>(distance);
            // Extra bytes in front of the sync byte: the packet starts before it.
            const bool leading = (from == 4 && distance == 192) || (from == 16 && distance == 204);
            // Sync bytes at 4 and 196 give distance 192 and a packet that starts at 0.
            probe.start = leading ? 0 : from;
            return probe;
        }
        from = next;
    }
    // For non-empty input skip is at least 1, even when the first byte is a sync byte, so the loop
    // in ParseWindow moves forward.
    if (s0 > 0) {
        probe.skip = s0;
    } else {
        const size_t next = FindSyncByte(bytes, remaining, 1);
        probe.skip = next == kNoSync ? remaining : next;
    }
    return probe;
}

void CMpeg2TSContainerParser::StartFile() {
    m_packetSize = 0;
    // kNoPid lies above every 13-bit PID, so no packet can pass for the program map yet.
    m_pmtPid = kNoPid;
    m_videoType = 0;
    SetDlnaProfile(nullptr);
}

void CMpeg2TSContainerParser::ReadProgramTables(const uint8_t* packet, uint32_t* pmtPid,
                                                uint32_t* videoType) {
    // A section that starts in this packet: after the header, the adaptation field and
    // the pointer field. Entries are read only inside both the section and the packet.
    if (packet[0] != kSync || !(packet[1] & 0x40)) return;
    const uint32_t pid = (packet[1] & 0x1Fu) << 8 | packet[2];
    const uint32_t control = packet[3] >> 4 & 3;
    if (control == 0 || control == 2) return;
    size_t at = 4;
    // The adaptation field's length byte does not count itself, hence the extra 1.
    if (control == 3) at += 1 + size_t{packet[4]};
    if (at >= kTsPacket) return;
    at += 1 + size_t{packet[at]};
    if (at + 8 > kTsPacket) return;
    const uint8_t* section = packet + at;
    const uint32_t table = section[0];
    // The section length counts from after its own field and includes the CRC.
    const size_t end = std::min<size_t>(at + 3 + (BigEndian16(section + 1) & 0x0FFFu), kTsPacket);
    if (end < at + 12) return;
    // Leaves out the four CRC bytes. A section at 5 with length 13 ends at 21, so entries stop at
    // 17 and a single program entry at 13 just fits.
    const size_t entriesEnd = end - 4;
    if (table == 0x00 && pid == 0 && pmtPid) {
        for (size_t entry = at + 8; entry + 4 <= entriesEnd; entry += 4) {
            if (BigEndian16(packet + entry) == 0) continue;  // the network PID
            *pmtPid = BigEndian16(packet + entry + 2) & 0x1FFFu;
            return;
        }
    } else if (table == 0x02 && pmtPid && pid == *pmtPid && videoType) {
        // Stream entries begin after the program's own descriptors, whose length is in the low 12
        // bits.
        size_t entry = at + 12 + (BigEndian16(section + 10) & 0x0FFFu);
        *videoType = 0;
        while (entry + 5 <= entriesEnd) {
            const uint32_t type = packet[entry];
            if (IsVideoStreamType(type)) {
                *videoType = type;
                return;
            }
            entry += 5 + (BigEndian16(packet + entry + 3) & 0x0FFFu);
        }
    }
}

bool CMpeg2TSContainerParser::TakePacket(const uint8_t* bytes) {
    uint32_t pid = 0;
    int64_t pts = -1;
    // Extra bytes count as leading ones: in a 192-byte packet the sync byte is at 4.
    const uint8_t* packet = bytes + m_packetSize - kTsPacket;
    ReadTransportPacketTimestamp(packet, kTsPacket, &pid, &pts, nullptr, nullptr, nullptr);
    ReadProgramTables(packet, &m_pmtPid, &m_videoType);
    // Set before OnPacket, because a true result there ends ParseWindow at once.
    SetDlnaProfile(m_videoType == kMpeg2Video ? "MPEG_TS_HD_EU_ISO" : nullptr);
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
            // For size 192 this is offset 196, for 204 it is 220; both lie within the 222 bytes
            // required above.
            if (bytes[at + 2 * n - kTsPacket] == kSync) {
                probed = false;
                if (TakePacket(bytes + at)) return at + n;
                at += n;
                continue;
            }
            // Here the sync byte comes first and the extra bytes follow. With size 192 and sync
            // bytes at 0 and 192, moving on by 188 puts the next sync byte at offset 4, where the
            // other tests expect it.
            if (n > kTsPacket && bytes[at] == kSync && bytes[at + n - kTsPacket] != kSync) {
                at += kTsPacket;
                OnResync();
                continue;
            }
            // Probing again at the same offset would give the same answer for ever, so one byte is
            // passed over first.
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
