/*
 * Converts text between UTF-8 and UTF-16 and writes %-escapes. Both converters walk their input
 * once, gathering one code point at a time and encoding it anew, and report no errors: malformed
 * input still yields output. The URL escaper is the general byte escaper with its own rule for
 * which bytes stay.
 */
#include "HostText.h"

#include <cstdint>
#include <cstring>

std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xf0 && i + 3 < text.size()) {
            // The masks also drop the sign bits that a signed char brings along when it is
            // widened.
            cp = (c & 0x07u) << 18 | (text[i + 1] & 0x3fu) << 12 | (text[i + 2] & 0x3fu) << 6 | (text[i + 3] & 0x3fu);
            n = 4;
        } else if (c >= 0xe0 && i + 2 < text.size()) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
            cp = (c & 0x0fu) << 12 | (text[i + 1] & 0x3fu) << 6 | (text[i + 2] & 0x3fu);
            n = 3;
        } else if (c >= 0xc0 && i + 1 < text.size()) {
            cp = (c & 0x1fu) << 6 | (text[i + 1] & 0x3fu);
            n = 2;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string ToUtf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        uint32_t cp = *p;
        // Reading p[1] stays inside the text: *p is not the terminator, and a terminator in p[1]
        // fails the range test.
        if (cp >= 0xd800 && cp <= 0xdbff && p[1] >= 0xdc00 && p[1] <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (p[1] - 0xdc00);
            ++p;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            cp = 0xfffd;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}

std::string PercentEscaped(const std::string& text, bool (*kept)(unsigned char)) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex.
    for (const unsigned char c : text) {
        if (kept(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string EscapedUrl(const std::string& url) {
    // "a b" becomes "a%20b"; '%' is not in the list, so it passes unchanged.
    return PercentEscaped(url, [](unsigned char c) { return c > 0x20 && c < 0x7f && !std::strchr("\"<>\\^`{|}", c); });
}
