#include "core/base/TextConversion.h"

#include <cstdint>

namespace {

// Largest source count accepted: its scratch array (4 bytes a unit) fits a signed 32-bit
// size, and so does every result (at most 3 UTF-8 bytes a UTF-16 unit).
constexpr uint32_t kMaxSourceCount = INT32_MAX / 4;

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 form of at most `available` bytes: its length, or -1 for a form that
// is not the shortest one of a scalar value (overlong, surrogate, above 0x10FFFF, cut
// short, a bad continuation byte, or a lead byte that begins no form).
int32_t DecodeUtf8Form(const uint8_t* s, uint32_t available, uint32_t* codePoint) {
    const uint8_t b = s[0];
    if (b < 0x80) {
        *codePoint = b;
        return 1;
    }
    uint32_t length;
    uint32_t value;
    uint32_t smallest;
    if ((b & 0xE0) == 0xC0) {
        length = 2, value = b & 0x1F, smallest = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, value = b & 0x0F, smallest = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, value = b & 0x07, smallest = 0x10000;
    } else {
        return -1;  // a continuation byte where a form begins, or 0xF8 to 0xFF
    }
    if (length > available) return -1;
    for (uint32_t k = 1; k < length; ++k) {
        if (!IsContinuation(s[k])) return -1;
        value = value << 6 | (s[k] & 0x3F);
    }
    if (value < smallest || value > kMaxCodePoint || IsSurrogate(value)) return -1;
    *codePoint = value;
    return static_cast<int32_t>(length);
}

// The shared shape of both converters: decode the whole source into a scratch array of
// code points, then encode them one by one at the running offset.
template <typename Source, typename Destination, typename Decode, typename Encode>
int32_t Convert(const Source* source, Destination* destination, uint32_t count,
                UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn, Decode decode, Encode encode) {
    if (!source || !destination || count == 0) return 0;
    if (count > kMaxSourceCount || !mallocFn || !freeFn) return -1;
    auto* scratch = static_cast<uint32_t*>(mallocFn(count * sizeof(uint32_t)));
    if (!scratch) return -1;
    int32_t written = 0;
    const int32_t codePoints = decode(source, count, scratch);
    if (codePoints < 0) written = -1;
    for (int32_t i = 0; i < codePoints; ++i) {
        const int32_t n = encode(scratch[i], destination + written);
        if (n < 0) {
            written = -1;
            break;
        }
        written += n;
    }
    freeFn(scratch);
    return written;
}

}  // namespace

int32_t DecodeUtf16ToUcs4(const char16_t* source, uint32_t units, uint32_t* codePoints) {
    if (units > kMaxSourceCount) return -1;
    if (units && (!source || !codePoints)) return -1;
    int32_t count = 0;
    for (uint32_t i = 0; i < units;) {
        const uint32_t u = source[i];
        if (IsHighSurrogate(u)) {
            if (i + 1 >= units || !IsLowSurrogate(source[i + 1])) return -1;
            codePoints[count++] = 0x10000 + ((u & 0x3FF) << 10 | (source[i + 1] & 0x3FF));
            i += 2;
        } else if (IsLowSurrogate(u)) {
            return -1;
        } else {
            codePoints[count++] = u;
            ++i;
        }
    }
    return count;
}

int32_t DecodeUtf8ToUcs4(const uint8_t* source, uint32_t bytes, uint32_t* codePoints) {
    if (bytes > kMaxSourceCount) return -1;
    if (bytes && (!source || !codePoints)) return -1;
    int32_t count = 0;
    for (uint32_t i = 0; i < bytes;) {
        const int32_t n = DecodeUtf8Form(source + i, bytes - i, &codePoints[count]);
        if (n < 0) return -1;
        ++count;
        i += static_cast<uint32_t>(n);
    }
    return count;
}

int32_t EncodeUtf8CodePoint(uint32_t c, uint8_t* out) {
    if (c <= 0x7F) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c <= 0x7FF) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6 & 0x1F));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c <= 0xFFFF) {
        out[0] = static_cast<uint8_t>(0xE0 | (c >> 12 & 0x0F));
        out[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c <= kMaxCodePoint) {
        out[0] = static_cast<uint8_t>(0xF0 | (c >> 18 & 0x07));
        out[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 4;
    }
    return -1;
}

int32_t EncodeUtf16CodePoint(uint32_t c, char16_t* out) {
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    if (c <= kMaxCodePoint) {
        out[0] = static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10 & 0x3FF));
        out[1] = static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
        return 2;
    }
    return -1;
}

int32_t ConvertUtf16ToUtf8(const char16_t* source, uint8_t* destination, uint32_t sourceUnits,
                           UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn) {
    return Convert(source, destination, sourceUnits, mallocFn, freeFn, DecodeUtf16ToUcs4,
                   EncodeUtf8CodePoint);
}

int32_t ConvertUtf8ToUtf16(const uint8_t* source, char16_t* destination, uint32_t sourceBytes,
                           UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn) {
    return Convert(source, destination, sourceBytes, mallocFn, freeFn, DecodeUtf8ToUcs4,
                   EncodeUtf16CodePoint);
}

uint32_t GetUtf8SizeOfUtf16(const char16_t* text) {
    uint32_t size = 0;
    for (const char16_t* p = text; *p; ++p) {
        const uint32_t u = *p;
        if (u < 0x80) {
            size += 1;
        } else if (u < 0x800) {
            size += 2;
        } else if (IsSurrogate(u)) {
            size += 4;
            if (p[1]) ++p;  // the pair's second unit is counted with the first
        } else {
            size += 3;
        }
    }
    return size + 1;
}
