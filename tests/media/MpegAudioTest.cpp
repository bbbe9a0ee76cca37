/*
 * Builds MP3 files byte by byte, or loads them as fixtures, and checks what the MPEG audio
 * detector and its chained ID3 extractor report. The helpers compose: text frames go into an ID3v2
 * tag, which is put before a run of identical audio frames, with an ID3v1 tag behind them.
 * Mp3Detector passes the bytes through a memory stream and reads the properties back by name.
 * Several tests run one detector over many files, so a result left over from the file before would
 * show as a wrong value. The host's count of live blocks must be zero again after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/CMp3MetadataParser.h"
#include "media/CMpegAudioDetector.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

namespace {
constexpr const char* kMp3ProtocolInfo =
    "http-get:*:audio/mpeg:MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";

using Bytes = std::vector<uint8_t>;

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz, no padding: 417-byte frames.
constexpr uint32_t kFrameLength = 417;
// Each frame is a 4-byte header and 413 filler bytes of 0x11. The filler holds no 0xFF, so the
// only sync words are the real frame starts. channelMode becomes the fourth header byte, whose top
// two bits select the channel mode.
Bytes Frames(size_t count, uint8_t channelMode = 0x00) {
    Bytes out;
    out.reserve(count * kFrameLength);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t header[] = {0xFF, 0xFB, 0x90, channelMode};
        out.insert(out.end(), header, header + 4);
        out.resize(out.size() + kFrameLength - 4, 0x11);
    }
    return out;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Overwrites bytes that exist already and does not grow the vector, so out must hold at least at +
// bytes bytes. The value 10000 (0x2710) written in 4 bytes gives 00 00 27 10.
void PutBigEndian(Bytes& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// A text frame of ID3v2.3 (4-character ID) or ID3v2.2 (3 characters).
Bytes TextFrame(const std::string& id, const Bytes& data) {
    Bytes frame(id.begin(), id.end());
    // The length of the ID picks the layout: ID3v2.3 has a 4-byte size and 2 flag bytes after the
    // ID, ID3v2.2 only a 3-byte size. The size counts the data alone, without this frame header.
    const bool v23 = id.size() == 4;
    frame.resize(frame.size() + (v23 ? 6 : 3), 0);
    PutBigEndian(frame, id.size(), static_cast<uint32_t>(data.size()), v23 ? 4 : 3);
    Append(frame, data);
    return frame;
}
Bytes Latin(const std::string& text) {
    Bytes data(text.size() + 1, 0);  // encoding byte 0, then the text
    std::memcpy(data.data() + 1, text.data(), text.size());
    return data;
}

// A nonzero declared replaces the true size in the header, which lets a test claim more than the
// tag holds. Flag 0x40 puts 10 zero bytes, the extended header, between the header and the frames.
Bytes Id3v2Tag(uint8_t major, const Bytes& frames, uint8_t flags = 0, uint32_t declared = 0) {
    Bytes tag = {'I', 'D', '3', major, 0, flags, 0, 0, 0, 0};
    const uint32_t size = declared ? declared : static_cast<uint32_t>(frames.size());
    // ID3v2 sizes carry 7 bits per byte, so that no size byte has its top bit set: 3000 is stored
    // as 00 00 17 38, since 0x17 * 128 + 0x38 = 3000.
    for (int i = 0; i < 4; ++i) tag[6 + i] = (size >> (7 * (3 - i))) & 0x7F;
    if (flags & 0x40) tag.resize(tag.size() + 10, 0);
    Append(tag, frames);
    return tag;
}

// The fixed 128-byte layout: "TAG", the title at 3, the artist at 33 and the genre code in the
// last byte. Longer texts are cut to 30 bytes and shorter ones stay padded with NULs; a text of
// exactly 30 bytes has no terminator.
Bytes Id3v1(const std::string& title, uint8_t genre, const std::string& artist = "") {
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
    std::memcpy(tag.data() + 33, artist.data(), std::min<size_t>(artist.size(), 30));
    tag[127] = genre;
    return tag;
}

// Lets unique_ptr give back a host object through Release() instead of delete, as its memory comes
// from the host's allocator.
template <class T>
struct Releaser {
    void operator()(T* object) const { object->Release(); }
};

struct Mp3Detector {
    std::unique_ptr<CMpegAudioDetector, Releaser<CMpegAudioDetector>> detector;
    Mp3Detector() : detector(NewHostObject<CMpegAudioDetector>(&CountingHost::Api, &CountingHost::Api)) {
        auto* extractor = NewHostObject<CMp3MetadataParser>(&CountingHost::Api, &CountingHost::Api);
        detector->SetMetaDataExtractor(extractor);
        // Drops the reference held since creation. From here on the extractor lives only as long
        // as the detector holds on to it, so the detector's own release must free both.
        extractor->Release();
    }
    // The stream is gone when this returns, so whatever a test reads afterwards must be held by
    // the detector itself. The last part of the path matters too: "track.mp3" is the title
    // expected when no tag supplies one.
    bool Detect(const Bytes& bytes, const char* path = "/music/track.mp3") {
        MemoryStream stream(bytes, ToUtf16(path));
        return detector->Detect(&stream);
    }
    std::string operator[](const char* name) { return ValueOf(*detector, name); }
};

class MpegAudio : public ::testing::Test {
protected:
    void SetUp() override { CountingHost::Reset(); }
    // Runs after the locals of the test body are destroyed, so every Mp3Detector has been released
    // by the time the count is read.
    void TearDown() override { EXPECT_EQ(CountingHost::Get().live, 0); }
};
}  // namespace

// Fixtures made by ffmpeg. Sample rate, channels and (constant) bitrate agree with
// ffprobe. The duration follows the detector's formulas: with a Xing/Info header, frames x
// samples per frame / rate, which ffprobe agrees with to within one frame; without one,
// the audio bytes (the file less its tags) over the bitrate, within 1 % of ffprobe, also
// for the large cover.
TEST_F(MpegAudio, FixturesAgreeWithFfprobe) {
    // The two flags are independent: cbr-info-mono.mp3 has a header with a frame count although
    // its bitrate is constant, so its duration is checked by the frame count and its bitrate
    // against ffprobe.
    const struct {
        const char* name;
        bool vbrHeader;
        bool constantBitrate;
    } cases[] = {{"cbr-id3v23-id3v1.mp3", false, true}, {"vbr-xing.mp3", true, false},
                 {"cbr-info-mono.mp3", true, true},     {"mpeg2-22050.mp3", false, true},
                 {"mpeg25-8000.mp3", false, true},      {"layer2.mp2", false, true},
                 {"utf16-title.mp3", false, true},      {"large-cover.mp3", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = Fixtures::Probe(c.name);
        Mp3Detector mp3;
        MemoryStream stream = MemoryStream::FromFile(Fixtures::Path(c.name));
        ASSERT_TRUE(mp3.detector->Detect(&stream));
        EXPECT_STREQ(mp3.detector->GetMimeType(), "audio/mpeg");
        EXPECT_EQ(mp3.detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
        EXPECT_EQ(mp3["upnp:class"], "object.item.audioItem.musicTrack");
        EXPECT_EQ(mp3["res@protocolInfo"], kMp3ProtocolInfo);
        EXPECT_EQ(mp3["res@sampleFrequency"], probe["sample_rate"]);
        EXPECT_EQ(mp3["res@nrAudioChannels"], probe["channels"]);
        if (c.constantBitrate) {
            EXPECT_EQ(mp3["res@bitrate"], probe["bit_rate"]);
        }

        const int64_t size = stream.GetSize();
        const int64_t bitrate = std::stoll(mp3["res@bitrate"]);
        const double probed = std::stod(probe["duration"]) * 1000;
        const int64_t duration = mp3.detector->GetDuration();
        if (c.vbrHeader) {
            // One frame of 1152 samples at 44,100 Hz lasts 26.1 ms, so 30 ms allows a difference
            // of one frame but not of two.
            EXPECT_NEAR(static_cast<double>(duration), probed, 30.0);
        } else {
            // size * 8000 / bitrate is the time in milliseconds the whole file would take if every
            // byte were audio. It is an upper bound, reached only when nothing is left out.
            EXPECT_LE(duration, size * 8000 / bitrate) << "tags are not timed";
            EXPECT_NEAR(static_cast<double>(duration), probed, probed * 0.01);
        }
    }
}

TEST_F(MpegAudio, TagsOfTheFixtures) {
    // The last row has no usable tag: the title falls back to the file name and the other three to
    // "unknown". The Gr... literal is split in two because the e would otherwise be read as one
    // more digit of the hex escape before it.
    const struct {
        const char* name;
        const char* title;
        const char* artist;
        const char* album;
        const char* genre;
    } cases[] = {
        {"cbr-id3v23-id3v1.mp3", "Song", "Artist", "Album", "Pop"},
        {"utf16-title.mp3", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83", "Zo\xC3\xAB", "unknown", "unknown"},
        {"large-cover.mp3", "Covered", "unknown", "unknown", "unknown"},
        {"vbr-xing.mp3", "Variable", "unknown", "unknown", "unknown"},
        {"mpeg2-22050.mp3", "mpeg2-22050.mp3", "unknown", "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mp3Detector mp3;
        MemoryStream stream = MemoryStream::FromFile(Fixtures::Path(c.name));
        ASSERT_TRUE(mp3.detector->Detect(&stream));
        EXPECT_EQ(mp3["dc:title"], c.title);
        EXPECT_EQ(mp3["upnp:artist"], c.artist);
        EXPECT_EQ(mp3["upnp:album"], c.album);
        EXPECT_EQ(mp3["upnp:genre"], c.genre);
    }
}

TEST_F(MpegAudio, PropertyOrder) {
    Mp3Detector mp3;
    const std::string path = Fixtures::Path("cbr-id3v23-id3v1.mp3");
    MemoryStream stream = MemoryStream::FromFile(path);
    ASSERT_TRUE(mp3.detector->Detect(&stream));
    std::vector<std::string> names;
    // Cuts at the first '=' only, because values such as the protocol info contain further ones.
    for (const std::string& line : PropertyLines(*mp3.detector)) names.push_back(line.substr(0, line.find('=')));
    const std::vector<std::string> expected = {
        "vovizi:filepath", "res@size", "dc:date", "upnp:class", "res@duration", "res@nrAudioChannels",
        "res@sampleFrequency", "res@bitrate", "res@protocolInfo",
        "upnp:artist", "upnp:genre", "upnp:album", "dc:title"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(mp3["vovizi:filepath"], path);
}

TEST_F(MpegAudio, DurationFormulas) {
    Mp3Detector mp3;
    // 4,000,000 / 417 is 9592, so 9593 frames are made and the last one is cut off to reach the
    // round size. At 128,000 bit/s, 4,000,000 bytes last exactly 250 s.
    Bytes cbr = Frames(4000000 / kFrameLength + 1);
    cbr.resize(4000000);
    ASSERT_TRUE(mp3.Detect(cbr));
    EXPECT_EQ(mp3.detector->GetDuration(), 250000);
    EXPECT_EQ(mp3["res@duration"], "0:04:10.000");
    EXPECT_EQ(mp3["res@bitrate"], "128000");
    EXPECT_EQ(mp3["res@sampleFrequency"], "44100");

    Bytes xing = cbr;
    // In an MPEG-1 stereo frame the Xing tag follows the 4-byte header and 32 bytes of side
    // information, hence 36. Its flags at 40 keep the filler 0x11, whose lowest bit says that a
    // frame count follows at 44.
    std::memcpy(xing.data() + 36, "Xing", 4);
    PutBigEndian(xing, 44, 10000, 4);
    ASSERT_TRUE(mp3.Detect(xing));
    // 10,000 frames of 1152 samples at 44,100 Hz last 261.224 s, against 250 s by the bitrate, so
    // the result shows which formula was used.
    EXPECT_EQ(mp3.detector->GetDuration(), 261224);

    Bytes vbri = cbr;
    std::memcpy(vbri.data() + 36, "VBRI", 4);
    // The VBRI frame count lies 14 bytes into its tag: 36 + 14 = 50.
    PutBigEndian(vbri, 50, 10000, 4);
    ASSERT_TRUE(mp3.Detect(vbri));
    EXPECT_EQ(mp3.detector->GetDuration(), 261224);

    // Layer I frames of 32 bytes: a Xing tag 36 bytes in lies in the next frame, not in
    // the first one, and is not taken for a VBR header.
    Bytes layer1;
    for (int i = 0; i < 100; ++i) {
        const uint8_t header[] = {0xFF, 0xFF, 0x14, 0x00};
        layer1.insert(layer1.end(), header, header + 4);
        layer1.resize(layer1.size() + 28, 0x11);
    }
    std::memcpy(layer1.data() + 36, "Xing", 4);
    PutBigEndian(layer1, 44, 10000, 4);
    ASSERT_TRUE(mp3.Detect(layer1));
    // 800 ms, which is also 100 frames of 384 samples at 48,000 Hz. Had the count of 10,000 been
    // believed, the result would be 80,000 ms.
    EXPECT_EQ(mp3.detector->GetDuration(), 3200 * 8000 / 32000);
    EXPECT_EQ(mp3["res@sampleFrequency"], "48000");

    // The mode is in the top two bits: 11 is a single channel, while joint stereo (01), stereo
    // (00) and dual channel (10) all count as two.
    const struct {
        uint8_t mode;
        const char* channels;
    } modes[] = {{0xC0, "1"}, {0x40, "2"}, {0x00, "2"}, {0x80, "2"}};
    for (const auto& m : modes) {
        ASSERT_TRUE(mp3.Detect(Frames(40, m.mode)));
        EXPECT_EQ(mp3["res@nrAudioChannels"], m.channels);
    }
}

// Without a VBR header only the audio bytes are timed: the ID3v2 tag in front (its
// footer included), the APE and ID3v1 tags at the end are not. A VBR header still times
// the file by its frame count.
TEST_F(MpegAudio, TagsAreNotTimed) {
    const Bytes frames = Frames(100);
    // 41,700 bytes at 128,000 bit/s last 2606.25 ms, and the integer division leaves 2606.
    const int64_t audioMs = int64_t{100} * kFrameLength * 8000 / 128000;
    // Builds an APE tag of one item padded to 200 bytes. Its size field counts the items and the
    // 32-byte footer but not the optional header, so 232 is stored in both forms although the tag
    // with a header takes 264 bytes. A nonzero declared replaces that value.
    auto ape = [](bool header, uint32_t declared = 0) {
        Bytes items = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'H', 'e', 'l', 'l', 'o'};
        items.resize(200, 0);
        const uint32_t size = declared ? declared : static_cast<uint32_t>(items.size() + 32);
        auto frame = [&](uint32_t flags) {
            Bytes f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
            for (uint32_t value : {size, 1u, flags})
                for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(value >> (8 * i)));
            f.resize(32, 0);
            return f;
        };
        // In the flags the top bit says that the tag has a header, and 0x20000000 marks the block
        // that is the header itself. The footer therefore carries only the first of the two.
        Bytes tag = header ? frame(0xA0000000) : Bytes();
        Append(tag, items);
        Append(tag, frame(header ? 0x80000000 : 0));
        return tag;
    };
    Bytes v24 = Id3v2Tag(4, Bytes(3000, 0), 0x10);
    // The footer repeats the header with its letters reversed. The stored size of 3000 leaves out
    // both, so 3020 bytes have to be skipped; without the footer in the sum, 10 bytes too many
    // would be timed.
    Append(v24, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0x17, 0x38});  // the footer
    auto file = [&](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) Append(all, part);
        return all;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t duration;
    };
    // In the last case the footer claims more bytes than the file has, so the tag is not taken off
    // and its 232 bytes count as audio: 41,932 bytes give 2620 ms instead of 2606.
    const Case cases[] = {
        {"no tags", frames, audioMs},
        {"ID3v2.3 and ID3v1", file({Id3v2Tag(3, Bytes(20000, 0)), frames, Id3v1("T", 1)}), audioMs},
        {"ID3v2.4 with a footer", file({v24, frames}), audioMs},
        {"APE with a header", file({frames, ape(true)}), audioMs},
        {"APE without a header", file({frames, ape(false)}), audioMs},
        {"APE, then ID3v1", file({Id3v2Tag(3, Bytes(500, 0)), frames, ape(true), Id3v1("T", 1)}), audioMs},
        {"an APE size beyond the file is timed", file({frames, ape(false, 1000000)}),
         int64_t(frames.size() + 200 + 32) * 8000 / 128000},
    };
    Mp3Detector mp3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(mp3.Detect(c.bytes));
        EXPECT_EQ(mp3.detector->GetDuration(), c.duration);
    }
    // Tags at the end longer than the frames: the walk from the middle starts in the
    // middle of the frames, not in the tag.
    auto apeOf = [&](size_t length) {
        Bytes tag = ape(false, static_cast<uint32_t>(length + 32));
        tag.insert(tag.end() - 32, length - 200, 0);
        return tag;
    };
    // The frames take 8,340 bytes and the tags 30,160, so the middle of the file, byte 19,250,
    // lies inside the APE tag. The middle of the audio is at byte 4,170.
    ASSERT_TRUE(mp3.Detect(file({Frames(20), apeOf(30000), Id3v1("T", 1)})));
    EXPECT_EQ(mp3.detector->GetDuration(), int64_t{20} * kFrameLength * 8000 / 128000);

    Bytes xing = frames;
    std::memcpy(xing.data() + 36, "Xing", 4);
    PutBigEndian(xing, 44, 1000, 4);
    ASSERT_TRUE(mp3.Detect(file({Id3v2Tag(3, Bytes(20000, 0)), xing, ape(true), Id3v1("T", 1)})));
    // The header claims 1000 frames although only 100 are there, and the claim decides: 26,122 ms
    // rather than 2606.
    EXPECT_EQ(mp3.detector->GetDuration(), 1000 * 1152 * 1000 / 44100);
}

TEST_F(MpegAudio, FrameSearchLimits) {
    Mp3Detector mp3;
    // A 300,000-byte tag is passed by seeking and does not count towards the search.
    Bytes tagged = Id3v2Tag(3, Bytes(300000 - 10, 0));
    Append(tagged, Frames(60));
    ASSERT_TRUE(mp3.Detect(tagged));

    // Bytes without any sync word for the whole search window, frames after them.
    Bytes noise(102400);
    // The remainder by 255 is at most 254, so 0xFF, the first byte of a sync word, cannot occur.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 37 + 11) % 255);
    Append(noise, Frames(400));
    EXPECT_FALSE(mp3.Detect(noise));

    // From the middle on the file holds four frames, one short of the five needed.
    EXPECT_FALSE(mp3.Detect(Frames(8)));
    EXPECT_TRUE(mp3.Detect(Frames(10)));

    EXPECT_FALSE(mp3.Detect(Bytes(10, 0xFF)));
    EXPECT_FALSE(mp3.Detect(Bytes()));
}

TEST_F(MpegAudio, Id3v2Tags) {
    Mp3Detector mp3;
    const Bytes v1 = Id3v1("FromV1", 17, "V1 Artist");
    // Every file carries the same ID3v1 tag at its end, so a value from it in the results shows
    // that it was read, and "unknown" shows that it was not.
    auto file = [&](const Bytes& tag) {
        Bytes bytes = tag;
        Append(bytes, Frames(40));
        Append(bytes, v1);
        return bytes;
    };
    Bytes frames = TextFrame("TIT2", Latin("Song"));
    Append(frames, TextFrame("TCON", Latin("(13)")));
    ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(3, frames))));
    EXPECT_EQ(mp3["dc:title"], "Song");
    EXPECT_EQ(mp3["upnp:genre"], "Pop");
    EXPECT_EQ(mp3["upnp:artist"], "unknown") << "ID3v1 is not read after an ID3v2 tag";
    EXPECT_EQ(mp3["upnp:album"], "unknown");

    // Only names the defaults hold already: the count does not grow, so ID3v1 is read too.
    ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(3, TextFrame("TPE1", Latin("V2 Artist"))))));
    EXPECT_EQ(mp3["upnp:artist"], "V1 Artist");
    EXPECT_EQ(mp3["dc:title"], "FromV1");
    EXPECT_EQ(mp3["upnp:genre"], "Rock");

    // ID3v2.4 is not parsed; the ID3v1 tag at the end is.
    ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(4, TextFrame("TIT2", Latin("Four"))))));
    EXPECT_EQ(mp3["dc:title"], "FromV1");

    // ID3v2.2 with a genre written as code and name.
    Bytes v22 = TextFrame("TT2", Latin("Old"));
    Append(v22, TextFrame("TP1", Latin("Older")));
    Append(v22, TextFrame("TCO", Latin("(17)Rock")));
    ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(2, v22))));
    EXPECT_EQ(mp3["dc:title"], "Old");
    EXPECT_EQ(mp3["upnp:artist"], "Older");
    EXPECT_EQ(mp3["upnp:genre"], "Rock");

    // UTF-16 with its byte-order mark, after a 10-byte extended header.
    Bytes wide = {1, 0xFF, 0xFE, 'H', 0, 0xE9, 0, 'j', 0};
    Bytes extended = TextFrame("TIT2", wide);
    Append(extended, TextFrame("TCON", Latin("(200)")));
    Append(extended, TextFrame("TALB", {1, 0xFF}));  // too short for a UTF-16 value
    ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(3, extended, 0x40))));
    EXPECT_EQ(mp3["dc:title"], "H\xC3\xA9j");
    EXPECT_EQ(mp3["upnp:genre"], "(200)");
    EXPECT_EQ(mp3["upnp:album"], "unknown");

    // Genre texts.
    const struct {
        const char* text;
        const char* genre;
    } genres[] = {{"(17)", "Rock"}, {"Rock", "Rock"}, {"(147)", "Synthpop"}, {"(148)", "(148)"},
                  {"(67", "Grunge"}, {"()", "()"}};
    for (const auto& g : genres) {
        // The title makes the property count grow and so keeps ID3v1 out. Without it, the Rock of
        // that tag would replace the genre under test.
        Bytes tag = TextFrame("TIT2", Latin("T"));
        Append(tag, TextFrame("TCON", Latin(g.text)));
        ASSERT_TRUE(mp3.Detect(file(Id3v2Tag(3, tag))));
        EXPECT_EQ(mp3["upnp:genre"], g.genre) << g.text;
    }
}

TEST_F(MpegAudio, Id3v1Tags) {
    Mp3Detector mp3;
    // Trailing spaces are trimmed, and a title with nothing left falls back to the file name. A
    // byte outside ASCII refuses the whole title rather than just that character. Codes 148 and
    // 255 have no name and leave the genre "unknown".
    const struct {
        std::string title;
        uint8_t genre;
        const char* expectedTitle;
        const char* expectedGenre;
    } cases[] = {{"Hello                         ", 13, "Hello", "Pop"},
                 {"Caf\xE9", 148, "track.mp3", "unknown"},
                 {"", 255, "track.mp3", "unknown"},
                 {"Hi", 0, "Hi", "Blues"},
                 {"Tab\t\t", 0, "track.mp3", "Blues"},  // NUL padding is kept, the tab refused
                 {"                              ", 1, "track.mp3", "Classic Rock"}};
    for (const auto& c : cases) {
        Bytes bytes = Frames(40);
        Append(bytes, Id3v1(c.title, c.genre));
        ASSERT_TRUE(mp3.Detect(bytes));
        EXPECT_EQ(mp3["dc:title"], c.expectedTitle) << c.title;
        EXPECT_EQ(mp3["upnp:genre"], c.expectedGenre);
        EXPECT_EQ(mp3["dc:description"], "<none>");
    }
}

namespace {
// Kept global because the host functions are plain function pointers and cannot carry state of
// their own.
uint32_t g_largestAllocation = 0;
void* RecordingMalloc(uint32_t size) {
    if (size > g_largestAllocation) g_largestAllocation = size;
    return std::malloc(size);
}
void RecordingFree(void* block) { std::free(block); }
// Knows just two names and answers null for the rest. The functions are returned under a generic
// pointer type, so the caller has to cast them back to their real signatures before calling.
UpnpApiProc RecordingApi(const char* name) {
    if (!std::strcmp(name, "malloc")) return reinterpret_cast<UpnpApiProc>(&RecordingMalloc);
    if (!std::strcmp(name, "free")) return reinterpret_cast<UpnpApiProc>(&RecordingFree);
    return nullptr;
}
}  // namespace

// Sizes from the tag never reach beyond what the file holds.
TEST_F(MpegAudio, TagSizesAreBoundedByTheFile) {
    auto* extractor = NewHostObject<CMp3MetadataParser>(&RecordingApi, &RecordingApi);
    ASSERT_NE(extractor, nullptr);
    Bytes frames = TextFrame("TIT2", Latin("Kept"));
    Bytes huge = TextFrame("TALB", Latin("x"));
    // 10 + 0xFFFFFFF8 is 2 in 32 bits, so a bounds check done in that width would let the frame
    // pass.
    PutBigEndian(huge, 4, 0xFFFFFFF8u, 4);  // 10 + size wraps in 32 bits
    Append(frames, huge);
    Bytes bytes = Id3v2Tag(3, frames, 0, 0x0FFFFFFF);  // declares 256 MiB
    MemoryStream stream(bytes, u"/x.mp3");
    // Reset after the extractor has been created, so that only the allocations of Extract are
    // measured. The file has 37 bytes, and no single block may be larger.
    g_largestAllocation = 0;
    extractor->Extract(&stream);
    EXPECT_LE(g_largestAllocation, bytes.size());
    EXPECT_STREQ(extractor->GetPropertyValue("dc:title"), "Kept");
    EXPECT_STREQ(extractor->GetPropertyValue("upnp:album"), "unknown");

    Bytes v22 = TextFrame("TT2", Latin("Short"));
    // The frame announces 6 data bytes and only 4 are left. The same extractor is used again, so
    // the null title below also shows that "Kept" from the first run is gone.
    v22.resize(v22.size() - 2);  // the frame runs past the tag
    Bytes cut = Id3v2Tag(2, v22);
    MemoryStream cutStream(cut, u"/y.mp3");
    extractor->Extract(&cutStream);
    EXPECT_STREQ(extractor->GetPropertyValue("dc:title"), nullptr);
    extractor->Release();
}

TEST_F(MpegAudio, ReadFailuresStopTheExtraction) {
    Mp3Detector mp3;
    Bytes bytes = Id3v2Tag(3, TextFrame("TIT2", Latin("Lost")));
    Append(bytes, Frames(40));
    Append(bytes, Id3v1("End", 1));
    auto* extractor = NewHostObject<CMp3MetadataParser>(&CountingHost::Api, &CountingHost::Api);
    // Taken as byte positions, 0 and 5 lie in the 10-byte tag header and 12 in the header of the
    // first frame. In each case no title may appear, while the genre keeps its default.
    for (int64_t failAt : {0, 5, 12}) {
        MemoryStream stream(bytes, u"/z.mp3");
        stream.FailReadsFrom(failAt);
        EXPECT_FALSE(extractor->Extract(&stream));
        EXPECT_STREQ(extractor->GetPropertyValue("dc:title"), nullptr) << failAt;
        EXPECT_STREQ(extractor->GetPropertyValue("upnp:genre"), "unknown");
    }
    extractor->Release();
}
