/*
 * Checks the bit reader against bits picked out one by one, then the timestamp functions against
 * packets built by hand. A PES header is tested alone first, then at an offset inside a program
 * stream, then as the payload of a 188-byte transport packet, so each later test relies on the
 * header rules of the earlier ones. Outputs are preset to values such as -1, which makes a field
 * that was not stored visible. Times come back in units of 100 ns.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/CBitReader.h"
#include "media/PesTimestamp.h"

TEST(BitReader, ReadsAcrossWordsAndFlagsOverrun) {
    const uint8_t three[] = {0xAA, 0xBB, 0xCC};
    CBitReader reader;
    reader.Init(nullptr);
    reader.Load(three, 3);
    EXPECT_EQ(reader.ReadBits(8), 0xAAu);
    EXPECT_EQ(reader.ReadBits(16), 0xBBCCu);
    EXPECT_FALSE(reader.Overrun());
    // The three bytes hold 24 bits, all taken by now. Taking the last one leaves the flag clear;
    // the 25th sets it.
    reader.ReadBits(1);
    EXPECT_TRUE(reader.Overrun());
    EXPECT_EQ(reader.PeekBits(0), 0u);

    // Load clears the overrun flag of the previous buffer, and an empty buffer counts as overrun
    // only once a bit is taken.
    reader.Load(nullptr, 0);
    EXPECT_FALSE(reader.Overrun());
    reader.SkipBits(1);
    EXPECT_TRUE(reader.Overrun());
}

// Every field of 1 to 32 bits at every bit offset of a 16-byte buffer, against the bits
// taken one at a time.
TEST(BitReader, EveryFieldAtEveryOffset) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(16);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    // Bits count from the top of each byte: i = 9 is byte 1 shifted right by 6.
    auto bit = [&](uint32_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; };
    for (uint32_t offset = 0; offset < 128; ++offset) {
        for (uint32_t n = 1; n <= 32 && offset + n <= 128; ++n) {
            CBitReader reader;
            reader.Load(bytes.data(), 16);
            // The start is reached in skips of at most 13 bits, so offset 30 takes 13, 13 and 4,
            // and skipping is tested together with reading.
            for (uint32_t skipped = 0; skipped < offset;) {
                const uint32_t step = offset - skipped < 13 ? offset - skipped : 13;
                reader.SkipBits(step);
                skipped += step;
            }
            uint32_t expected = 0;
            for (uint32_t i = 0; i < n; ++i) expected = expected << 1 | bit(offset + i);
            ASSERT_EQ(reader.ReadBits(n), expected) << "offset " << offset << " bits " << n;
            ASSERT_FALSE(reader.Overrun());
        }
    }
    CBitReader reader;
    reader.Load(bytes.data(), 16);
    reader.ReadBits(12);
    EXPECT_EQ(reader.ReadBits(24), (uint32_t{bytes[1] & 0x0Fu} << 20) | (bytes[2] << 12) |
                                       (bytes[3] << 4) | (bytes[4] >> 4));
}

namespace {
// The five timestamp bytes of a PES header: 4-bit prefix, 33 bits with marker bits.
void PutTimestamp(std::vector<uint8_t>& out, uint8_t prefix, uint64_t ticks) {
    // The 33 bits are split into groups of 3, 8, 7, 8 and 7, with a marker bit of 1 after the
    // first, third and last. 90,000 ticks with prefix 2 give the hex bytes 21 00 05 BF 21.
    out.push_back(static_cast<uint8_t>(prefix << 4 | ((ticks >> 30) & 7) << 1 | 1));
    out.push_back(static_cast<uint8_t>(ticks >> 22));
    out.push_back(static_cast<uint8_t>(((ticks >> 15) & 0x7F) << 1 | 1));
    out.push_back(static_cast<uint8_t>(ticks >> 7));
    out.push_back(static_cast<uint8_t>((ticks & 0x7F) << 1 | 1));
}

// The eighth byte says which timestamps follow and the ninth how many bytes they take, 5 for each.
// A PTS has prefix 2 when alone and 3 when a DTS, with prefix 1, comes after it. The packet is 14
// or 19 bytes long.
std::vector<uint8_t> Mpeg2Pes(bool withDts, uint64_t pts, uint64_t dts) {
    std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0xFF, 0xFF, 0x80,
                              static_cast<uint8_t>(withDts ? 0xC0 : 0x80),
                              static_cast<uint8_t>(withDts ? 10 : 5)};
    PutTimestamp(p, withDts ? 3 : 2, pts);
    if (withDts) PutTimestamp(p, 1, dts);
    return p;
}
}  // namespace

TEST(PesTimestamp, Mpeg2Headers) {
    int64_t pts = -1, dts = -1;
    std::vector<uint8_t> ptsOnly = Mpeg2Pes(false, 90000, 0);
    // The -1 reports that no DTS was read, not that the call failed: the PTS is stored all the
    // same.
    EXPECT_EQ(ParsePesTimestamp(ptsOnly.data(), static_cast<int32_t>(ptsOnly.size()), &pts, nullptr, &dts), -1);
    EXPECT_EQ(pts, 10000000) << "90,000 ticks are one second";
    EXPECT_EQ(dts, -1);

    std::vector<uint8_t> both = Mpeg2Pes(true, (1ull << 33) - 1, 45000);
    EXPECT_EQ(ParsePesTimestamp(both.data(), static_cast<int32_t>(both.size()), &pts, nullptr, &dts), 0);
    EXPECT_EQ(pts, static_cast<int64_t>(((1ull << 33) - 1) * 3000 / 27));
    EXPECT_EQ(dts, 5000000);
    EXPECT_EQ(ParsePesTimestamp(both.data(), static_cast<int32_t>(both.size()), nullptr, nullptr, nullptr), 0);

    // The packet length field (0xFFFF here) never widens the read: a DTS cut off by the
    // caller's length is not read.
    pts = dts = -1;
    EXPECT_EQ(ParsePesTimestamp(both.data(), 16, &pts, nullptr, &dts), -1);
    EXPECT_EQ(dts, -1);

    std::vector<uint8_t> badMarker = Mpeg2Pes(false, 90000, 0);
    // Byte 11 is the third timestamp byte. Clearing its lowest bit breaks a marker, and the PTS
    // must then stay unstored.
    badMarker[11] &= 0xFE;
    pts = -1;
    EXPECT_EQ(ParsePesTimestamp(badMarker.data(), static_cast<int32_t>(badMarker.size()), &pts, nullptr, nullptr), -1);
    EXPECT_EQ(pts, -1);
    std::vector<uint8_t> badPrefix = ptsOnly;
    badPrefix[2] = 2;
    EXPECT_EQ(ParsePesTimestamp(badPrefix.data(), 14, &pts, nullptr, nullptr), -1);
    EXPECT_EQ(ParsePesTimestamp(ptsOnly.data(), 13, &pts, nullptr, nullptr), -1);
}

TEST(PesTimestamp, Mpeg1ModeSticksToTheStream) {
    // Stuffing byte 0xFF at offset 6, then a PTS of 0.
    std::vector<uint8_t> first = {0, 0, 1, 0xC0, 0, 8, 0xFF};
    PutTimestamp(first, 2, 900);
    first.resize(14, 0xFF);
    uint8_t mode = 0;
    int64_t pts = -1;
    EXPECT_EQ(ParsePesTimestamp(first.data(), 14, &pts, &mode, nullptr), -1) << "MPEG-1 is always -1";
    // The stuffing byte switches the mode to 1. The caller has to keep that value for the stream's
    // later packets, because the next one has no stuffing to recognise MPEG-1 by.
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(pts, 100000);

    std::vector<uint8_t> second = {0, 0, 1, 0xC0, 0, 8};
    PutTimestamp(second, 2, 1800);  // offset 6 holds 0x21
    second.resize(14, 0);
    pts = -1;
    EXPECT_EQ(ParsePesTimestamp(second.data(), 14, &pts, &mode, nullptr), -1);
    EXPECT_EQ(pts, 200000);
    uint8_t fresh = 0;
    pts = -1;
    EXPECT_EQ(ParsePesTimestamp(second.data(), 14, &pts, &fresh, nullptr), -1);
    EXPECT_EQ(pts, -1) << "without the mode the same bytes are no MPEG-2 header";

    // Stuffing up to the end of the buffer leaves nothing to read.
    std::vector<uint8_t> stuffed = {0, 0, 1, 0xC0, 0, 8};
    stuffed.resize(20, 0xFF);
    EXPECT_EQ(ParsePesTimestamp(stuffed.data(), 20, &pts, &mode, nullptr), -1);
}

TEST(PesTimestamp, ProgramStreamPackets) {
    std::vector<uint8_t> buffer = {0xAA, 0xBB};
    std::vector<uint8_t> pes = Mpeg2Pes(true, 90000, 90000);
    buffer.insert(buffer.end(), pes.begin(), pes.end());
    uint8_t id = 0;
    int64_t pts = -1, dts = -1;
    const int32_t length = static_cast<int32_t>(buffer.size());
    EXPECT_EQ(ReadProgramStreamTimestamp(buffer.data(), length, 2, &id, &pts, nullptr, &dts), 0);
    EXPECT_EQ(id, 0xE0);
    EXPECT_EQ(pts, 10000000);
    // Packets with these stream ids have no optional PES header in MPEG-2 systems. They are
    // accepted with 0, but the id is not stored. Byte 5 is the stream id, 3 bytes past the
    // packet's offset of 2.
    for (uint8_t noHeader : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) {
        buffer[5] = noHeader;
        id = 0;
        EXPECT_EQ(ReadProgramStreamTimestamp(buffer.data(), length, 2, &id, &pts, nullptr, &dts), 0);
        EXPECT_EQ(id, 0);
    }
    for (int32_t offset : {-1, length - 3, length, 1 << 30})
        EXPECT_EQ(ReadProgramStreamTimestamp(buffer.data(), length, offset, &id, &pts, nullptr, &dts), -1);
}

TEST(PesTimestamp, TransportPackets) {
    std::vector<uint8_t> packet(188, 0xFF);
    const uint8_t header[] = {0x47, 0x41, 0x00, 0x10};  // unit start, PID 0x100, payload only
    std::copy(header, header + 4, packet.begin());
    std::vector<uint8_t> pes = Mpeg2Pes(true, 90000, 45000);
    std::copy(pes.begin(), pes.end(), packet.begin() + 4);
    uint32_t pid = 0;
    int64_t pts = -1, dts = -1, pcr = -1;
    uint8_t discontinuity = 9;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 188, &pid, &pts, &pcr, &dts, &discontinuity), 0);
    EXPECT_EQ(pid, 0x100u);
    EXPECT_EQ(pts, 10000000);
    EXPECT_EQ(dts, 5000000);
    EXPECT_EQ(pcr, -1);
    EXPECT_EQ(discontinuity, 0);

    // Adaptation field only, with a discontinuity and a PCR of base 1, extension 0.
    const uint8_t adaptation[] = {0x47, 0x41, 0x00, 0x20, 7, 0x90, 0, 0, 0, 0, 0xFE, 0};
    std::copy(adaptation, adaptation + sizeof adaptation, packet.begin());
    pts = -1;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 188, &pid, &pts, &pcr, nullptr, &discontinuity), 0);
    EXPECT_EQ(pts, -1) << "no payload in an adaptation-only packet";
    EXPECT_EQ(pcr, 111);
    EXPECT_EQ(discontinuity, 1);

    // A payload said to start beyond the packet is not read.
    packet[3] = 0x30;
    // The payload would start at 4 + 1 + 183 = 188, just past the last byte; with 250 it would
    // start at 255. Neither makes the packet an error.
    packet[4] = 183;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 188, &pid, &pts, nullptr, nullptr, nullptr), 0);
    packet[4] = 250;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 188, &pid, &pts, nullptr, nullptr, nullptr), 0);
    // A PCR cut off by the caller's length is not stored.
    packet[3] = 0x20;
    packet[4] = 7;
    pcr = -1;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 8, &pid, nullptr, &pcr, nullptr, nullptr), 0);
    EXPECT_EQ(pcr, -1);

    packet[0] = 0x48;
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 188, &pid, &pts, &pcr, &dts, nullptr), -1);
    EXPECT_EQ(ReadTransportPacketTimestamp(packet.data(), 3, &pid, &pts, &pcr, &dts, nullptr), -1);
}
