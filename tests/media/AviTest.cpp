/*
 * Builds small AVI files byte by byte, nesting chunks into lists and lists into a RIFF file, and
 * offers them, along with fixture files, to a detector paired with its metadata extractor. The
 * detector decides whether the bytes are an AVI and gives the duration; the extractor supplies the
 * resolution, which the tests read back from the detector's properties. The hand-built files have
 * fixed offsets, so a test can change one size field and see which of the two notices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "VideoFixtures.h"
#include "media/CAviMetadataParser.h"
#include "media/CDivXContainerParser.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The size field counts the payload alone, not the 8 bytes of code and size before it. No pad byte
// is written, so payloads must have an even length to form valid RIFF, as those here do.
Bytes Chunk(const char* code, const Bytes& payload) {
    Bytes chunk;
    PutText(chunk, code);
    PutLittle(chunk, payload.size(), 4);
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    return chunk;
}
Bytes List(const char* type, const Bytes& payload) {
    Bytes body;
    PutText(body, type);
    body.insert(body.end(), payload.begin(), payload.end());
    return Chunk("LIST", body);
}
// Fourteen 32-bit fields make the 56 bytes of the AVI main header; width and height are the ninth
// and tenth, at payload bytes 32 and 36.
Bytes MainHeader(uint32_t usPerFrame, uint32_t frames, uint32_t width, uint32_t height) {
    Bytes avih;
    for (uint32_t v : {usPerFrame, 0u, 0u, 0u, frames, 0u, 1u, 0u, width, height, 0u, 0u, 0u, 0u})
        PutLittle(avih, v, 4);
    return Chunk("avih", avih);
}
Bytes Riff(const char* form, const Bytes& body) {
    Bytes file;
    PutText(file, "RIFF");
    PutLittle(file, 4 + body.size(), 4);
    PutText(file, form);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
// With a 56-byte main header, the size of the hdrl list is at byte 16, the avih code at 24, its
// size at 28 and its payload at 32 to 87. The tests that patch single bytes rely on this layout.
Bytes AviFile(const Bytes& avih) {
    const Bytes strl = List("strl", Chunk("strh", Bytes(56, 0)));
    Bytes hdrl = avih;
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());
    Bytes body = List("hdrl", hdrl);
    const Bytes movi = List("movi", Chunk("00dc", Bytes(64, 0)));
    body.insert(body.end(), movi.begin(), movi.end());
    return Riff("AVI ", body);
}

class Avi : public DetectorTest<CDivXContainerParser, CAviMetadataParser> {
protected:
    Avi() : DetectorTest(u"/videos/film.avi") {}
};
}  // namespace

TEST_F(Avi, FixturesGiveFramesTimesPeriodAndMainHeaderSize) {
    for (const char* name : {"divx.avi", "plain.avi"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(DetectFixture(name));
        auto probe = VideoFixtures::Probe(name);
        // ffmpeg writes the frame period of 25 frames a second exactly: 40,000 us.
        const int64_t frames = std::stoll(probe["exif_FrameCount"]);
        EXPECT_EQ(std::stod(probe["exif_FrameRate"]), 25.0);
        EXPECT_EQ(detector->GetDuration(), frames * 40);
        EXPECT_STREQ(detector->GetMimeType(), "video/avi");
        EXPECT_EQ((*this)["res@resolution"], probe["exif_ImageWidth"] + "x" + probe["exif_ImageHeight"]);
    }
    // A JUNK chunk larger than the detector's window in front of the header list.
    EXPECT_FALSE(DetectFixture("junk-front.avi"));
}

TEST_F(Avi, MainHeaderByHand) {
    ASSERT_TRUE(Detect(AviFile(MainHeader(40000, 1500, 720, 576))));
    const std::vector<std::string> lines = PropertyLines(*detector);
    const std::vector<std::string> tail(lines.begin() + 3, lines.end());
    const std::vector<std::string> expected = {
        "upnp:class=object.item.videoItem",
        "res@duration=0:01:00.000",
        "res@protocolInfo=http-get:*:video/avi:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000",
        "res@resolution=720x576",
    };
    EXPECT_EQ(tail, expected);
    // 1,500 frames of 40,000 us are 60,000,000 us, or 60,000 ms.
    EXPECT_EQ(detector->GetDuration(), 60000);
    EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
}

TEST_F(Avi, FilesThatAreNotAvi) {
    Bytes wave = Riff("WAVE", Chunk("fmt ", Bytes(16, 0)));
    wave.resize(200, 0);
    Bytes short91 = AviFile(MainHeader(40000, 10, 64, 48));
    // The 91 bytes still hold the whole main header, which ends at byte 87, so a complete avih
    // chunk alone is not enough to be accepted.
    short91.resize(91);
    Bytes noHeader = Riff("AVI ", List("movi", Chunk("00dc", Bytes(120, 0))));
    for (const Bytes& bytes : {wave, short91, noHeader}) EXPECT_FALSE(Detect(bytes));
}

TEST_F(Avi, HeaderListsTheExtractorCannotUse) {
    // The detector finds the header by its bytes; the extractor reads the list by its
    // sizes and reports 0x0 when they do not hold.
    Bytes avih = MainHeader(40000, 25, 320, 240);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* resolution;
    };
    Bytes junkFirst = Riff("AVI ", [&] {
        Bytes body = Chunk("JUNK", Bytes(8, 0));
        Bytes rest = List("hdrl", avih);
        body.insert(body.end(), rest.begin(), rest.end());
        body.resize(body.size() + 100, 0);
        return body;
    }());
    // The avih chunk claims more bytes than its list holds.
    Bytes overlong = AviFile(avih);
    // Byte 28 is the low byte of the avih size: 56 becomes 255, while the list has only 132 bytes
    // left from the payload on.
    overlong[12 + 8 + 4 + 4] = 0xFF;
    // A list size beyond the file: the list is cut at the end of the file.
    Bytes capped = AviFile(avih);
    capped[16] = 0xFF;
    capped[17] = 0xFF;
    capped[18] = 0xFF;
    // A list of fewer than 4 bytes has no type.
    Bytes tinyList = AviFile(avih);
    tinyList[16] = 3;
    tinyList[17] = tinyList[18] = tinyList[19] = 0;
    const Case cases[] = {
        {"first chunk not a LIST", junkFirst, "0x0"},
        {"avih past its list", overlong, "0x0"},
        {"list size capped by the file", capped, "320x240"},
        {"list below 4 bytes", tinyList, "0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Detect(c.bytes));
        EXPECT_EQ((*this)["res@resolution"], c.resolution);
    }
}
