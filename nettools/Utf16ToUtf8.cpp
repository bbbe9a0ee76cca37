/*
 * Converts in two passes over the same text: the first validates it and adds up the exact size,
 * the second encodes into a single block of that size. Bad input is therefore refused before
 * anything is allocated, and the second pass needs no checks as long as the text does not change
 * in between.
 */
#include "Utf16ToUtf8.h"

#include <cstdint>
#include <limits>

namespace {

// The code point at text[*i], or -1 for an unpaired surrogate; *i moves past it.
int32_t NextCodePoint(const char16_t* text, size_t* i) {
    uint32_t unit = text[(*i)++];
    if (unit < 0xD800 || unit > 0xDFFF) return static_cast<int32_t>(unit);
    if (unit > 0xDBFF) return -1;  // a low surrogate first
    // A high surrogate at the very end reads the terminating 0 here, which fails the range test,
    // so nothing past the terminator is read.
    uint32_t low = text[*i];
    if (low < 0xDC00 || low > 0xDFFF) return -1;
    ++*i;
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return static_cast<int32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
}

size_t EncodedLength(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

char* Utf16ToUtf8(const char16_t* text, const NetMemory& memory) {
    if (!text) return nullptr;
    // Starts at 1 for the terminator.
    uint64_t bytes = 1;
    for (size_t i = 0; text[i] != 0;) {
        int32_t cp = NextCodePoint(text, &i);
        if (cp < 0) return nullptr;
        bytes += EncodedLength(static_cast<uint32_t>(cp));
    }
    // The allocator takes a 32-bit size, so a larger total would be cut short by the cast.
    if (bytes > std::numeric_limits<uint32_t>::max()) return nullptr;
    auto* out = static_cast<unsigned char*>(memory.malloc(static_cast<uint32_t>(bytes)));
    if (!out) return nullptr;
    unsigned char* p = out;
    for (size_t i = 0; text[i] != 0;) {
        auto cp = static_cast<uint32_t>(NextCodePoint(text, &i));
        switch (EncodedLength(cp)) {
            case 1: *p++ = static_cast<unsigned char>(cp); break;
            case 2:
                *p++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
                *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
            case 3:
                *p++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
                *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
            default:
                *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
                *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
        }
    }
    *p = '\0';
    return reinterpret_cast<char*>(out);
}
