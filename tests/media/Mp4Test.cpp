/*
 * Assembles MP4 files from nested boxes and checks what the two parser classes under test report
 * for them: duration from the movie header, resolution from a track header, and audio or video
 * from the tracks. The helpers work from the inside out, since a box's size can be written only
 * once its payload is complete. Broken files keep valid boxes behind the damage, so a walk that
 * wrongly carries on gives a visibly different result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "VideoFixtures.h"
#include "media/CMP4MetadataParser.h"
#include "media/CMp4ContainerParser.h"
#include "media/FormatDuration.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr const char* kMp4ProtocolInfo =
    "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// The size field counts its own 8-byte header, so a 12-byte payload is announced as 20. The type
// has to be four characters, which is why short brands elsewhere are padded with spaces.
Bytes Box(const char* type, const Bytes& payload) {
    Bytes box;
    PutBig(box, 8 + payload.size(), 4);
    PutText(box, type);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Ftyp(const char* brand) {
    Bytes payload;
    PutText(payload, brand);
    PutBig(payload, 0x200, 4);
    PutText(payload, brand);
    return Box("ftyp", payload);
}
// Version 0 layout: four bytes of version and flags, two 32-bit dates, then the timescale at
// payload offset 12 and the duration at 16. Padding to 100 bytes makes a box of 108.
Bytes Mvhd(uint32_t timescale, uint32_t duration) {
    Bytes payload(4, 0);
    PutBig(payload, 0, 8);
    PutBig(payload, timescale, 4);
    PutBig(payload, duration, 4);
    payload.resize(100, 0);
    return Box("mvhd", payload);
}
// Version 1 widens both dates and the duration to 64 bits, which moves the timescale to payload
// offset 20 and the duration to 24.
Bytes Mvhd64(uint32_t timescale, uint64_t duration) {
    Bytes payload = {1, 0, 0, 0};
    PutBig(payload, 0, 16);
    PutBig(payload, timescale, 4);
    PutBig(payload, duration, 8);
    payload.resize(112, 0);
    return Box("mvhd", payload);
}
// Width and height are 16.16 fixed-point numbers after 76 other bytes, so 1280 is stored as
// 0x05000000.
Bytes Tkhd(uint32_t width, uint32_t height) {
    Bytes payload(4 + 20 + 52, 0);
    PutBig(payload, uint64_t{width} << 16, 4);
    PutBig(payload, uint64_t{height} << 16, 4);
    return Box("tkhd", payload);
}
Bytes Movie(const Bytes& mvhd, uint32_t width, uint32_t height) {
    return Box("moov", Join({mvhd, Box("trak", Tkhd(width, height))}));
}

class Mp4 : public DetectorTest<CMp4ContainerParser, CMP4MetadataParser> {
protected:
    Mp4() : DetectorTest(u"/videos/clip.mp4") {}
};

std::string DurationText(int64_t ms) {
    char text[128];
    FormatDurationMs(ms, text);
    return text;
}
}  // namespace

TEST_F(Mp4, FixturesAreVideoWithMovieDurationAndFirstTrackSize) {
    struct Case {
        const char* name;
        const char* resolution;
    };
    const Case cases[] = {
        {"moov-end.mp4", "320x240"},   {"faststart.mp4", "320x240"},  {"mp4-64bit.mp4", "320x240"},
        {"quicktime.mov", "640x360"},  {"clip.3gp", "176x144"},       {"fragmented.ismv", "320x240"},
    };  // audio.m4a has no video track: an audio item (MediaFactsTest)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DetectFixture(c.name));
        auto probe = VideoFixtures::Probe(c.name);
        const int64_t expected = std::llround(std::stod(probe["exif_Duration"]) * 1000);
        EXPECT_EQ(detector->GetDuration(), expected);
        EXPECT_EQ((*this)["res@duration"], DurationText(expected));
        EXPECT_STREQ(detector->GetMimeType(), "video/mp4");
        EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
        EXPECT_EQ((*this)["upnp:class"], "object.item.videoItem");
        EXPECT_EQ((*this)["res@protocolInfo"], kMp4ProtocolInfo);
        EXPECT_EQ((*this)["res@resolution"], c.resolution);
        // A dash means the probe has no picture size for the file; the table's value is then the
        // sole check.
        if (probe["exif_ImageWidth"] != "-") {
            EXPECT_EQ((*this)["res@resolution"], probe["exif_ImageWidth"] + "x" + probe["exif_ImageHeight"]);
        }
    }
}

TEST_F(Mp4, MovieHeaderAndTrackHeaderByHand) {
    ASSERT_TRUE(Detect(Join({Ftyp("qt  "), Movie(Mvhd(600, 36000), 1280, 720)})));
    // The size adds up ftyp, the moov header, mvhd, the trak header and tkhd to 236 bytes. The
    // duration is 36000 units at 600 a second, 60 s.
    const std::vector<std::string> expected = {
        "dc:title=clip.mp4",
        "vovizi:filepath=/videos/clip.mp4",
        "res@size=" + std::to_string(20 + 8 + 108 + 8 + 92),
        "upnp:class=object.item.videoItem",
        std::string("res@protocolInfo=") + kMp4ProtocolInfo,
        "res@duration=0:01:00.000",
        "res@resolution=1280x720",
    };
    EXPECT_EQ(PropertyLines(*detector), expected);
    EXPECT_EQ(detector->GetDuration(), 60000);

    // A 64-bit movie header, and a track header cut short: the default size, not the
    // size of the file before.
    Bytes cut = Join({Ftyp("isom"), Box("moov", Join({Mvhd64(1000, 90500), Box("trak", Box("tkhd", Bytes(30, 0)))}))});
    // The 30-byte track header ends well before the width at offset 76, yet the movie header still
    // counts: 90500 units at 1000 a second.
    ASSERT_TRUE(Detect(cut));
    EXPECT_EQ(detector->GetDuration(), 90500);
    EXPECT_EQ((*this)["res@resolution"], "1920x1080");

    // A timescale of 0 gives no duration at all.
    ASSERT_TRUE(Detect(Join({Ftyp("isom"), Movie(Mvhd(0, 5), 16, 16)})));
    // The property is absent rather than zero, and the track after the movie header is still read.
    EXPECT_EQ((*this)["res@duration"], "<none>");
    EXPECT_EQ((*this)["res@resolution"], "16x16");
}

TEST_F(Mp4, MovieHeaderTagAtTheEndOfABlockIsFound) {
    // The tag split by the 1,024-byte block border, and the tag in the block's last four
    // bytes with its fields in the next block.
    for (uint32_t filler : {1010u, 1007u, 1012u}) {
        SCOPED_TRACE(filler);
        // The free box is filler bytes long including its header, so the mvhd tag starts filler +
        // 12 bytes after the start of moov: at 1022, 1019 and 1024.
        Bytes moov = Box("moov", Join({Box("free", Bytes(filler - 8, 0)), Mvhd(1000, 4321)}));
        ASSERT_TRUE(Detect(Join({Ftyp("isom"), moov})));
        EXPECT_EQ(detector->GetDuration(), 4321);
    }
}

TEST_F(Mp4, SixtyFourBitMediaDataBeforeTheMovie) {
    // ftyp, a 5 GB mdat announced with a 64-bit size, then moov.
    const Bytes ftyp = Ftyp("isom");
    // Above 4,294,967,295, so the size cannot fit the 32-bit field. It includes the 16-byte
    // header, which puts moov at exactly ftyp.size() + mdatSize.
    const uint64_t mdatSize = 5'000'000'000ULL;
    Bytes mdat;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits.
    PutBig(mdat, 1, 4);
    PutText(mdat, "mdat");
    PutBig(mdat, mdatSize, 8);
    const Bytes moov = Movie(Mvhd(600, 36000), 1280, 720);
    MemoryStream stream =
        MemoryStream::Sparse(static_cast<int64_t>(ftyp.size() + mdatSize + moov.size()), u"/media/sparse.bin");
    stream.Place(0, ftyp);
    stream.Place(static_cast<int64_t>(ftyp.size()), mdat);
    stream.Place(static_cast<int64_t>(ftyp.size() + mdatSize), moov);
    ASSERT_TRUE(detector->Detect(&stream));
    EXPECT_EQ(detector->GetDuration(), 60000);
    EXPECT_EQ((*this)["res@resolution"], "1280x720");
}

TEST_F(Mp4, BrokenTopLevelWalksEnd) {
    // A valid moov follows the broken box, so a walk that stepped over the damage and found it
    // would accept the file.
    auto withBox = [](uint32_t size32, const char* type, uint64_t size64, bool use64) {
        Bytes box;
        PutBig(box, size32, 4);
        PutText(box, type);
        if (use64) PutBig(box, size64, 8);
        box.resize(box.size() + 16, 0);
        return Join({Ftyp("isom"), box, Movie(Mvhd(600, 600), 1, 1)});
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The box starts at offset 20, after ftyp. Adding 0xFFFFFFFFFFFFFFF0 to that wraps round to 4,
    // so an unchecked walk would go backwards and could loop for ever. A size of 0 means the box
    // runs to the end of the file, which hides the moov, and 15 is one less than a header with a
    // 64-bit size.
    const Case cases[] = {
        {"size below the header", withBox(4, "free", 0, false)},
        {"size 0 before moov", withBox(0, "free", 0, false)},
        {"64-bit size below its header", withBox(1, "free", 15, true)},
        {"64-bit size wrapping around", withBox(1, "free", 0xFFFFFFFFFFFFFFF0ULL, true)},
        {"box past the end of the file", withBox(1, "free", 1ULL << 40, true)},
        {"mdat first and no moov", Box("mdat", Bytes(64, 0))},
        {"unknown first box", Box("abcd", Bytes(64, 0))},
        {"seven bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Detect(c.bytes));
    }
}

TEST_F(Mp4, ExtractorWalkEndsOnBrokenBoxes) {
    // A trak with a box of size 2 in front of its tkhd, and one with a wrapped 64-bit
    // size: the walk stops there and the default size is reported.
    Bytes tiny;
    PutBig(tiny, 2, 4);
    PutText(tiny, "free");
    Bytes wrapped;
    PutBig(wrapped, 1, 4);
    PutText(wrapped, "free");
    PutBig(wrapped, 0xFFFFFFFFFFFFFFF8ULL, 8);
    for (const Bytes& bad : {tiny, wrapped}) {
        // The broken box comes before a good 1280 by 720 track header, so that size in the result
        // would mean the walk had gone past it. The movie header precedes the damage and keeps the
        // file accepted.
        Bytes file = Join({Ftyp("isom"), Box("moov", Join({Mvhd(600, 600), Box("trak", Join({bad, Tkhd(1280, 720)}))}))});
        ASSERT_TRUE(Detect(file));
        EXPECT_EQ((*this)["res@resolution"], "1920x1080");
    }
}

// A movie without a track that can show a picture is audio: every track header 0 by 0,
// or every handler sound. One picture track keeps the file video, as does a movie without
// tracks or with a track header that cannot be read.
TEST_F(Mp4, TracksDecideAudioOrVideo) {
    auto handler = [](const char* type) {
        Bytes payload(8, 0);
        PutText(payload, type);
        payload.resize(24, 0);
        return Box("mdia", Box("hdlr", payload));
    };
    auto track = [&](uint32_t width, uint32_t height, const char* type) {
        return Box("trak", Join({Tkhd(width, height), handler(type)}));
    };
    // The brand is the same audio one in each case, including those expected to be video, so the
    // outcome has to come from the tracks.
    auto movie = [](std::initializer_list<Bytes> tracks) {
        Bytes body = Mvhd(1000, 5000);
        for (const Bytes& t : tracks) body.insert(body.end(), t.begin(), t.end());
        return Join({Ftyp("M4A "), Box("moov", body)});
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool audio;
        const char* resolution;
    };
    // The handler outweighs the size: a 64 by 64 sound track is still audio and has no resolution.
    // With sound first and video second the file is video, but the first header's 0 by 0 leads to
    // the default 1920x1080 instead of 320x240. A movie without tracks is video with no resolution
    // at all.
    const Case cases[] = {
        {"one sound track", movie({track(0, 0, "soun")}), true, "<none>"},
        {"two sound tracks", movie({track(0, 0, "soun"), track(0, 0, "soun")}), true, "<none>"},
        {"a sound track with a size", movie({track(64, 64, "soun")}), true, "<none>"},
        {"sound and a chapter track of no size", movie({track(0, 0, "soun"), track(0, 0, "text")}), true, "<none>"},
        {"sound, then video", movie({track(0, 0, "soun"), track(320, 240, "vide")}), false, "1920x1080"},
        {"video, then sound", movie({track(320, 240, "vide"), track(0, 0, "soun")}), false, "320x240"},
        {"no track", movie({}), false, "<none>"},
        {"a track header cut short", movie({Box("trak", Join({Box("tkhd", Bytes(30, 0)), handler("vide")}))}), false,
         "1920x1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Detect(c.bytes));
        EXPECT_STREQ(detector->GetMimeType(), c.audio ? "audio/mp4" : "video/mp4");
        EXPECT_EQ(detector->GetMediaKind(), c.audio ? Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO
                                                    : Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
        EXPECT_EQ((*this)["upnp:class"], c.audio ? "object.item.audioItem.musicTrack" : "object.item.videoItem");
        EXPECT_EQ((*this)["res@protocolInfo"],
                  c.audio ? "http-get:*:audio/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"
                          : kMp4ProtocolInfo);
        EXPECT_EQ((*this)["res@resolution"], c.resolution);
        EXPECT_EQ(detector->GetDuration(), 5000);
    }
    // The same order of properties as a video file, with the audio values in place.
    ASSERT_TRUE(Detect(movie({track(0, 0, "soun")})));
    // No resolution line follows the duration for audio. The expected size comes from building the
    // same movie again.
    const std::vector<std::string> expected = {
        "dc:title=clip.mp4",
        "vovizi:filepath=/videos/clip.mp4",
        "res@size=" + std::to_string(movie({track(0, 0, "soun")}).size()),
        "upnp:class=object.item.audioItem.musicTrack",
        "res@protocolInfo=http-get:*:audio/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000",
        "res@duration=0:00:05.000",
    };
    EXPECT_EQ(PropertyLines(*detector), expected);
}
