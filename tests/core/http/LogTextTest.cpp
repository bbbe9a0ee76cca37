// Log lines from texts of the network: control characters escaped in the arguments,
// the format's own text and every other conversion as printf writes them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <string>

#include "core/http/LogText.h"

namespace {

std::string Escaped(const std::string& text, size_t size = 256) {
    std::string out(size, '?');
    const size_t n = EscapeControlCharacters(text.data(), text.size(), &out[0], size);
    EXPECT_EQ(out.c_str()[n], '\0');
    return out.c_str();
}

std::string Line(size_t size, const char* format, ...) {
    std::string out(size, '?');
    va_list args;
    va_start(args, format);
    FormatLogLine(&out[0], size, format, args);
    va_end(args);
    return out.c_str();
}

}  // namespace

TEST(LogText, ControlCharactersBecomeEscapes) {
    const struct {
        std::string text;
        size_t size;
        std::string expected;
    } cases[] = {
        {"plain text, caf\xc3\xa9", 256, "plain text, caf\xc3\xa9"},  // UTF-8 stays as it is
        {"/a\r\nFAKE LINE", 256, "/a\\r\\nFAKE LINE"},
        {"tab\there", 256, "tab\\there"},
        {"\x1b[2Jcleared", 256, "\\x1B[2Jcleared"},
        {std::string("nul\0del\x7f", 8), 256, "nul\\x00del\\x7F"},
        {"a\nb", 4, "a\\n"},   // cut where the room ends
        {"a\nb", 3, "a"},      // never in the middle of an escape
        {"a\x01", 5, "a"},
        {"abc", 1, ""},
    };
    for (const auto& k : cases) EXPECT_EQ(Escaped(k.text, k.size), k.expected) << k.expected;
}

TEST(LogText, LinesEscapeTheirTextArgumentsOnly) {
    // The format's own line end and tab stay; the arguments' are escaped.
    EXPECT_EQ(Line(256, "REQUEST %s [%s]\n", "/x\r\nFORGED 1", "id\t"), "REQUEST /x\\r\\nFORGED 1 [id\\t]\n");
    EXPECT_EQ(Line(256, "% 16s\t%s", "127.0.0.1", "GET"), "       127.0.0.1\tGET");
    EXPECT_EQ(Line(256, "%-6s|%6s|%.3s|%.*s|%*s", "a\n", "b", "cd\ref", 1, "gh", 3, "i"),
              "a\\n   |     b|cd\\r|g|  i");
    EXPECT_EQ(Line(256, "%d %i %u %x %X %o %ld %lld %zu %" PRId64 " %" PRIu64, -1, 2, 3u, 255u, 255u, 8u, -4L,
                   -5LL, static_cast<size_t>(6), static_cast<int64_t>(-7), static_cast<uint64_t>(8)),
              "-1 2 3 ff FF 10 -4 -5 6 -7 8");
    EXPECT_EQ(Line(256, "%c%c %5.1f %e %% %s", 'a', '\n', 2.25, 1.0, static_cast<const char*>(nullptr)),
              "a\\n   2.2 1.000000e+00 % (null)");
    EXPECT_EQ(Line(256, "%hhd %hd %03d %+d", 1, 2, 3, 4), "1 2 003 +4");
    // What it does not know ends the line there: %n never writes.
    int written = 0;
    EXPECT_EQ(Line(256, "before %n after", &written), "before ");
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Line(256, "dangling %"), "dangling ");
    // Cut at the room there is, terminated.
    EXPECT_EQ(Line(8, "%s and more", "abcdef\n"), "abcdef\\");
    EXPECT_EQ(Line(5, "%d", 123456), "1234");
}
