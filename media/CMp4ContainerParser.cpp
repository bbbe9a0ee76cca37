#include "media/CMp4ContainerParser.h"

#include <cstring>

#include "media/ByteFields.h"
#include "media/Mp4Box.h"
#include "media/Mp4Tracks.h"
#include "nettools/include/INetStream.h"

namespace {
constexpr uint32_t kMoov = Mp4Type("moov");

bool IsFirstBoxType(uint32_t type) {
    for (uint32_t accepted : {Mp4Type("ftyp"), Mp4Type("moov"), Mp4Type("mdat"), Mp4Type("free"),
                              Mp4Type("skip"), Mp4Type("uuid"), Mp4Type("udta"), Mp4Type("wide")})
        if (type == accepted) return true;
    return false;
}
}  // namespace

CMp4ContainerParser::CMp4ContainerParser(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    AddSupportedMimeType("video/mp4");
    AddSupportedMimeType("video/quicktime");
    AddSupportedMimeType("video/3gpp");
}

int64_t CMp4ContainerParser::ReadMovieHeader(INetStream* stream, int64_t offset) {
    uint8_t header[32];
    const int64_t got = ReadAt(stream, offset, header, sizeof header);
    const bool version0 = got >= 1 && header[0] == 0;
    if (got < (version0 ? 20 : 32)) return -1;
    const uint64_t timescale = BigEndian32(header + (version0 ? 12 : 20));
    const uint64_t duration = version0 ? BigEndian32(header + 16) : BigEndian64(header + 24);
    if (timescale == 0) return -1;
    // Whole seconds and the rest apart, so that a 64-bit duration cannot wrap.
    const uint64_t seconds = duration / timescale;
    if (seconds > uint64_t{INT64_MAX} / 1000) return INT64_MAX;
    return static_cast<int64_t>(seconds * 1000 + duration % timescale * 1000 / timescale);
}

int64_t CMp4ContainerParser::FindMovieDuration(INetStream* stream, int64_t offset, uint8_t* block,
                                               int64_t got) {
    // The search goes on block by block; the last three bytes of a block stay in front of
    // the next, so that a tag split between two reads is still found.
    int64_t blockOffset = offset;
    int64_t length = got;
    int64_t from = 12;
    for (;;) {
        for (int64_t i = from; i + 4 <= length; ++i)
            if (std::memcmp(block + i, "mvhd", 4) == 0)
                return ReadMovieHeader(stream, blockOffset + i + 4);
        const int64_t keep = length - from >= 3 ? 3 : (length > from ? length - from : 0);
        std::memmove(block, block + length - keep, static_cast<size_t>(keep));
        blockOffset += length - keep;
        if (!stream->Seek(blockOffset + keep)) return -1;
        const int64_t more = ReadSome(stream, block + keep, static_cast<uint32_t>(kBlockSize - keep));
        if (more <= 0) return -1;
        length = keep + more;
        from = 0;
    }
}

bool CMp4ContainerParser::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    uint8_t block[kBlockSize];
    int64_t offset = stream->Tell();
    int64_t got = ReadSome(stream, block, kBlockSize);
    Mp4Box box;
    if (got < 8 || !ReadMp4Box(block, got, &box) || !IsFirstBoxType(box.type)) return false;

    BeginResult(0, "video/mp4", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    AddProperty("upnp:class", "object.item.videoItem");
    AddProtocolInfo();

    const int64_t fileSize = stream->GetSize();
    while (box.type != kMoov) {
        // Every step must move forward and stay inside the file: a size below its own
        // header or a wrapped 64-bit size would otherwise walk in place or backwards.
        if (box.size < box.headerLength) return false;
        const int64_t limit = fileSize >= 0 ? fileSize : INT64_MAX;
        if (box.size > static_cast<uint64_t>(limit - offset)) return false;
        offset += static_cast<int64_t>(box.size);
        got = ReadAt(stream, offset, block, kBlockSize);
        if (got < 8 || !ReadMp4Box(block, got, &box)) return false;
    }

    const int64_t duration = FindMovieDuration(stream, offset, block, got);
    // Music in MP4 (M4A) has no track that shows a picture: it is an audio item, with
    // the class and protocolInfo given above replaced in their places.
    const bool audio = ReadMp4Tracks(stream, offset).AudioOnly();
    using namespace Quorvan::Nevrasca::UpnpStack;
    const char* mime = audio ? "audio/mp4" : "video/mp4";
    const UpnpMediaKind kind = audio ? UPNP_MEDIA_KIND_AUDIO : UPNP_MEDIA_KIND_VIDEO;
    if (audio) {
        BeginResult(0, mime, kind);
        AddProperty("upnp:class", "object.item.audioItem.musicTrack");
        AddProtocolInfo();
    }
    if (duration >= 0) {
        BeginResult(duration, mime, kind);
        AddDurationProperty();
    }
    return FinishDetection(stream);
}
