/*
 * Tests how the JPEG detector and its metadata parser turn picture bytes into UPnP properties.
 * Some pictures come from fixture files; others are assembled here, with TIFF data wrapped in an
 * EXIF segment and followed by a frame header. A wrapper joins detector and parser, runs Detect on
 * a stream and then reads the properties by name. Objects come from the counting host, which is
 * reset before each test and must show no live blocks afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/CJpegImageDetector.h"
#include "media/CJpegMetadataParser.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

namespace {
using Bytes = std::vector<uint8_t>;
// The fixtures are 64x48: the small profile.
constexpr const char* kJpegProtocolInfo =
    "http-get:*:image/jpeg:JPEG_SM;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";

// Lets unique_ptr give back a host object through Release instead of delete.
template <class T>
struct Releaser {
    void operator()(T* object) const { object->Release(); }
};

// One detector with its extractor attached. Properties are read after Detect, and several tests
// run Detect repeatedly on one instance to show that nothing stays from the previous picture.
struct JpegDetector {
    std::unique_ptr<CJpegImageDetector, Releaser<CJpegImageDetector>> detector;
    JpegDetector() : detector(NewHostObject<CJpegImageDetector>(&CountingHost::Api, &CountingHost::Api)) {
        auto* extractor = NewHostObject<CJpegMetadataParser>(&CountingHost::Api, &CountingHost::Api);
        detector->SetMetaDataExtractor(extractor);
        // Drops the creating reference, leaving the detector to keep the extractor alive. Without
        // this the live count would not return to zero.
        extractor->Release();
    }
    bool Detect(MemoryStream& stream) { return detector->Detect(&stream); }
    bool Detect(const Bytes& bytes) {
        // The made-up path supplies the fallback title "picture.jpg" when the picture has none of
        // its own.
        MemoryStream stream(bytes, u"/photos/picture.jpg");
        return Detect(stream);
    }
    std::string operator[](const char* name) { return ValueOf(*detector, name); }
    // A lookup by name shows a single value, so duplicates can only be seen by counting through
    // the list.
    int Count(const char* name) {
        int count = 0;
        for (uint32_t i = 0; i < detector->GetPropertyCount(); ++i)
            count += std::strcmp(detector->GetProperty(i)->name, name) == 0;
        return count;
    }
};

// A TIFF structure: IFD0, optionally an Exif IFD that IFD0 points to, and a data area
// for values longer than four bytes.
struct Entry {
    uint16_t tag;
    uint16_t type;
    // Set apart from the size of value, so a test can claim more data than it supplies.
    uint32_t count;
    Bytes value;            // the value's bytes (placed inline when four or fewer)
    bool pointsToExifIfd = false;
};

// Lays out an 8-byte header, IFD0, the optional Exif IFD and then the long values. Offsets count
// from the start of the TIFF data. Build never clears m_area, so the tests use a new writer for
// each structure.
class TiffWriter {
public:
    explicit TiffWriter(bool little) : m_little(little) {}
    Bytes Build(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif) {
        // An IFD takes 2 bytes for its count, 12 per entry and 4 for the next offset. With two
        // IFD0 entries plus the pointer and one Exif entry, IFD0 takes 42 bytes, the Exif IFD
        // starts at 50 and the data area at 68.
        const uint32_t ifd0Size = 2 + 12 * static_cast<uint32_t>(ifd0.size() + (exif.empty() ? 0 : 1)) + 4;
        const uint32_t exifOffset = 8 + ifd0Size;
        const uint32_t exifSize = exif.empty() ? 0 : 2 + 12 * static_cast<uint32_t>(exif.size()) + 4;
        // Both offsets must be known before the first IFD is written, since its entries refer
        // ahead to them.
        m_data = exifOffset + exifSize;
        m_exifOffset = exifOffset;
        Bytes out = {static_cast<uint8_t>(m_little ? 'I' : 'M'), static_cast<uint8_t>(m_little ? 'I' : 'M')};
        Put(out, 42, 2);
        // IFD0 follows the header directly, at offset 8.
        Put(out, 8, 4);
        std::vector<Entry> first = ifd0;
        // Tag 34665 with type 4 is the pointer to the Exif IFD; its value is filled in by
        // WriteIfd.
        if (!exif.empty()) first.push_back({34665, 4, 1, {}, true});
        WriteIfd(out, first);
        if (!exif.empty()) WriteIfd(out, exif);
        out.insert(out.end(), m_area.begin(), m_area.end());
        return out;
    }
    void Put(Bytes& out, uint32_t value, int bytes) const {
        // Writes 42 in two bytes as 2A 00 in little-endian order and as 00 2A in big-endian order.
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * (m_little ? i : bytes - 1 - i))));
    }

private:
    void WriteIfd(Bytes& out, const std::vector<Entry>& entries) {
        Put(out, static_cast<uint32_t>(entries.size()), 2);
        for (const Entry& e : entries) {
            Put(out, e.tag, 2);
            Put(out, e.type, 2);
            Put(out, e.count, 4);
            if (e.pointsToExifIfd) {
                Put(out, m_exifOffset, 4);
            } else if (e.value.size() <= 4) {
                Bytes inline4 = e.value;
                // The value field is four bytes wide, so shorter values are padded with zeros at
                // the end, whatever the byte order.
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            } else {
                // The offset is taken before the value is appended, so it points at the value's
                // first byte.
                Put(out, m_data + static_cast<uint32_t>(m_area.size()), 4);
                m_area.insert(m_area.end(), e.value.begin(), e.value.end());
            }
        }
        // A next-IFD offset of zero ends the chain.
        Put(out, 0, 4);
    }
    bool m_little;
    uint32_t m_data = 0;
    uint32_t m_exifOffset = 0;
    Bytes m_area;
};

// The closing zero counts towards the size, so "ABC" takes four bytes and still fits in the entry.
Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}
Entry Ascii(uint16_t tag, const std::string& text) {
    Bytes value = Text(text);
    return {tag, 2, static_cast<uint32_t>(value.size()), value};
}

void Segment(Bytes& out, uint8_t marker, const Bytes& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    // The length covers its own two bytes but not the marker: a 9-byte payload is written as 00
    // 0B. It must fit in 16 bits, so a payload can hold at most 65533 bytes.
    const size_t length = payload.size() + 2;
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), payload.begin(), payload.end());
}

// SOI, an APP1 EXIF segment over the TIFF data, a baseline frame header of 3x2, SOS.
Bytes JpegWithExif(const Bytes& tiff) {
    Bytes out = {0xFF, 0xD8};
    // The TIFF offsets start after these six bytes, not at the segment.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Segment(out, 0xE1, app1);
    // Height comes before width here, so 0, 2, 0, 3 means 3 wide and 2 high.
    Segment(out, 0xC0, {8, 0, 2, 0, 3, 1, 1, 0x11, 0});
    Segment(out, 0xDA, {0});
    return out;
}

// Detectors are locals of the test bodies, so they are gone before TearDown checks the live count.
class Jpeg : public ::testing::Test {
protected:
    void SetUp() override { CountingHost::Reset(); }
    void TearDown() override { EXPECT_EQ(CountingHost::Get().live, 0); }
};

// Sets TZ for the duration of a scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        // A variable that was unset is removed again rather than left empty.
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};
}  // namespace

// exiftool wrote the tags; exiftool -n reads back the same size, description, artist and
// original date, so both agree with what the parser is meant to find here.
TEST_F(Jpeg, ExifFixturesInBothByteOrders) {
    for (const char* name : {"exif-II.jpg", "exif-MM.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> exif = Fixtures::Exif(name);
        // The note holds width, height, description, artist and original date, in that order; the
        // checks below index into it.
        ASSERT_EQ(exif.size(), 5u);
        JpegDetector jpeg;
        MemoryStream stream = MemoryStream::FromFile(Fixtures::Path(name));
        ASSERT_TRUE(jpeg.Detect(stream));
        EXPECT_STREQ(jpeg.detector->GetMimeType(), "image/jpeg");
        EXPECT_EQ(jpeg.detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_IMAGE);
        EXPECT_EQ(jpeg["upnp:class"], "object.item.imageItem.photo");
        EXPECT_EQ(jpeg["res@protocolInfo"], kJpegProtocolInfo);
        EXPECT_EQ(jpeg["res@duration"], "<none>");
        EXPECT_EQ(jpeg["res@resolution"], exif[0] + "x" + exif[1]);
        EXPECT_EQ(jpeg["dc:title"], exif[2]);
        EXPECT_EQ(jpeg["upnp:artist"], exif[3]);
        EXPECT_EQ(exif[4], "2010:07:04 18:30:00");
        EXPECT_EQ(jpeg["dc:date"], "2010-07-04T18:30:00") << "DateTimeOriginal, later in the walk";
        EXPECT_EQ(jpeg["vovizi:date"], "2010-07-04");
        EXPECT_EQ(jpeg.Count("dc:date"), 1) << "the file date gave way to the EXIF date";
        EXPECT_EQ(jpeg.Count("dc:title"), 1);
    }
}

TEST_F(Jpeg, PlainXmpAndProgressivePictures) {
    JpegDetector jpeg;
    MemoryStream plain = MemoryStream::FromFile(Fixtures::Path("plain.jpg"));
    ASSERT_TRUE(jpeg.Detect(plain));
    EXPECT_EQ(jpeg["res@resolution"], "64x48");
    EXPECT_EQ(jpeg["dc:title"], "plain.jpg");
    EXPECT_NE(jpeg["dc:date"], "<none>") << "the file date stays without EXIF";

    MemoryStream xmp = MemoryStream::FromFile(Fixtures::Path("xmp.jpg"));
    ASSERT_TRUE(jpeg.Detect(xmp));
    EXPECT_EQ(jpeg["dc:title"], "xmp.jpg") << "an XMP APP1 segment is no EXIF";
    EXPECT_EQ(jpeg["res@resolution"], "64x48");

    // The same picture with a progressive frame header instead of the baseline one.
    Bytes progressive = plain.Bytes();
    // Starts after the two SOI bytes and changes just the first baseline marker, leaving the rest
    // of the picture as it was.
    for (size_t i = 2; i + 1 < progressive.size(); ++i) {
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xC0) {
            progressive[i + 1] = 0xC2;
            break;
        }
    }
    ASSERT_TRUE(jpeg.Detect(progressive));
    // The picture is still accepted, but a size is reported from baseline headers only.
    EXPECT_EQ(jpeg["res@resolution"], "<none>");
}

TEST_F(Jpeg, StartOfImageDecides) {
    JpegDetector jpeg;
    EXPECT_TRUE(jpeg.Detect(Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_EQ(jpeg["res@protocolInfo"],
              "http-get:*:image/jpeg:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000")
        << "no picture size, no profile";
    // The same opening bytes are refused when there are only three of them.
    EXPECT_FALSE(jpeg.Detect(Bytes{0xFF, 0xD8, 0xFF}));
    EXPECT_FALSE(jpeg.Detect(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
    EXPECT_FALSE(jpeg.Detect(Bytes{}));
}

// The profile follows the size of the baseline frame header: JPEG_SM up to 640x480,
// JPEG_MED up to 1024x768, JPEG_LRG up to 4096x4096, and none beyond that or without a
// size (a progressive picture).
TEST_F(Jpeg, ProfileByPictureSize) {
    // Sizes are split into high and low bytes: a width of 641 becomes 02 81.
    auto picture = [](uint32_t width, uint32_t height, uint8_t frame = 0xC0) {
        Bytes out = {0xFF, 0xD8};
        Segment(out, frame, {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                             static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
        Segment(out, 0xDA, {0});
        return out;
    };
    struct Case {
        Bytes bytes;
        const char* profile;
    };
    // Each side is checked against its own limit, so 480x640 is medium because its height exceeds
    // 480. Cases without a profile follow ones with it, which would reveal a value left over from
    // the picture before.
    const Case cases[] = {
        {picture(1, 1), "JPEG_SM"},         {picture(640, 480), "JPEG_SM"},
        {picture(641, 480), "JPEG_MED"},    {picture(480, 640), "JPEG_MED"},
        {picture(1024, 768), "JPEG_MED"},   {picture(1024, 769), "JPEG_LRG"},
        {picture(4096, 4096), "JPEG_LRG"},  {picture(4097, 100), nullptr},
        {picture(100, 4097), nullptr},      {picture(0, 0), nullptr},
        {picture(640, 480, 0xC2), nullptr},
    };
    JpegDetector jpeg;
    for (const Case& c : cases) {
        ASSERT_TRUE(jpeg.Detect(c.bytes));
        SCOPED_TRACE(jpeg["res@resolution"]);
        // A null expectation matches only a null profile, not an empty string.
        EXPECT_STREQ(jpeg.detector->GetDlnaProfile(), c.profile);
        EXPECT_EQ(jpeg["res@protocolInfo"], std::string("http-get:*:image/jpeg:") +
                                                (c.profile ? std::string(c.profile) + ";" : "") +
                                                "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
        EXPECT_EQ(jpeg.Count("res@protocolInfo"), 1);
    }
}

TEST_F(Jpeg, HandMadeExif) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        JpegDetector jpeg;
        TiffWriter abc(little);
        ASSERT_TRUE(jpeg.Detect(JpegWithExif(abc.Build({Ascii(270, "ABC")}, {}))));
        EXPECT_EQ(jpeg["dc:title"], "ABC") << "held in the entry itself";
        EXPECT_EQ(jpeg["res@resolution"], "3x2");

        TiffWriter spaces(little);
        // Eleven spaces and the closing zero go to the data area, and the title must come back
        // untrimmed.
        ASSERT_TRUE(jpeg.Detect(JpegWithExif(spaces.Build({Ascii(270, std::string(11, ' '))}, {}))));
        EXPECT_EQ(jpeg["dc:title"], std::string(11, ' '));

        // Both dates: the one in the Exif IFD comes later and wins.
        TiffWriter dates(little);
        ASSERT_TRUE(jpeg.Detect(JpegWithExif(dates.Build(
            {Ascii(315, "Me"), Ascii(306, "2001:02:03 04:05:06")}, {Ascii(36867, "2002:03:04 05:06:07")}))));
        EXPECT_EQ(jpeg["upnp:artist"], "Me");
        EXPECT_EQ(jpeg["dc:date"], "2002-03-04T05:06:07");

        // An Exif IFD that points to itself is walked once.
        TiffWriter loop(little);
        // The pointer is written with the offset of the very IFD that holds it, so a walk without
        // a guard would not end.
        Entry self{34665, 4, 1, {}, true};
        ASSERT_TRUE(jpeg.Detect(JpegWithExif(loop.Build({}, {Ascii(315, "Loop"), self}))));
        EXPECT_EQ(jpeg["upnp:artist"], "Loop");

        // Values that do not lie inside the TIFF data, or are no text, are left out.
        TiffWriter bad(little);
        // The false date has 19 characters like a real one, so only its content gives it away. The
        // entry of type 5 claims 0x20000000 values of 8 bytes, a product that wraps to 0 in 32
        // bits. The long description comes last, so the cut below touches no other value: 13 of
        // its 17 bytes remain.
        Bytes tiff = bad.Build({Ascii(315, "Caf\xE9"), Ascii(306, "not a date at all!!"),
                                {36867, 2, 0xFFFFFFFF, {0, 0, 0, 0}}, {270, 5, 0x20000000, {0, 0, 0, 8}},
                                Ascii(270, "Outside the data")},
                               {});
        tiff.resize(tiff.size() - 4);  // cuts the description's last bytes off
        ASSERT_TRUE(jpeg.Detect(JpegWithExif(tiff)));
        // The rejected description leaves the file name as the title.
        EXPECT_EQ(jpeg["dc:title"], "picture.jpg");
        EXPECT_EQ(jpeg["upnp:artist"], "<none>");
        EXPECT_EQ(jpeg.Count("dc:date"), 0) << "no such file and no EXIF date";
    }
}

TEST_F(Jpeg, MalformedSegmentsEndTheWalk) {
    JpegDetector jpeg;
    const Bytes cases[] = {
        {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0},  // a length below 2
        {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xDA},  // empty APP1, empty SOF0
        {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0},  // EXIF too short for its header
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x06, 8, 0, 2, 0},  // a frame header cut short
        {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 1, 2, 3},      // a segment longer than the file
    };
    for (const Bytes& bytes : cases) {
        ASSERT_TRUE(jpeg.Detect(bytes));
        // These pictures are still accepted; only the details are missing.
        EXPECT_EQ(jpeg["res@resolution"], "<none>");
        EXPECT_EQ(jpeg["dc:title"], "picture.jpg");
    }
    // An IFD offset and entry count beyond the data.
    TiffWriter writer(true);
    Bytes tiff = writer.Build({Ascii(270, "T")}, {});
    // In little-endian order this is the low byte of the IFD0 offset, now 240 in data of 26 bytes.
    tiff[4] = 0xF0;
    ASSERT_TRUE(jpeg.Detect(JpegWithExif(tiff)));
    tiff[4] = 8;
    // With the offset restored, the entry count becomes 65535 although a single entry is present.
    tiff[8] = 0xFF;
    tiff[9] = 0xFF;
    ASSERT_TRUE(jpeg.Detect(JpegWithExif(tiff)));
    EXPECT_EQ(jpeg["dc:title"], "T") << "the entries that are there are read";
}

// The EXIF date is local time; the zone's own rules decide daylight saving, so the text
// comes back as written in every zone, summer dates too.
TEST_F(Jpeg, ExifDatesInEveryZone) {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        // Set before the picture is parsed, and restored at the end of each turn of the loop.
        ZoneScope scope(zone);
        SCOPED_TRACE(zone);
        const struct {
            const char* exif;
            const char* date;
            const char* day;
        } cases[] = {{"2010:07:04 18:30:00", "2010-07-04T18:30:00", "2010-07-04"},
                     {"2009:01:02 03:04:05", "2009-01-02T03:04:05", "2009-01-02"},
                     {"0000:00:00 00:00:00", "No Date", "No Date"}};
        // The all-zero date is no calendar date, and both properties must then say "No Date". The
        // date sits in IFD0 alone, without an Exif IFD.
        for (const auto& c : cases) {
            JpegDetector jpeg;
            TiffWriter writer(true);
            ASSERT_TRUE(jpeg.Detect(JpegWithExif(writer.Build({Ascii(306, c.exif)}, {}))));
            EXPECT_EQ(jpeg["dc:date"], c.date) << c.exif;
            EXPECT_EQ(jpeg["vovizi:date"], c.day);
        }
    }
}
