/*
 * Checks the WAV detector against headers built in memory and against fixtures measured by
 * ffprobe. CanonicalWav writes a complete header whose single fields a test may then spoil, and
 * the Wav fixture passes the bytes to one detector per test and reads the properties back. The
 * expected durations follow from the bytes after the first 44 divided by the byte rate in the
 * header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/CWAVDetector.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

namespace {
using Bytes = std::vector<uint8_t>;

template <class T>
struct Releaser {
    void operator()(T* object) const { object->Release(); }
};

// A canonical 44-byte header for 16-bit PCM, followed by silence up to size bytes.
Bytes CanonicalWav(uint32_t channels, uint32_t rate, size_t size) {
    // size must be at least 44, because the header is written without a bounds check and the size
    // fields subtract 8 and 44 from it. The zeros left behind it are the silence.
    Bytes bytes(size, 0);
    // RIFF numbers are little-endian: 44100 (0xAC44) in 4 bytes is stored as 44 AC 00 00.
    auto put = [&](size_t at, uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(bytes.data(), "RIFF", 4);
    // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
    put(4, static_cast<uint32_t>(size - 8), 4);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels * 2, 4);
    put(32, channels * 2, 2);
    put(34, 16, 2);
    std::memcpy(bytes.data() + 36, "data", 4);
    put(40, static_cast<uint32_t>(size - 44), 4);
    return bytes;
}

class Wav : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        detector.reset(NewHostObject<CWAVDetector>(&CountingHost::Api, &CountingHost::Api));
    }
    void TearDown() override {
        // The detector is a member of the fixture and would outlive this check, so it has to be
        // released first.
        detector.reset();
        EXPECT_EQ(CountingHost::Get().live, 0);
    }
    bool Detect(const Bytes& bytes) {
        MemoryStream stream(bytes, u"/sounds/tone.wav");
        return detector->Detect(&stream);
    }
    std::string operator[](const char* name) { return ValueOf(*detector, name); }
    std::unique_ptr<CWAVDetector, Releaser<CWAVDetector>> detector;
};
}  // namespace

TEST_F(Wav, CanonicalHeader) {
    // 1,764,000 audio bytes at 44100 * 2 * 2 = 176,400 bytes per second last 10 s, and eight times
    // that rate is the bitrate of 1,411,200.
    ASSERT_TRUE(Detect(CanonicalWav(2, 44100, 1764044)));
    std::vector<std::string> lines = PropertyLines(*detector);
    const std::vector<std::string> expected = {
        "dc:title=tone.wav",
        "vovizi:filepath=/sounds/tone.wav",
        "res@size=1764044",
        "upnp:class=object.item.audioItem.musicTrack",
        "res@bitrate=1411200",
        "res@duration=0:00:10.000",
        "res@nrAudioChannels=2",
        "res@sampleFrequency=44100",
        "res@protocolInfo=http-get:*:audio/wav:WAV;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(detector->GetDuration(), 10000);
    EXPECT_STREQ(detector->GetMimeType(), "audio/wav");
    EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);

    // 970,200 / 176,400 is 5.5, which shows that the fraction of a second is kept.
    ASSERT_TRUE(Detect(CanonicalWav(2, 44100, 44 + 970200)));
    EXPECT_EQ((*this)["res@duration"], "0:00:05.500");
}

TEST_F(Wav, ShortOrForeignFilesAreRefused) {
    // A header with no audio behind it is refused; a single byte more is enough.
    EXPECT_FALSE(Detect(CanonicalWav(2, 44100, 44)));
    EXPECT_TRUE(Detect(CanonicalWav(2, 44100, 45)));
    Bytes rifx = CanonicalWav(2, 44100, 100);
    rifx[3] = 'X';
    EXPECT_FALSE(Detect(rifx));
    Bytes avi = CanonicalWav(2, 44100, 100);
    std::memcpy(avi.data() + 8, "AVI ", 4);
    EXPECT_FALSE(Detect(avi));
    Bytes silent = CanonicalWav(2, 44100, 100);
    // Clears the byte rate, the divisor of the duration. The file is still accepted.
    silent[28] = silent[29] = silent[30] = silent[31] = 0;
    ASSERT_TRUE(Detect(silent));
    EXPECT_EQ(detector->GetDuration(), 0) << "a byte rate of 0 gives no duration";
}

// The figures are read at the canonical positions. Where fmt sits there (canonical, LIST
// after fmt) they agree with ffprobe, except that the LIST chunk counts as audio in the
// duration (1,001 ms against ffprobe's 1,000). With a JUNK chunk before fmt the canonical
// positions hold the JUNK payload (zeros), so every figure is 0 where ffprobe, which walks
// the chunks, reports 44,100 Hz, two channels and one second.
TEST_F(Wav, FixturesAgainstFfprobe) {
    const struct {
        const char* name;
        int64_t duration;
        bool fmtInPlace;
    } cases[] = {{"canonical.wav", 1000, true}, {"with-list.wav", 1001, true}, {"junk-first.wav", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = Fixtures::Probe(c.name);
        MemoryStream stream = MemoryStream::FromFile(Fixtures::Path(c.name));
        ASSERT_TRUE(detector->Detect(&stream));
        EXPECT_EQ(detector->GetDuration(), c.duration);
        // Worked out again from ffprobe's bitrate instead of the detector's own, so a byte rate
        // read wrongly cannot cancel itself out. The division by 8 turns bits into bytes per
        // second.
        EXPECT_EQ(detector->GetDuration(), c.fmtInPlace ? (stream.GetSize() - 44) * 1000 /
                                                              (std::stoll(probe["bit_rate"]) / 8)
                                                        : 0);
        if (c.fmtInPlace) {
            EXPECT_EQ((*this)["res@sampleFrequency"], probe["sample_rate"]);
            EXPECT_EQ((*this)["res@nrAudioChannels"], probe["channels"]);
            EXPECT_EQ((*this)["res@bitrate"], probe["bit_rate"]);
        } else {
            EXPECT_EQ((*this)["res@sampleFrequency"], "0");
            EXPECT_EQ((*this)["res@nrAudioChannels"], "0");
            EXPECT_EQ((*this)["res@bitrate"], "0");
            EXPECT_EQ(probe["sample_rate"], "44100");
        }
    }
}
