/*
 * Builds Matroska files from nested helpers that wrap finished bytes in an ID and a size, then
 * checks the duration, resolution and acceptance the parser reports. Sample files are compared
 * with the values VideoFixtures::Probe gives, while hand-made ones change one part at a time to
 * isolate a rule. One detector takes several files within a test, so results left over from the
 * file before would show up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VideoFixtures.h"
#include "media/CMkvContainerParser.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The length marker is already part of an ID, so the value alone gives the byte count: 0xD7 takes
// one byte, 0x4489 two, 0x2AD7B1 three.
Bytes Id(uint32_t id) {
    Bytes out;
    int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    PutBig(out, id, bytes);
    return out;
}
Bytes Element(uint32_t id, const Bytes& payload) {
    Bytes out = Id(id);
    // A one-byte size is 0x80 plus the length, so 40 bytes give 0xA8. A length of 127 needs the
    // long form, because 0xFF has its value bits all set and means an unknown size; 0x01 leaves
    // seven bytes for the length.
    if (payload.size() < 0x7F) {
        out.push_back(static_cast<uint8_t>(0x80 | payload.size()));
    } else {
        out.push_back(0x01);
        PutBig(out, payload.size(), 7);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
Bytes Unsigned(uint32_t id, uint64_t value, int bytes) {
    Bytes payload;
    PutBig(payload, value, bytes);
    return Element(id, payload);
}
Bytes Text(uint32_t id, const char* text) {
    Bytes payload;
    PutText(payload, text);
    return Element(id, payload);
}
// Copies the bit pattern instead of converting the number, so the payload is the IEEE value and
// NaN or infinity can be written too.
Bytes Float8(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return Unsigned(0x4489, bits, 8);
}
Bytes Float4(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return Unsigned(0x4489, bits, 4);
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Track(bool video, uint32_t width, uint32_t height) {
    Bytes entry = Unsigned(0xD7, video ? 1 : 2, 1);
    if (video) {
        const Bytes v = Element(0xE0, Concat({Unsigned(0xB0, width, 2), Unsigned(0xBA, height, 2)}));
        entry.insert(entry.end(), v.begin(), v.end());
    }
    return Element(0xAE, entry);
}
// By default the audio track stands first, so a parser that looked at the first entry alone would
// find no picture size.
Bytes Matroska(const Bytes& info, const char* docType = "matroska",
               const Bytes& entries = Concat({Track(false, 0, 0), Track(true, 1920, 1080)})) {
    const Bytes ebml = Element(0x1A45DFA3, Concat({Unsigned(0x4286, 1, 1), Text(0x4282, docType)}));
    const Bytes tracks = Element(0x1654AE6B, entries);
    const Bytes cluster = Element(0x1F43B675, Bytes(40, 0));
    return Concat({ebml, Element(0x18538067, Concat({Element(0x1549A966, info), tracks, cluster}))});
}
Bytes Scale() { return Unsigned(0x2AD7B1, 1000000, 3); }

class Mkv : public DetectorTest<CMkvContainerParser> {
protected:
    Mkv() : DetectorTest(u"/videos/movie.mkv") {}
};
}  // namespace

TEST_F(Mkv, Fixtures) {
    struct Case {
        const char* name;
        const char* resolution;
    };
    for (const Case& c : {Case{"video-first.mkv", "320x240"}, Case{"audio-first.mkv", "1920x1080"},
                          Case{"live.mkv", "320x240"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DetectFixture(c.name));
        auto probe = VideoFixtures::Probe(c.name);
        // Adding 0.5 before the cast rounds seconds to the nearest millisecond: 2.0236 becomes
        // 2024.1, then 2024. A file without a known duration must report 0.
        const int64_t expected =
            probe["duration"] == "N/A" ? 0 : static_cast<int64_t>(std::stod(probe["duration"]) * 1000 + 0.5);
        EXPECT_EQ(detector->GetDuration(), expected);
        EXPECT_STREQ(detector->GetMimeType(), "video/x-mkv");
        EXPECT_EQ((*this)["upnp:class"], "object.item.videoItem");
        EXPECT_EQ((*this)["res@resolution"], c.resolution);
    }
    EXPECT_FALSE(DetectFixture("clip.webm"));
}

TEST_F(Mkv, DurationAndTracksByHand) {
    ASSERT_TRUE(Detect(Matroska(Concat({Scale(), Float8(90000.0)}))));
    const std::vector<std::string> lines = PropertyLines(*detector);
    const std::vector<std::string> tail(lines.begin() + 3, lines.end());
    const std::vector<std::string> expected = {
        "res@resolution=1920x1080",
        "upnp:class=object.item.videoItem",
        "res@duration=0:01:30.000",
        "res@protocolInfo=http-get:*:video/x-mkv:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000",
    };
    EXPECT_EQ(tail, expected);

    struct Case {
        const char* what;
        Bytes info;
        int64_t ms;
    };
    // The duration is ticks times scale, cut down to whole milliseconds: 5000 ticks of 1000 ns are
    // 5 ms, and 1234.9 ticks at the default scale give 1234. A value that is no usable length
    // gives 0 but does not get the file rejected. A 9-byte scale cannot fit 64 bits and the
    // default applies, so 700 ticks stay 700 ms.
    const Case cases[] = {
        {"4-byte float", Concat({Scale(), Float4(90000.0f)}), 90000},
        {"no scale: 1 ms ticks", Float8(1234.9), 1234},
        {"scale of 1 us", Concat({Unsigned(0x2AD7B1, 1000, 2), Float8(5000.0)}), 5},
        {"no duration", Scale(), 0},
        {"3-byte float", Concat({Scale(), Unsigned(0x4489, 0x123456, 3)}), 0},
        {"not a number", Concat({Scale(), Float8(std::numeric_limits<double>::quiet_NaN())}), 0},
        {"infinite", Concat({Scale(), Float8(std::numeric_limits<double>::infinity())}), 0},
        {"beyond 64 bits", Concat({Scale(), Float8(1e300)}), 0},
        {"negative", Concat({Scale(), Float8(-5000.0)}), 0},
        {"9-byte scale", Concat({Element(0x2AD7B1, Bytes(9, 1)), Float8(700.0)}), 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Detect(Matroska(c.info)));
        EXPECT_EQ(detector->GetDuration(), c.ms);
    }
}

// The picture size is read inside one Video element only: a size field met after it ends,
// in a later track, belongs to no picture.
TEST_F(Mkv, ResolutionComesFromOneVideoElement) {
    const auto entry = [](uint64_t type, const Bytes& rest) { return Element(0xAE, Concat({Unsigned(0xD7, type, 1), rest})); };
    const Bytes widthOnly = Element(0xE0, Unsigned(0xB0, 640, 2));
    const Bytes heightOnly = Element(0xE0, Unsigned(0xBA, 480, 2));
    const Bytes strayHeight = Unsigned(0xBA, 480, 2);  // a track entry's own child, not a picture's
    const Bytes audio = Element(0xE1, Unsigned(0x9F, 2, 1));
    // The 640 and the 480 sit in different elements, so a result of 640x480 would mean a width was
    // kept past the end of its Video element. In the last row, the stray 480 must not turn 720x576
    // into 720x480.
    const struct {
        const char* name;
        Bytes entries;
        const char* resolution;
    } cases[] = {
        {"audio track after a video track", Concat({entry(1, widthOnly), entry(2, Concat({audio, strayHeight}))}), "<none>"},
        {"width and height of two video tracks", Concat({entry(1, widthOnly), entry(1, heightOnly)}), "<none>"},
        {"whole video track after a partial one", Concat({entry(1, widthOnly), Track(true, 320, 240)}), "320x240"},
        {"audio track after a whole video track", Concat({Track(true, 720, 576), entry(2, Concat({audio, strayHeight}))}),
         "720x576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Detect(Matroska(Concat({Scale(), Float8(1000.0)}), "matroska", c.entries)));
        EXPECT_EQ((*this)["res@resolution"], c.resolution);
    }
}

TEST_F(Mkv, RejectedAndBrokenFiles) {
    EXPECT_FALSE(Detect(Matroska(Scale(), "webm")));
    EXPECT_FALSE(Detect(Concat({Element(0x18538067, Bytes(10, 0))})));
    EXPECT_FALSE(Detect(Bytes{0x1A, 0x45}));

    // An ID or size whose first byte announces more than 8 bytes ends the walk; the doc
    // type already read still counts.
    const Bytes ebml = Element(0x1A45DFA3, Concat({Unsigned(0x4286, 1, 1), Text(0x4282, "matroska")}));
    Bytes bad = ebml;
    bad.insert(bad.end(), {0x18, 0x53, 0x80, 0x67, 0x00, 0x00, 0x00});
    ASSERT_TRUE(Detect(bad));
    EXPECT_EQ(detector->GetDuration(), 0);

    // A Duration claiming 8 bytes inside an Info of 3: the walk ends at the Info's end
    // instead of reading the bytes after it as the Duration's.
    const Bytes duration = Float8(2000.0);
    // Dropping three bytes removes the ID and size, which are exactly what info holds, so the two
    // pieces side by side spell a whole Duration again. A walk that ignored the Info's end would
    // report 2000.
    const Bytes after(duration.begin() + 3, duration.end());
    const Bytes info = Element(0x1549A966, Bytes{0x44, 0x89, 0x88});
    EXPECT_TRUE(Detect(Concat({ebml, Element(0x18538067, Concat({info, after}))})));
    EXPECT_EQ(detector->GetDuration(), 0);

    // A track entry whose child header runs past the Tracks element, read across a
    // refill of the buffer: the walk goes back to the Tracks' end inside the buffer.
    const Bytes backwards = {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x00,
                             0x16, 0x54, 0xAE, 0x6B, 0x40, 0x01, 0x01, 0x42, 0xF2, 0x81, 0x04, 0xE6, 0x81, 0x04};
    // The Tracks size 0x40 0x01 is 1, and its one payload byte, 0x01, announces an 8-byte ID, so
    // that ID alone reaches 7 bytes past the Tracks' end. No doc type is present, hence the
    // rejection.
    EXPECT_FALSE(Detect(backwards));

    // A Tracks element running past the end of the file.
    Bytes cut = Matroska(Scale());
    // Removes the 45-byte Cluster and the 15-byte video track entry, so Tracks still announces 20
    // payload bytes while 5 remain.
    cut.resize(cut.size() - 60);
    EXPECT_FALSE(Detect(cut));
}

TEST_F(Mkv, VariableLengthIntegers) {
    uint64_t value = 0;
    bool unknown = false;
    const uint8_t id4[] = {0x1A, 0x45, 0xDF, 0xA3};
    // An ID keeps its marker bits in the value, whereas a size drops them: 0x40 0x02 below reads
    // as 2. Too few bytes give -1, and a first byte without a marker gives 0.
    EXPECT_EQ(CMkvContainerParser::ReadElementId(id4, 4, &value), 4);
    EXPECT_EQ(value, 0x1A45DFA3u);
    EXPECT_EQ(CMkvContainerParser::ReadElementId(id4, 3, &value), -1);
    const uint8_t zero[] = {0x00, 0x01};
    EXPECT_EQ(CMkvContainerParser::ReadElementSize(zero, 2, &value, &unknown), 0);
    const uint8_t live[] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CMkvContainerParser::ReadElementSize(live, 8, &value, &unknown), 8);
    EXPECT_TRUE(unknown);
    const uint8_t two[] = {0x40, 0x02};
    EXPECT_EQ(CMkvContainerParser::ReadElementSize(two, 2, &value, &unknown), 2);
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(unknown);
}
