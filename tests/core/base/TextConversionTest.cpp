#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/base/TextConversion.h"
#include "support/CountingHost.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "iconv is asked for UTF-16LE");

namespace {

UpnpMallocFunc HostMalloc() { return reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc")); }
UpnpFreeFunc HostFree() { return reinterpret_cast<UpnpFreeFunc>(CountingHost::Api("free")); }

class TextConversion : public ::testing::Test {
protected:
    void SetUp() override { CountingHost::Reset(); }
    void TearDown() override {
        // Every scratch array goes back to the caller's free, on every path.
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }
};

// Each source is copied into a block of exactly its count, so the sanitizer build sees
// any read past the count; the `beyond` units or bytes lie in the same block after it.
struct Utf16Case {
    std::u16string source;
    uint32_t count;
    std::vector<uint8_t> utf8;  // expected bytes
    int32_t result;
};

struct Utf8Case {
    std::vector<uint8_t> source;
    uint32_t count;
    std::u16string utf16;  // expected units
    int32_t result;
};

int32_t ToUtf8(const std::u16string& source, uint32_t count, std::vector<uint8_t>* out) {
    std::unique_ptr<char16_t[]> exact(new char16_t[source.size()]);
    std::memcpy(exact.get(), source.data(), source.size() * sizeof(char16_t));
    out->assign(count * 3 + 1, 0xEE);
    const int32_t r = ConvertUtf16ToUtf8(exact.get(), out->data(), count, HostMalloc(), HostFree());
    out->resize(r > 0 ? static_cast<size_t>(r) : 0);
    return r;
}

int32_t ToUtf16(const std::vector<uint8_t>& source, uint32_t count, std::u16string* out) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[source.size()]);
    std::memcpy(exact.get(), source.data(), source.size());
    out->assign(count + 1, u'\xEEEE');
    const int32_t r = ConvertUtf8ToUtf16(exact.get(), &(*out)[0], count, HostMalloc(), HostFree());
    out->resize(r > 0 ? static_cast<size_t>(r) : 0);
    return r;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t x : bytes) snprintf(b, sizeof b, "%02X ", x), s += b;
    return s;
}

TEST_F(TextConversion, Utf16ToUtf8Cases) {
    const Utf16Case cases[] = {
        {u"abc", 3, {0x61, 0x62, 0x63}, 3},
        {u"abc", 2, {0x61, 0x62}, 2},  // only the counted units
        {std::u16string(u"a\0b", 3), 3, {0x61, 0x00, 0x62}, 3},
        {u"\u00E9", 1, {0xC3, 0xA9}, 2},
        {u"\u20AC", 1, {0xE2, 0x82, 0xAC}, 3},
        {u"\U0001F600", 2, {0xF0, 0x9F, 0x98, 0x80}, 4},
        {u"\u007F\u0080\u07FF\u0800\uFFFF", 5,
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, 11},
        {u"\U00010000\U0010FFFF", 4, {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}, 8},
        // Refused: a low surrogate where a code point begins, a high one without its low
        // one, and a high one as the last counted unit (its low one lies beyond the count).
        {u"\xDC00", 1, {}, -1},
        {u"a\xDFFF", 2, {}, -1},
        {u"\xD800" u"A", 2, {}, -1},
        {u"\xD83D\xD83D\xDE00", 3, {}, -1},
        {u"\U0001F600", 1, {}, -1},
        {u"ab\xDBFF", 3, {}, -1},
    };
    for (const Utf16Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(ToUtf8(c.source, c.count, &out), c.result) << Hex(c.utf8);
        EXPECT_EQ(out, c.utf8) << Hex(c.utf8);
    }
}

TEST_F(TextConversion, Utf8ToUtf16Cases) {
    const Utf8Case cases[] = {
        {{0x61, 0x62, 0x63}, 3, u"abc", 3},
        {{0xC3, 0xA9}, 2, u"\u00E9", 1},
        {{0xE2, 0x82, 0xAC}, 3, u"\u20AC", 1},
        {{0xF0, 0x9F, 0x98, 0x80}, 4, u"\U0001F600", 2},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, u"\U0010FFFF", 2},
        {{0xEF, 0xBF, 0xBF, 0x00, 0x7F}, 5, std::u16string(u"\uFFFF\0\x7F", 3), 3},
        // Above 0x10FFFF.
        {{0xF4, 0x90, 0x80, 0x80}, 4, u"", -1},
        {{0xF7, 0xBF, 0xBF, 0xBF}, 4, u"", -1},
        // Overlong forms: '/' as C0 AF, E0 80 AF and F0 80 80 AF; NUL as C0 80.
        {{0xC0, 0xAF}, 2, u"", -1},
        {{0xC1, 0xBF}, 2, u"", -1},
        {{0xC0, 0x80}, 2, u"", -1},
        {{0xE0, 0x80, 0xAF}, 3, u"", -1},
        {{0xE0, 0x9F, 0xBF}, 3, u"", -1},
        {{0xF0, 0x80, 0x80, 0xAF}, 4, u"", -1},
        {{0xF0, 0x8F, 0xBF, 0xBF}, 4, u"", -1},
        // Surrogate values.
        {{0xED, 0xA0, 0x80}, 3, u"", -1},
        {{0xED, 0xBF, 0xBF}, 3, u"", -1},
        {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, 6, u"", -1},
        // Bad continuation bytes.
        {{0xC3, 0x28}, 2, u"", -1},
        {{0xE2, 0x28, 0xA1}, 3, u"", -1},
        {{0xE2, 0x82, 0xC0}, 3, u"", -1},
        {{0xF0, 0x9F, 0x98, 0x7F}, 4, u"", -1},
        // Tails cut short by the count (the rest of the form lies beyond it).
        {{0xE2, 0x82, 0xAC}, 2, u"", -1},
        {{0x61, 0xF0, 0x9F, 0x98, 0x80}, 4, u"", -1},
        {{0xC3, 0xA9}, 1, u"", -1},
        // Lead bytes that begin no form are refused, not dropped.
        {{0x61, 0x80, 0x62}, 3, u"", -1},
        {{0xBF}, 1, u"", -1},
        {{0xF5, 0x80, 0x80, 0x80}, 4, u"", -1},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, u"", -1},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, u"", -1},
        {{0xFE}, 1, u"", -1},
        {{0xFF}, 1, u"", -1},
    };
    for (const Utf8Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(ToUtf16(c.source, c.count, &out), c.result) << Hex(c.source);
        EXPECT_EQ(out, c.utf16) << Hex(c.source);
    }
}

TEST_F(TextConversion, Utf8SizeCountsTerminatorAndFourBytesPerSurrogate) {
    const struct {
        const char16_t* text;
        uint32_t size;
    } cases[] = {
        {u"", 1},         {u"abc", 4},
        {u"\u00E9", 3},   {u"\u20AC", 4},
        {u"\U0001F600", 5},  // the pair counts 4
        {u"\xD800", 5},      // a final surrogate unit reserves 4
        {u"\xD800" u"A", 5}, {u"a\u07FF\u0800\U0010FFFF", 11},
    };
    for (const auto& c : cases) EXPECT_EQ(GetUtf8SizeOfUtf16(c.text), c.size);
}

TEST_F(TextConversion, EmptyOrMissingArgumentsGiveZeroWithoutAllocating) {
    char16_t units[4] = {u'a'};
    uint8_t bytes[4] = {'a'};
    EXPECT_EQ(ConvertUtf16ToUtf8(nullptr, bytes, 1, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(ConvertUtf16ToUtf8(units, nullptr, 1, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(ConvertUtf16ToUtf8(units, bytes, 0, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(ConvertUtf8ToUtf16(nullptr, units, 1, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(ConvertUtf8ToUtf16(bytes, nullptr, 1, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(ConvertUtf8ToUtf16(bytes, units, 0, HostMalloc(), HostFree()), 0);
    EXPECT_EQ(CountingHost::Get().mallocs.load(), 0);
}

TEST_F(TextConversion, OversizedCountAndFailedAllocationAreRefused) {
    char16_t units[4] = {u'a', u'b'};
    uint8_t bytes[8] = {'a', 'b'};
    // A count whose scratch array (4 bytes each) does not fit the 32-bit size: refused
    // before anything is allocated or read.
    for (uint32_t count : {0x40000000u, 0x40000001u, 0xFFFFFFFFu, INT32_MAX / 4 + 1u}) {
        EXPECT_EQ(ConvertUtf16ToUtf8(units, bytes, count, HostMalloc(), HostFree()), -1);
        EXPECT_EQ(ConvertUtf8ToUtf16(bytes, units, count, HostMalloc(), HostFree()), -1);
    }
    EXPECT_EQ(CountingHost::Get().mallocs.load(), 0);

    CountingHost::FailMalloc(true);
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_EQ(ConvertUtf16ToUtf8(units, bytes, 2, HostMalloc(), HostFree()), -1);
    EXPECT_EQ(bytes[0], 0);  // nothing written
    std::memset(units, 0, sizeof units);
    EXPECT_EQ(ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>("ab"), units, 2, HostMalloc(),
                                 HostFree()),
              -1);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(CountingHost::Get().mallocs.load(), 2);
}

TEST_F(TextConversion, EncodersRefuseValuesAboveUnicode) {
    uint8_t bytes[4];
    char16_t units[2];
    EXPECT_EQ(EncodeUtf8CodePoint(0x10FFFF, bytes), 4);
    EXPECT_EQ(EncodeUtf16CodePoint(0x10FFFF, units), 2);
    for (uint32_t c : {0x110000u, 0x1FFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(EncodeUtf8CodePoint(c, bytes), -1);
        EXPECT_EQ(EncodeUtf16CodePoint(c, units), -1);
    }
}

// glibc's iconv as the reference converter.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // The converted bytes, or false when the input is malformed or incomplete.
    bool Run(const void* in, size_t inBytes, std::vector<uint8_t>* out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out->resize(inBytes * 2 + 16);
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = reinterpret_cast<char*>(out->data());
        size_t left = inBytes, room = out->size();
        if (iconv(m_cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) return false;
        out->resize(out->size() - room);
        return true;
    }

private:
    iconv_t m_cd;
};

TEST_F(TextConversion, EveryScalarValueMatchesIconvBothWays) {
    std::u16string all;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char16_t pair[2];
        all.append(pair, static_cast<size_t>(EncodeUtf16CodePoint(c, pair)));
    }
    const uint32_t units = static_cast<uint32_t>(all.size());
    Iconv toUtf8("UTF-8", "UTF-16LE"), toUtf16("UTF-16LE", "UTF-8");
    ASSERT_TRUE(toUtf8.Ok() && toUtf16.Ok());

    std::vector<uint8_t> expected;
    ASSERT_TRUE(toUtf8.Run(all.data(), units * 2, &expected));
    std::vector<uint8_t> utf8(units * 3 + 1, 0);
    const int32_t bytes = ConvertUtf16ToUtf8(all.data(), utf8.data(), units, HostMalloc(), HostFree());
    ASSERT_EQ(bytes, static_cast<int32_t>(expected.size()));
    utf8.resize(static_cast<size_t>(bytes));
    EXPECT_TRUE(utf8 == expected);
    EXPECT_EQ(GetUtf8SizeOfUtf16(all.c_str() + 1), expected.size());  // skips the leading NUL

    std::vector<uint8_t> expected16;
    ASSERT_TRUE(toUtf16.Run(expected.data(), expected.size(), &expected16));
    std::u16string back(expected.size() + 1, u'\0');
    const int32_t n = ConvertUtf8ToUtf16(expected.data(), &back[0],
                                         static_cast<uint32_t>(expected.size()), HostMalloc(),
                                         HostFree());
    ASSERT_EQ(n * 2, static_cast<int32_t>(expected16.size()));
    EXPECT_EQ(std::memcmp(back.data(), expected16.data(), expected16.size()), 0);
    EXPECT_EQ(static_cast<uint32_t>(n), units);
}

// Short byte sequences, well-formed or not: ours refuses exactly what iconv refuses and
// otherwise gives the same units. Covers every 1- and 2-byte sequence, every 3-byte
// sequence with a three-byte lead, and four-byte leads with every second byte.
TEST_F(TextConversion, ShortByteSequencesMatchIconv) {
    Iconv toUtf16("UTF-16LE", "UTF-8");
    ASSERT_TRUE(toUtf16.Ok());
    std::vector<uint8_t> expected;
    char16_t out[8];
    auto check = [&](const uint8_t* seq, uint32_t n) {
        const bool valid = toUtf16.Run(seq, n, &expected);
        const int32_t r = ConvertUtf8ToUtf16(seq, out, n, HostMalloc(), HostFree());
        if (!valid) {
            EXPECT_EQ(r, -1) << Hex(std::vector<uint8_t>(seq, seq + n));
            return r == -1;
        }
        const bool same = r >= 0 && static_cast<size_t>(r) * 2 == expected.size() &&
                          std::memcmp(out, expected.data(), expected.size()) == 0;
        EXPECT_TRUE(same) << Hex(std::vector<uint8_t>(seq, seq + n));
        return same;
    };
    uint8_t s[4];
    bool ok = true;
    for (uint32_t a = 0; a < 256 && ok; ++a) {
        s[0] = static_cast<uint8_t>(a);
        ok = check(s, 1);
        for (uint32_t b = 0; b < 256 && ok; ++b) {
            s[1] = static_cast<uint8_t>(b);
            ok = check(s, 2);
            for (uint32_t c = 0; a >= 0xE0 && a <= 0xEF && c < 256 && ok; ++c) {
                s[2] = static_cast<uint8_t>(c);
                ok = check(s, 3);
            }
            if (a < 0xF0) continue;
            for (uint8_t c : {0x00, 0x80, 0xBF, 0xC0}) {
                for (uint8_t d : {0x41, 0x80, 0xBF, 0xFF}) {
                    s[2] = c, s[3] = d;
                    ok = ok && check(s, 4);
                }
            }
        }
    }
}

// Every UTF-16 unit alone and before a low surrogate, a high surrogate and a letter:
// refused exactly where iconv refuses, otherwise the same bytes.
TEST_F(TextConversion, ShortUnitSequencesMatchIconv) {
    Iconv toUtf8("UTF-8", "UTF-16LE");
    ASSERT_TRUE(toUtf8.Ok());
    std::vector<uint8_t> expected;
    uint8_t out[16];
    bool ok = true;
    for (uint32_t u = 0; u <= 0xFFFF && ok; ++u) {
        for (char16_t next : {u'\0', u'\xDC00', u'\xDBFF', u'A'}) {
            const char16_t seq[2] = {static_cast<char16_t>(u), next};
            const uint32_t n = next ? 2 : 1;
            const int32_t r = ConvertUtf16ToUtf8(seq, out, n, HostMalloc(), HostFree());
            if (!toUtf8.Run(seq, n * 2, &expected)) {
                ok = ok && r == -1;
            } else {
                ok = ok && r >= 0 && static_cast<size_t>(r) == expected.size() &&
                     std::memcmp(out, expected.data(), expected.size()) == 0;
            }
            EXPECT_TRUE(ok) << std::hex << u << " " << static_cast<uint32_t>(next) << " -> " << r;
        }
    }
}

}  // namespace
