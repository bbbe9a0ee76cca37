/*
 * Walks the boxes of a movie box and counts the tracks whose header is 0 by 0 and those whose
 * handler is sound. ReadMp4Tracks fixes the byte range of the movie, then nests ForEachBox: tracks
 * in the movie, header and media box in a track, handler in the media box. The inner levels set
 * two flags, which join the totals once the track has been walked. A header or handler that cannot
 * be read gives false, which speaks against audio only.
 */
#include "media/Mp4Tracks.h"

#include "media/ByteFields.h"
#include "media/Mp4Box.h"
#include "nettools/include/INetStream.h"

namespace {
// The boxes of one level from begin to end: calls visit (type, payload start, box end)
// for each and stops at the first box that does not fit.
template <class Visit>
void ForEachBox(Quorvan::Nevrasca::INetStream* stream, int64_t begin, int64_t end, Visit visit) {
    int64_t at = begin;
    uint8_t header[16];
    while (end - at >= 8) {
        const int64_t got = ReadAt(stream, at, header, sizeof header);
        Mp4Box box;
        if (got < 8 || !ReadMp4Box(header, got, &box)) return;
        const uint64_t size = box.size == 0 ? static_cast<uint64_t>(end - at) : box.size;
        // A box shorter than its own header would have its payload start past its end. With 100
        // bytes left, a size of 24 passes and the next box starts 24 bytes on, while a size of 101
        // ends the level.
        if (size < box.headerLength || size > static_cast<uint64_t>(end - at)) return;
        visit(box.type, at + box.headerLength, at + static_cast<int64_t>(size));
        at += static_cast<int64_t>(size);
    }
}

// 0 by 0 in a readable track header; the size fields follow the times, the track id,
// the duration and 52 bytes of layer, volume and matrix.
bool HasNoSize(Quorvan::Nevrasca::INetStream* stream, int64_t payload, int64_t end) {
    uint8_t version = 0;
    if (ReadAt(stream, payload, &version, 1) != 1) return false;
    const int64_t w = version == 0 ? 4 : 8;
    // Version 0 puts the two size fields at payload + 4 + 8 + 8 + 4 + 52 = payload + 76; other
    // versions, with 8-byte times and duration, at payload + 88.
    const int64_t sizeAt = payload + 4 + 2 * w + 8 + w + 52;
    uint8_t size[8];
    if (end - sizeAt < 8 || ReadAt(stream, sizeAt, size, sizeof size) != 8) return false;
    return BigEndian32(size) == 0 && BigEndian32(size + 4) == 0;
}

bool IsSoundHandler(Quorvan::Nevrasca::INetStream* stream, int64_t payload, int64_t end) {
    uint8_t handler[12];
    if (end - payload < 12 || ReadAt(stream, payload, handler, sizeof handler) != 12) return false;
    return BigEndian32(handler + 8) == Mp4Type("soun");
}
}  // namespace

Mp4Tracks ReadMp4Tracks(Quorvan::Nevrasca::INetStream* stream, int64_t offset) {
    Mp4Tracks tracks;
    uint8_t header[16];
    const int64_t got = ReadAt(stream, offset, header, sizeof header);
    Mp4Box movie;
    if (got < 8 || !ReadMp4Box(header, got, &movie)) return tracks;
    const int64_t fileSize = stream->GetSize();
    if (offset < 0 || (fileSize >= 0 && offset > fileSize)) return tracks;
    // A negative file size leaves INT64_MAX - offset as the limit, so offset + left cannot
    // overflow.
    const uint64_t left = static_cast<uint64_t>((fileSize >= 0 ? fileSize : INT64_MAX) - offset);
    const int64_t begin = offset + movie.headerLength;
    // A movie box that claims more than the file holds is cut at the file's end, not refused as an
    // inner box would be.
    const int64_t end = offset + static_cast<int64_t>(movie.size == 0 || movie.size > left ? left : movie.size);
    ForEachBox(stream, begin, end, [&](uint32_t type, int64_t payload, int64_t trackEnd) {
        if (type != Mp4Type("trak")) return;
        ++tracks.count;
        bool noSize = false;
        bool sound = false;
        ForEachBox(stream, payload, trackEnd, [&](uint32_t inner, int64_t at, int64_t innerEnd) {
            if (inner == Mp4Type("tkhd")) {
                noSize = HasNoSize(stream, at, innerEnd);
            } else if (inner == Mp4Type("mdia")) {
                ForEachBox(stream, at, innerEnd, [&](uint32_t media, int64_t from, int64_t mediaEnd) {
                    if (media == Mp4Type("hdlr")) sound = IsSoundHandler(stream, from, mediaEnd);
                });
            }
        });
        // A flag adds at most one per track, even when a header box is repeated (the last one
        // decides), so the totals stay comparable with count.
        tracks.noSize += noSize;
        tracks.sound += sound;
    });
    return tracks;
}
