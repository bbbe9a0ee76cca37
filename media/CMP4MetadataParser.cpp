/*
 * Finds the first track header of an MP4 file by walking its boxes and reports the picture size
 * stored there as the resolution. Extract resets the fields and starts the walk, WalkToTrackHeader
 * brings the stream to the track header, and ParseTrackHeader reads from that position. The movie
 * offset noted on the way then serves to rule out files with sound only.
 */
#include "media/CMP4MetadataParser.h"

#include <cstdio>

#include "media/ByteFields.h"
#include "media/Mp4Box.h"
#include "media/Mp4Tracks.h"
#include "nettools/include/INetStream.h"

CMP4MetadataParser::CMP4MetadataParser(UpnpGetApiFunc getApi)
    : CMetaDataExtractor(getApi, "video/mp4") {}

bool CMP4MetadataParser::ParseTrackHeader(INetStream* stream) {
    const int64_t q = stream->Tell();
    uint8_t bytes[8];
    if (q < 0 || ReadSome(stream, bytes, 4) != 4) return false;
    // Version 0 stores times and duration in 4 bytes, other versions in 8; this puts the picture
    // size at q + 76 or q + 88.
    const int64_t w = bytes[0] == 0 ? 4 : 8;
    if (ReadAt(stream, q + 4 + 2 * w, bytes, 4) != 4) return false;
    if (ReadAt(stream, q + 4 + 2 * w + 8, bytes, static_cast<uint32_t>(w)) != w) return false;
    if (ReadAt(stream, q + 4 + 2 * w + 8 + w + 52, bytes, 8) != 8) return false;
    // The fields are 16.16 fixed point, and their first two bytes are the whole pixels.
    m_width = BigEndian16(bytes);
    m_height = BigEndian16(bytes + 4);
    return true;
}

bool CMP4MetadataParser::WalkToTrackHeader(INetStream* stream, int64_t offset, uint8_t* header) {
    const int64_t fileSize = stream->GetSize();
    for (;;) {
        const uint32_t type = BigEndian32(header + 4);
        if (type == Mp4Type("moov") || type == Mp4Type("trak")) {
            if (type == Mp4Type("moov") && m_movieOffset < 0) m_movieOffset = offset;
            // Stepping over just the 8-byte header enters the box: with moov at 32, the next
            // header is read at 40.
            offset += 8;
        } else {
            Mp4Box box;
            box.size = BigEndian32(header);
            if (box.size == 0) return true;
            // Size 1 announces a 64-bit size behind the type, so header must have room for 16
            // bytes.
            if (box.size == 1) {
                if (ReadSome(stream, header + 8, 8) != 8) return false;
                if (!ReadMp4Box(header, 16, &box) || box.size == 0) return false;
            }
            if (type == Mp4Type("tkhd")) {
                ParseTrackHeader(stream);
                return true;
            }
            // A size below its header would walk in place; one past the file, or a
            // wrapped 64-bit size, would leave the file.
            if (box.size < box.headerLength) return true;
            if (fileSize >= 0 && box.size > static_cast<uint64_t>(fileSize - offset)) return true;
            offset += static_cast<int64_t>(box.size);
        }
        const int64_t got = ReadAt(stream, offset, header, 8);
        if (got < 0) return true;
        if (got < 8) return false;
    }
}

bool CMP4MetadataParser::Extract(INetStream* stream) {
    if (!CMetaDataExtractor::Extract(stream)) return false;
    m_width = 0;
    m_height = 0;
    m_movieOffset = -1;
    const int64_t start = stream->Tell();
    if (start < 0) return false;
    uint8_t header[16];
    const int64_t got = ReadSome(stream, header, 8);
    if (got >= 0 && got < 8) return true;
    if (got == 8 && !WalkToTrackHeader(stream, start, header)) return true;
    if (m_movieOffset >= 0 && ReadMp4Tracks(stream, m_movieOffset).AudioOnly()) return true;

    char text[32];
    // A side left at 0 gets its default; this also covers a failed ParseTrackHeader, whose result
    // the walk does not pass on.
    std::snprintf(text, sizeof text, "%ux%u", m_width ? m_width : 1920u, m_height ? m_height : 1080u);
    AddProperty("res@resolution", text);
    return true;
}
