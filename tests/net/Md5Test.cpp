/*
 * Checks the MD5 routines and NetBytesToHex against known digests. Md5Hex runs the whole chain of
 * init, two updates, final and hex conversion, and the digest tests compare its text with the
 * expected one. The last test covers the buffer limits of the hex conversion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NetMd5.h"

namespace {

std::string Md5Hex(const std::string& text, size_t split = std::string::npos) {
    NetMd5Context context;
    NetMd5Init(&context);
    // Clamped to the text's length. With the default split the first update gets everything and
    // the second gets 0 bytes, which must not change the digest.
    size_t first = split < text.size() ? split : text.size();
    NetMd5Update(&context, text.data(), first);
    NetMd5Update(&context, text.data() + first, text.size() - first);
    uint8_t digest[16];
    NetMd5Final(&context, digest);
    char hex[33];
    EXPECT_EQ(NetBytesToHex(digest, 16, hex, sizeof(hex)), 32);
    return hex;
}

const std::pair<const char*, const char*> kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesTheRfc1321TestSuite) {
    for (const auto& vector : kRfc1321Suite) {
        SCOPED_TRACE(vector.first);
        EXPECT_EQ(Md5Hex(vector.first), vector.second);
    }
}

TEST(Md5, GivesTheSameDigestHoweverTheInputIsSplit) {
    // Splits on both sides of the 56-byte padding limit and the 64-byte block.
    for (const auto& vector : kRfc1321Suite) {
        std::string text = vector.first;
        for (size_t split = 0; split <= text.size(); ++split) {
            SCOPED_TRACE(split);
            EXPECT_EQ(Md5Hex(text, split), vector.second);
        }
    }
    std::string million(1000000, 'a');
    // 333333 is 5208 blocks of 64 bytes plus 21, so the second update starts inside a block.
    EXPECT_EQ(Md5Hex(million, 333333), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(BytesToHex, WritesLowerCaseAndRefusesSmallBuffers) {
    const uint8_t bytes[] = {0x00, 0x9f, 0xA0, 0xff};
    char text[12];
    std::memset(text, '#', sizeof(text));
    // Four bytes need 8 digits and a terminator, so 9 just fits. The result does not count the
    // terminator.
    EXPECT_EQ(NetBytesToHex(bytes, 4, text, 9), 8);
    EXPECT_STREQ(text, "009fa0ff");
    EXPECT_EQ(text[9], '#');

    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(NetBytesToHex(bytes, 4, text, 8), -1);  // no room for the terminator
    // A refused conversion leaves an empty string and touches nothing else.
    EXPECT_EQ(text[0], '\0');
    for (size_t i = 1; i < sizeof(text); ++i) EXPECT_EQ(text[i], '#') << i;

    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(NetBytesToHex(bytes, 4, text, 0), -1);
    // With a size of 0 not even the terminator may be written.
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(NetBytesToHex(bytes, 0, text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(NetBytesToHex(bytes, 4, nullptr, 64), -1);
    EXPECT_EQ(NetBytesToHex(nullptr, 4, text, sizeof(text)), -1);
}

}  // namespace
