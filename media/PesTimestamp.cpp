/*
 * Reads timestamps bit by bit from PES headers, either directly or after unwrapping a
 * program-stream or transport-stream packet. Both wrappers find where the PES header starts and
 * hand the rest to ParsePesTimestamp, which picks the MPEG-1 or MPEG-2 layout. Outputs are stored
 * as soon as they are read, so a result of -1 does not mean that nothing was written. The only
 * state kept from packet to packet is the caller's mpeg1Mode.
 */
#include "media/PesTimestamp.h"

#include "media/CBitReader.h"

namespace {
// 3 + 15 + 15 bits with a marker bit after each part, read as pieces of 3, 8, 7, 8 and 7
// bits; 90 kHz ticks become 100-ns units. False when a marker bit is not 1.
bool ReadTimestamp(CBitReader& reader, int64_t* value) {
    uint64_t ticks = uint64_t{reader.ReadBits(3)} << 30;
    bool markers = reader.ReadBits(1) == 1;
    ticks |= uint64_t{reader.ReadBits(8)} << 22;
    ticks |= uint64_t{reader.ReadBits(7)} << 15;
    // The bit is read before markers is tested, so the reader advances even after an earlier
    // marker was wrong.
    markers = reader.ReadBits(1) == 1 && markers;
    ticks |= uint64_t{reader.ReadBits(8)} << 7;
    ticks |= reader.ReadBits(7);
    markers = reader.ReadBits(1) == 1 && markers;
    // Reading past the end is checked once here, before the value is stored; on false the caller's
    // value is unchanged.
    if (!markers || reader.Overrun()) return false;
    *value = static_cast<int64_t>(ticks * 3000 / 27);
    return true;
}

// The fields start at byte 6, after the start code, stream id and packet length. The PTS is stored
// before the DTS is tried, so a packet with a PTS alone still delivers it although the result is
// -1.
int32_t ParseMpeg2Header(const uint8_t* packet, int32_t length, int64_t* pts, int64_t* dts) {
    CBitReader reader;
    reader.Load(packet + 6, length - 6);
    if (reader.ReadBits(2) != 2) return -1;
    reader.SkipBits(6);
    const uint32_t flags = reader.ReadBits(2);
    reader.SkipBits(6);
    reader.SkipBits(8);  // header data length
    // Flags 2 means a PTS, 3 a PTS and a DTS, and the four bits before the PTS must repeat that
    // value. 0 and 1 announce no usable timestamp.
    if (flags < 2 || reader.ReadBits(4) != flags) return -1;
    int64_t value = 0;
    if (!ReadTimestamp(reader, &value)) return -1;
    if (pts) *pts = value;
    if (flags != 3 || reader.ReadBits(4) != 1 || !ReadTimestamp(reader, &value)) return -1;
    if (dts) *dts = value;
    return 0;
}

int32_t ParseMpeg1Header(const uint8_t* packet, int32_t length, int64_t* pts, int64_t* dts) {
    int32_t at = 6;
    while (at < length && packet[at] == 0xFF) ++at;                    // stuffing
    // The top bits 01 mark a two-byte field. It can push the position past the end, so the length
    // is tested again afterwards.
    if (at < length && (packet[at] >> 6) == 1) at += 2;               // STD buffer fields
    if (at >= length) return -1;
    CBitReader reader;
    reader.Load(packet + at, length - at);
    // The four bits ahead of the PTS tell what follows: 2 for a PTS alone, 3 for a PTS and then a
    // DTS.
    const uint32_t kind = reader.ReadBits(4);
    if (kind != 2 && kind != 3) return -1;
    int64_t value = 0;
    if (!ReadTimestamp(reader, &value)) return -1;
    if (pts) *pts = value;
    if (kind == 3) {
        reader.SkipBits(4);
        if (!ReadTimestamp(reader, &value)) return -1;
        if (dts) *dts = value;
    }
    return -1;
}
}  // namespace

int32_t ParsePesTimestamp(const uint8_t* packet, int32_t length, int64_t* pts, uint8_t* mpeg1Mode,
                          int64_t* dts) {
    // 14 bytes are 6 of packet start, 3 of MPEG-2 flags and length, and 5 of one timestamp. The
    // test also makes packet[6] readable and keeps the lengths passed on positive.
    if (!packet || length < 14) return -1;
    CBitReader reader;
    reader.Load(packet, length);
    if (reader.ReadBits(24) != 1) return -1;
    reader.SkipBits(8);   // stream id
    reader.SkipBits(16);  // packet length: the caller's length bounds the reading
    bool mpeg1 = false;
    // An MPEG-2 header has 10 as its top two bits here, so 0xFF can only be MPEG-1 stuffing. An
    // MPEG-1 packet without stuffing is recognised only through a mode set earlier; without the
    // pointer each packet is judged alone.
    if (packet[6] == 0xFF) {
        mpeg1 = true;
        if (mpeg1Mode && *mpeg1Mode == 0) *mpeg1Mode = 1;
    } else {
        mpeg1 = mpeg1Mode && *mpeg1Mode != 0;
    }
    return mpeg1 ? ParseMpeg1Header(packet, length, pts, dts)
                 : ParseMpeg2Header(packet, length, pts, dts);
}

int32_t ReadProgramStreamTimestamp(const uint8_t* buffer, int32_t bufferLength, int32_t offset,
                                   uint8_t* streamId, int64_t* pts, uint8_t* mpeg1Mode,
                                   int64_t* dts) {
    // Comparing with bufferLength - 4 avoids the overflow that offset + 4 could cause for a large
    // offset.
    if (!buffer || offset < 0 || bufferLength < 4 || offset > bufferLength - 4) return -1;
    CBitReader reader;
    reader.Load(buffer + offset, bufferLength - offset);
    reader.SkipBits(24);
    const uint8_t id = static_cast<uint8_t>(reader.ReadBits(8));
    switch (id) {
        case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
            return 0;
        default:
            break;
    }
    // Stored before the start code is checked, which happens in ParsePesTimestamp, so the id can
    // be set while the result is -1.
    if (streamId) *streamId = id;
    return ParsePesTimestamp(buffer + offset, bufferLength - offset, pts, mpeg1Mode, dts);
}

int32_t ReadTransportPacketTimestamp(const uint8_t* packet, int32_t length, uint32_t* pid,
                                     int64_t* pts, int64_t* pcr, int64_t* dts,
                                     uint8_t* discontinuity) {
    if (!packet || length < 4) return -1;
    CBitReader reader;
    reader.Load(packet, length);
    if (reader.ReadBits(8) != 0x47) return -1;
    reader.SkipBits(1);
    const uint32_t unitStart = reader.ReadBits(1);
    reader.SkipBits(1);
    const uint32_t packetId = reader.ReadBits(5) << 8 | reader.ReadBits(8);
    reader.SkipBits(2);
    const uint32_t fieldControl = reader.ReadBits(2);
    reader.SkipBits(4);

    uint32_t fieldLength = 0;
    uint32_t discontinuityFlag = 0;
    uint32_t pcrFlag = 0;
    uint64_t pcrBase = 0;
    uint32_t pcrExtension = 0;
    if (fieldControl == 2 || fieldControl == 3) {
        fieldLength = reader.ReadBits(8);
        discontinuityFlag = reader.ReadBits(1);
        reader.SkipBits(2);
        pcrFlag = reader.ReadBits(1);
        reader.SkipBits(4);
        if (pcrFlag == 1) {
            // The base has 33 bits, one more than the 32 read first; the 9-bit extension below is
            // put together in the same way.
            pcrBase = uint64_t{reader.ReadBits(32)} << 1;
            pcrBase |= reader.ReadBits(1);
            reader.SkipBits(6);
            pcrExtension = reader.ReadBits(1) << 8;
            pcrExtension |= reader.ReadBits(8);
        }
    }
    const bool fieldRead = !reader.Overrun();
    if (pid) *pid = packetId;
    // The base counts at 90 kHz and the extension at 27 MHz, so base * 300 + extension is in 27
    // MHz ticks, and 10 / 27 turns those into 100-ns units. A base of 90000 gives 10000000, one
    // second. A field of length 0 holds no flags, so its PCR bit is ignored.
    if (pcr && fieldRead && fieldLength > 0 && pcrFlag == 1)
        *pcr = static_cast<int64_t>(((pcrBase * 300 + pcrExtension) * 10) / 27);
    if (discontinuity) *discontinuity = fieldRead && discontinuityFlag ? 1 : 0;

    int64_t payload = -1;
    if (unitStart == 1) {
        if (fieldControl == 1) payload = 4;
        else if (fieldControl == 3) payload = 5 + int64_t{fieldLength};
        else if (fieldControl == 0) payload = 5;
    }
    if ((!pts && !dts) || payload < 0 || payload >= length) return 0;
    return ParsePesTimestamp(packet + payload, static_cast<int32_t>(length - payload), pts,
                             nullptr, dts);
}
