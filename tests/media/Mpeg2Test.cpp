#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "VideoFixtures.h"
#include "media/CMpeg2PSContainerParser.h"
#include "media/CMpeg2TSContainerParser.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Quorvan::Nevrasca::UpnpStack::IMediaDetector;

// What the detectors compute from two PTS values of 90 kHz ticks.
int64_t DurationMs(int64_t firstTicks, int64_t lastTicks) {
    return (lastTicks * 3000 / 27 - firstTicks * 3000 / 27) / 10000;
}

void PutPts(Bytes& out, uint64_t ticks) {
    out.push_back(static_cast<uint8_t>(0x21 | ((ticks >> 29) & 0x0E)));
    out.push_back(static_cast<uint8_t>(ticks >> 22));
    out.push_back(static_cast<uint8_t>(0x01 | ((ticks >> 14) & 0xFE)));
    out.push_back(static_cast<uint8_t>(ticks >> 7));
    out.push_back(static_cast<uint8_t>(0x01 | ((ticks << 1) & 0xFE)));
}
// A PES header with a PTS (or none for -1), of total length bytes.
Bytes Pes(uint8_t streamId, int64_t ticks, size_t length) {
    Bytes pes = {0, 0, 1, streamId};
    PutBig(pes, length - 6, 2);
    pes.push_back(0x80);
    pes.push_back(ticks >= 0 ? 0x80 : 0x00);
    pes.push_back(ticks >= 0 ? 5 : 0);
    if (ticks >= 0) PutPts(pes, static_cast<uint64_t>(ticks));
    pes.resize(length, 0xFF);
    return pes;
}
// One 188-byte transport packet of pid; a PES start with a PTS when ticks >= 0.
Bytes TsPacket(uint32_t pid, int64_t ticks) {
    Bytes packet = {0x47, static_cast<uint8_t>((ticks >= 0 ? 0x40 : 0) | pid >> 8),
                    static_cast<uint8_t>(pid), 0x10};
    const Bytes pes = ticks >= 0 ? Pes(0xE0, ticks, 184) : Bytes(184, 0xFF);
    packet.insert(packet.end(), pes.begin(), pes.end());
    return packet;
}
// A packet of pid that starts a section of table with the given entries, CRC not
// computed (the detector does not check it).
Bytes SectionPacket(uint32_t pid, uint8_t table, const Bytes& fixed, const Bytes& entries) {
    Bytes packet = {0x47, static_cast<uint8_t>(0x40 | pid >> 8), static_cast<uint8_t>(pid), 0x10, 0};
    packet.push_back(table);
    PutBig(packet, 0xB000 | (5 + fixed.size() + entries.size() + 4), 2);
    packet.insert(packet.end(), {0, 1, 0xC1, 0, 0});
    packet.insert(packet.end(), fixed.begin(), fixed.end());
    packet.insert(packet.end(), entries.begin(), entries.end());
    packet.resize(packet.size() + 4, 0);  // CRC
    packet.resize(188, 0xFF);
    return packet;
}
// The program association (program 1 mapped at pmtPid) and a program map whose streams
// are (stream type, PID) pairs.
Bytes PatPacket(uint32_t pmtPid) {
    Bytes entries = {0, 0, 0xE0, 0x10};  // the network PID, passed over
    PutBig(entries, 1, 2);
    PutBig(entries, 0xE000 | pmtPid, 2);
    return SectionPacket(0, 0x00, {}, entries);
}
Bytes PmtPacket(uint32_t pmtPid, std::initializer_list<std::pair<uint8_t, uint32_t>> streams) {
    Bytes fixed = {0xE1, 0x00, 0xF0, 0x02, 0x0E, 0x00};  // PCR PID, a 2-byte program descriptor
    Bytes entries;
    for (const auto& [type, pid] : streams) {
        entries.push_back(type);
        PutBig(entries, 0xE000 | pid, 2);
        PutBig(entries, 0xF003, 2);
        entries.insert(entries.end(), {0x52, 0x01, 0x00});  // one descriptor of 3 bytes
    }
    return SectionPacket(pmtPid, 0x02, fixed, entries);
}
Bytes PackHeader() {
    return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
}

template <class Detector>
class Mpeg : public DetectorTest<Detector> {
protected:
    Mpeg() : DetectorTest<Detector>(u"/videos/recording.mpg") {}
};
using Ts = Mpeg<CMpeg2TSContainerParser>;
using Ps = Mpeg<CMpeg2PSContainerParser>;

void ExpectFixtureDuration(IMediaDetector& detector, const std::string& name) {
    MemoryStream stream = VideoFixtures::Open(name);
    ASSERT_TRUE(detector.Detect(&stream));
    auto probe = VideoFixtures::Probe(name);
    EXPECT_EQ(detector.GetDuration(), DurationMs(std::stoll(probe["first_pts"]), std::stoll(probe["last_pts"])));
    EXPECT_STREQ(detector.GetMimeType(), "video/mpeg");
    EXPECT_EQ(detector.GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    EXPECT_EQ(ValueOf(detector, "upnp:class"), "object.item.videoItem");
}
}  // namespace

TEST_F(Ts, FixturesOfEveryPacketSize) {
    for (const char* name : {"ts188.ts", "m2ts192.m2ts", "ts204.ts", "high-rate.ts"}) {
        SCOPED_TRACE(name);
        ExpectFixtureDuration(*detector, name);
        EXPECT_EQ((*this)["res@protocolInfo"],
                  "http-get:*:video/mpeg:MPEG_TS_HD_EU_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    }
}

TEST_F(Ts, PacketsByHand) {
    // First PTS 1 s, last PTS of the same PID 61 s; a later PTS of another PID is not
    // looked at.
    Bytes stream;
    auto add = [&stream](const Bytes& packet) { stream.insert(stream.end(), packet.begin(), packet.end()); };
    add(TsPacket(0x100, 90000));
    for (int i = 0; i < 40; ++i) add(TsPacket(0x100, -1));
    add(TsPacket(0x100, 61 * 90000));
    add(TsPacket(0x101, 99 * 90000));
    for (int i = 0; i < 10; ++i) add(TsPacket(0x100, -1));
    ASSERT_TRUE(Detect(stream));
    EXPECT_EQ(detector->GetDuration(), 60000);
    EXPECT_EQ((*this)["res@duration"], "0:01:00.000");

    // Valid packets without any PES timestamp.
    Bytes plain;
    const Bytes null = TsPacket(0x1FFF, -1);
    for (int i = 0; i < 30; ++i) plain.insert(plain.end(), null.begin(), null.end());
    ASSERT_TRUE(Detect(plain));
    EXPECT_EQ((*this)["res@duration"], "0:00:00.000");

    // Random bytes, and packets too few for a window.
    std::mt19937 random(7);
    Bytes noise(20000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    EXPECT_FALSE(Detect(noise));
    Bytes few(plain.begin(), plain.begin() + 188 * 4);
    few.resize(4000, 0);
    EXPECT_FALSE(Detect(few));
}

// MPEG_TS_HD_EU_ISO is named only when the program map gives the video stream as
// MPEG-2; the map is read before the first timestamp and in the last 8 MiB alike.
TEST_F(Ts, ProfileFromTheProgramMap) {
    auto stream = [](const Bytes& head, const Bytes& tail) {
        Bytes all = head;
        const Bytes first = TsPacket(0x100, 90000);
        all.insert(all.end(), first.begin(), first.end());
        for (int i = 0; i < 30; ++i) {
            const Bytes packet = TsPacket(0x100, -1);
            all.insert(all.end(), packet.begin(), packet.end());
        }
        all.insert(all.end(), tail.begin(), tail.end());
        for (int i = 0; i < 10; ++i) {
            const Bytes packet = TsPacket(0x100, i == 9 ? 2 * 90000 : -1);
            all.insert(all.end(), packet.begin(), packet.end());
        }
        return all;
    };
    auto join = [](const Bytes& a, const Bytes& b) {
        Bytes all = a;
        all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    const Bytes pat = PatPacket(0x1000);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* profile;
    };
    const Case cases[] = {
        {"MPEG-2 video", stream(join(pat, PmtPacket(0x1000, {{0x02, 0x100}, {0x03, 0x101}})), {}),
         "MPEG_TS_HD_EU_ISO"},
        {"sound listed before the MPEG-2 video", stream(join(pat, PmtPacket(0x1000, {{0x0F, 0x101}, {0x02, 0x100}})), {}),
         "MPEG_TS_HD_EU_ISO"},
        {"H.264 video", stream(join(pat, PmtPacket(0x1000, {{0x1B, 0x100}, {0x0F, 0x101}})), {}), nullptr},
        {"HEVC video", stream(join(pat, PmtPacket(0x1000, {{0x24, 0x100}})), {}), nullptr},
        {"sound only", stream(join(pat, PmtPacket(0x1000, {{0x03, 0x101}})), {}), nullptr},
        {"no program tables", stream({}, {}), nullptr},
        {"a map on a PID the association does not name", stream(join(pat, PmtPacket(0x1001, {{0x02, 0x100}})), {}),
         nullptr},
        {"the tables only in the tail", stream({}, join(pat, PmtPacket(0x1000, {{0x02, 0x100}}))), "MPEG_TS_HD_EU_ISO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Detect(c.bytes));
        EXPECT_STREQ(detector->GetDlnaProfile(), c.profile);
        EXPECT_EQ((*this)["res@protocolInfo"],
                  std::string("http-get:*:video/mpeg:") + (c.profile ? std::string(c.profile) + ";" : "") +
                      "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
        EXPECT_EQ(detector->GetDuration(), 1000);
    }
    // A map whose stream loop runs past the packet is read only up to the packet's end.
    Bytes cut = PmtPacket(0x1000, {{0x0F, 0x101}});
    cut[6] = 0xBF;  // section length 0xFFF
    cut[7] = 0xFF;
    ASSERT_TRUE(Detect(stream(join(pat, cut), {})));
    EXPECT_STREQ(detector->GetDlnaProfile(), nullptr);
}

TEST_F(Ts, PacketSizeProbe) {
    Bytes packets;
    for (int i = 0; i < 3; ++i) {
        packets.insert(packets.end(), {1, 2, 3, 4});
        const Bytes packet = TsPacket(0x20, -1);
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    auto probe = CMpeg2TSContainerParser::DetectPacketSize(packets.data(), packets.size());
    EXPECT_EQ(probe.size, 192u);
    EXPECT_EQ(probe.start, 0u);
    // With fewer than 188 bytes after the first sync byte, no size is guessed.
    probe = CMpeg2TSContainerParser::DetectPacketSize(packets.data(), 100);
    EXPECT_EQ(probe.size, 0u);
    EXPECT_EQ(probe.skip, 4u);
}

TEST_F(Ps, FixturesAtAndAboveOneWindow) {
    for (const char* name : {"short.vob", "long.vob", "short.mpg", "long.mpg"}) {
        SCOPED_TRACE(name);
        ExpectFixtureDuration(*detector, name);
        EXPECT_EQ((*this)["res@protocolInfo"],
                  "http-get:*:video/mpeg:MPEG_PS_NTSC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    }
    // Cut at exactly one window, and a little after: the last short read is still read.
    for (size_t size : {size_t{CMpeg2PSContainerParser::kWindowSize}, size_t{CMpeg2PSContainerParser::kWindowSize} + 5000}) {
        MemoryStream stream = VideoFixtures::Open("long.vob");
        stream.Resize(size);
        ASSERT_TRUE(detector->Detect(&stream));
        EXPECT_GT(detector->GetDuration(), 0);
    }
}

TEST_F(Ps, PacksByHand) {
    Bytes stream;
    auto add = [&stream](const Bytes& part) { stream.insert(stream.end(), part.begin(), part.end()); };
    for (int i = 0; i <= 20; ++i) {
        add(PackHeader());
        add(Pes(0xE0, i % 10 == 0 ? 90000 + i * 9000 : -1, 300));
        add(Pes(0xC0, 1000000 + i, 100));
    }
    add({0, 0, 1, 0xB9});
    ASSERT_TRUE(Detect(stream));
    EXPECT_EQ(detector->GetDuration(), 2000);

    // Without pack headers nothing is taken; neither is a file of padding alone.
    Bytes bare(stream.begin() + 14, stream.begin() + 14 + 300);
    EXPECT_FALSE(Detect(bare));
    EXPECT_FALSE(Detect(Bytes(5000, 0)));
}
