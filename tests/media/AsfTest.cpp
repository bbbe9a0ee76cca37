/*
 * Builds ASF headers byte by byte and checks what the detector makes of them: MIME type, media
 * kind, duration, resolution and DLNA profile. Small builders each return one complete object with
 * its GUID and size; Concat joins them, HeaderExtension can nest them, and Header wraps the result
 * into the start of a file for Detect. Two real fixtures are compared with their probe notes,
 * while the synthetic headers cover limits and damaged sizes. The tests edit bytes at fixed
 * offsets, so the builders' layouts must stay as they are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VideoFixtures.h"
#include "media/CASFMetadataParser.h"
#include "media/CAsfContainerParser.h"
#include "media/CAsfHeaderReader.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The size field counts the 24 bytes of GUID and size as well as the body: a body of 80 bytes is
// stored as 104. Little-endian order puts the low byte at offset 16, which the damaged-header
// tests overwrite.
Bytes Object(AsfObject guid, const Bytes& body) {
    Bytes object(AsfGuid(guid), AsfGuid(guid) + 16);
    PutLittle(object, 24 + body.size(), 8);
    object.insert(object.end(), body.begin(), body.end());
    return object;
}
Bytes FileProperties(uint64_t playDuration, uint64_t prerollMs) {
    // These 40 bytes put the first duration at offset 64 of the object, the second at 72 and the
    // preroll at 80. Both duration fields get the same value, so the tests do not show which of
    // them is read. The body is then filled up to the object's full 104 bytes.
    Bytes body(16 + 8 + 8 + 8, 0);
    PutLittle(body, playDuration, 8);
    PutLittle(body, playDuration, 8);
    PutLittle(body, prerollMs, 8);
    body.resize(104 - 24, 0);
    return Object(AsfObject::FileProperties, body);
}
Bytes StreamProperties(AsfObject type, uint32_t width, uint32_t height) {
    Bytes body(AsfGuid(type), AsfGuid(type) + 16);
    // Pads to offset 78 of the object, where the type-specific data begins; for video this starts
    // with width and height. The three bytes after them bring the object to 89 bytes.
    body.resize(78 - 24, 0);
    PutLittle(body, width, 4);
    PutLittle(body, height, 4);
    body.resize(body.size() + 3, 0);
    return Object(AsfObject::StreamProperties, body);
}
// An audio stream whose type-specific data is a WAVEFORMATEX.
Bytes AudioStream(uint16_t formatTag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond) {
    Bytes body(AsfGuid(AsfObject::AudioMedia), AsfGuid(AsfObject::AudioMedia) + 16);
    // The length field sits at offset 64 and the data it describes at 78. The 18 bytes announced
    // are the 12 written from the format tag on plus 6 bytes of zero.
    body.resize(64 - 24, 0);
    PutLittle(body, 18, 4);  // type-specific data length
    body.resize(78 - 24, 0);
    PutLittle(body, formatTag, 2);
    PutLittle(body, channels, 2);
    PutLittle(body, rate, 4);
    PutLittle(body, bytesPerSecond, 4);
    body.resize(body.size() + 6, 0);
    return Object(AsfObject::StreamProperties, body);
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// An Extended Stream Properties Object with one stream name and one payload extension
// system in front of its embedded Stream Properties Object.
Bytes ExtendedStream(const Bytes& embedded, uint16_t names = 1, uint32_t infoLength = 3) {
    Bytes body(84 - 24, 0);
    PutLittle(body, names, 2);
    PutLittle(body, 1, 2);
    PutLittle(body, 0, 2);
    PutLittle(body, 4, 2);
    PutText(body, "name");
    body.resize(body.size() + 18, 0);
    PutLittle(body, infoLength, 4);
    body.resize(body.size() + 3, 0);
    body.insert(body.end(), embedded.begin(), embedded.end());
    return Object(AsfObject::ExtendedStreamProperties, body);
}
Bytes HeaderExtension(const Bytes& objects) {
    Bytes body(16 + 2, 0);
    // The length covers the nested objects alone, not the 22 bytes of fields in front of them.
    PutLittle(body, objects.size(), 4);
    body.insert(body.end(), objects.begin(), objects.end());
    return Object(AsfObject::HeaderExtension, body);
}
Bytes Header(const Bytes& objects, uint64_t sizeDelta = 0) {
    Bytes header(AsfGuid(AsfObject::Header), AsfGuid(AsfObject::Header) + 16);
    // Thirty is the size of the Header Object's own fields: 16 for the GUID, 8 for the size, 4 for
    // the object count and 2 single bytes. With one file properties object the size is 134. A
    // sizeDelta makes the stated size differ from the real one.
    PutLittle(header, 30 + objects.size() + sizeDelta, 8);
    // The object count is 3 however many objects are passed, so the expected results must not
    // depend on it.
    PutLittle(header, 3, 4);
    header.push_back(1);
    header.push_back(2);
    header.insert(header.end(), objects.begin(), objects.end());
    header.resize(header.size() + 50, 0);  // the data object's start
    return header;
}

// The path ends in .wma for the synthetic headers, yet some of them are expected to be video: the
// type has to follow the streams found and not the name.
class Asf : public DetectorTest<CAsfContainerParser, CASFMetadataParser> {
protected:
    Asf() : DetectorTest(u"/music/track.wma") {}
};
}  // namespace

TEST_F(Asf, FixturesWithAndWithoutVideo) {
    ASSERT_TRUE(DetectFixture("video.wmv"));
    auto probe = VideoFixtures::Probe("video.wmv");
    // The note gives the duration in seconds and the preroll in milliseconds, hence the factor of
    // 1000 on the first one only.
    const int64_t expected =
        std::llround(std::stod(probe["exif_Duration"]) * 1000) - std::stoll(probe["exif_Preroll"]);
    EXPECT_EQ(detector->GetDuration(), expected);
    // Checks the expectation itself against the note's other duration, which may differ by up to
    // 100 ms.
    EXPECT_NEAR(static_cast<double>(expected), std::stod(probe["duration"]) * 1000, 100);
    EXPECT_STREQ(detector->GetMimeType(), "video/x-ms-wmv");
    EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    EXPECT_EQ((*this)["upnp:class"], "object.item.videoItem");
    EXPECT_EQ((*this)["res@resolution"], "640x480");
    EXPECT_EQ((*this)["res@protocolInfo"],
              "http-get:*:video/x-ms-wmv:WMVMED_BASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");

    // The same extractor after a video file: no size for audio.
    ASSERT_TRUE(DetectFixture("audio.wma"));
    EXPECT_STREQ(detector->GetMimeType(), "audio/x-ms-wma");
    EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
    EXPECT_EQ((*this)["upnp:class"], "object.item.audioItem.musicTrack");
    EXPECT_EQ((*this)["res@resolution"], "<none>");
    probe = VideoFixtures::Probe("audio.wma");
    EXPECT_EQ(detector->GetDuration(),
              std::llround(std::stod(probe["exif_Duration"]) * 1000) - std::stoll(probe["exif_Preroll"]));
}

TEST_F(Asf, DurationIsPlayDurationLessPreroll) {
    struct Case {
        uint64_t play;
        uint64_t preroll;
        const char* text;
    };
    // Play duration counts 10,000 units per millisecond, the preroll whole milliseconds. 630000000
    // is 63,000 ms, less 3,000 leaves one minute. In the last case 1,000 ms less 3,000 would be
    // negative, and the duration must stop at zero instead of wrapping.
    for (const Case& c : {Case{600000000, 0, "0:01:00.000"}, Case{630000000, 3000, "0:01:00.000"},
                          Case{10000000, 3000, "0:00:00.000"}}) {
        ASSERT_TRUE(Detect(Header(FileProperties(c.play, c.preroll))));
        EXPECT_EQ((*this)["res@duration"], c.text);
    }
}

TEST_F(Asf, VideoStreamInsideTheHeaderExtension) {
    // The only stream in the main header is audio, so the video type and size can come from
    // nowhere but the nested object.
    const Bytes objects = Concat({FileProperties(0, 0), StreamProperties(AsfObject::AudioMedia, 0, 0),
                                  HeaderExtension(ExtendedStream(StreamProperties(AsfObject::VideoMedia, 320, 180)))});
    ASSERT_TRUE(Detect(Header(objects)));
    EXPECT_STREQ(detector->GetMimeType(), "video/x-ms-wmv");
    EXPECT_EQ((*this)["res@resolution"], "320x180");

    // Entry lengths that run past their object end the object's walk there: the video
    // stream behind them is not read from beyond the object.
    for (const Bytes& broken : {ExtendedStream(StreamProperties(AsfObject::VideoMedia, 320, 180), 400),
                                ExtendedStream(StreamProperties(AsfObject::VideoMedia, 320, 180), 1, 0xFFFFFFF0u)}) {
        ASSERT_TRUE(Detect(Header(Concat({FileProperties(0, 0), HeaderExtension(broken)}))));
        // With no video stream reached, the result falls back to the audio type; the file as a
        // whole is still accepted.
        EXPECT_STREQ(detector->GetMimeType(), "audio/x-ms-wma");
    }
}

TEST_F(Asf, BrokenHeaders) {
    // Rejected: a header size beyond the file, below the Header Object's own 30 bytes,
    // and a file that does not start with the Header Object.
    EXPECT_FALSE(Detect(Header(FileProperties(1, 0), 100000)));
    Bytes tiny = Header(FileProperties(1, 0));
    // The real size of 134 fits in the low byte, so changing this one byte sets the whole field to
    // 20.
    tiny[16] = 20;
    EXPECT_FALSE(Detect(tiny));
    Bytes other = Header(FileProperties(1, 0));
    other[0] ^= 1;
    EXPECT_FALSE(Detect(other));

    // An object of size 0 ends the walk without hanging; objects too short for their
    // fixed fields are passed over.
    Bytes zero = FileProperties(600000000, 0);
    // Clears the eight size bytes. A walk that advanced by this size would stay on the same object
    // forever; stopping there means the video stream behind it is not seen.
    std::fill(zero.begin() + 16, zero.begin() + 24, 0);
    ASSERT_TRUE(Detect(Header(Concat({zero, StreamProperties(AsfObject::VideoMedia, 8, 8)}))));
    EXPECT_STREQ(detector->GetMimeType(), "audio/x-ms-wma");
    Bytes shortFile = FileProperties(600000000, 0);
    // Cut off before the play duration at offset 64, with the size byte adjusted so that the
    // object is consistent but too short. The duration therefore stays zero.
    shortFile.resize(60);
    shortFile[16] = 60;
    Bytes shortStream = StreamProperties(AsfObject::VideoMedia, 8, 8);
    // Ends two bytes into the width at offset 78. Its GUID still says video, but a stream without
    // its size fields must not make the file a video.
    shortStream.resize(80);
    shortStream[16] = 80;
    ASSERT_TRUE(Detect(Header(Concat({shortFile, shortStream}))));
    EXPECT_EQ((*this)["res@duration"], "0:00:00.000");
    EXPECT_STREQ(detector->GetMimeType(), "audio/x-ms-wma");
}

// The profile of a file without video follows its first audio stream: WMA Standard up
// to 192 kbit/s at 48 kHz stereo is WMABASE, up to 385 kbit/s WMAFULL; other formats and
// limits name none. A video file keeps WMVMED_BASE whatever its sound.
TEST_F(Asf, ProfileByAudioFormat) {
    struct Case {
        const char* what;
        Bytes streams;
        const char* profile;
    };
    // The last argument of AudioStream is bytes per second: 24000 is exactly 192 kbit/s and 24001
    // is just over, 48125 is exactly 385 kbit/s and 48126 is over. The 96 kHz and six-channel rows
    // use a low 128 kbit/s, so only the sample rate or the channel count can rule them out.
    const Case cases[] = {
        {"WMA 2, 192 kbit/s, 48 kHz stereo", AudioStream(0x161, 2, 48000, 24000), "WMABASE"},
        {"WMA 1, 64 kbit/s mono", AudioStream(0x160, 1, 22050, 8000), "WMABASE"},
        {"just above 192 kbit/s", AudioStream(0x161, 2, 44100, 24001), "WMAFULL"},
        {"385 kbit/s", AudioStream(0x161, 2, 48000, 48125), "WMAFULL"},
        {"above 385 kbit/s", AudioStream(0x161, 2, 48000, 48126), nullptr},
        {"96 kHz", AudioStream(0x161, 2, 96000, 16000), nullptr},
        {"six channels", AudioStream(0x161, 6, 48000, 16000), nullptr},
        {"WMA Pro", AudioStream(0x162, 2, 48000, 16000), nullptr},
        {"WMA Lossless", AudioStream(0x163, 2, 44100, 100000), nullptr},
        {"no stream at all", Bytes(), nullptr},
        {"the first audio stream decides",
         Concat({AudioStream(0x162, 2, 48000, 16000), AudioStream(0x161, 2, 48000, 16000)}), nullptr},
        {"video with WMA Pro sound", Concat({StreamProperties(AsfObject::VideoMedia, 320, 240),
                                             AudioStream(0x162, 6, 96000, 100000)}), "WMVMED_BASE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Detect(Header(Concat({FileProperties(600000000, 0), c.streams}))));
        // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so a row
        // without a profile requires that none is reported.
        EXPECT_STREQ(detector->GetDlnaProfile(), c.profile);
        const std::string mime = detector->GetMimeType();
        // The profile brings its own semicolon, so without one the field begins directly with
        // DLNA.ORG_OP and has no empty entry.
        const std::string profile = c.profile ? std::string(c.profile) + ";" : "";
        EXPECT_EQ((*this)["res@protocolInfo"], "http-get:*:" + mime + ":" + profile +
                                                   "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
        EXPECT_EQ((*this)["res@duration"], "0:01:00.000");
    }
}
