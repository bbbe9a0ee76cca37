/*
 * Computes MD5 digests over data that arrives in pieces, and renders bytes as hex text. Init comes
 * first, then any number of updates, then Final, which pads through the same update path. The
 * context carries the chaining state, the total byte count and a partly filled block. Final alters
 * the context, so another digest needs a new Init.
 */
#include "NetMd5.h"

#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, step by step.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, since shifting by 32 is undefined; kShift stays within 4 to 23.
uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Assembling words byte by byte, lowest first, gives the same result on any host byte
        // order and needs no alignment.
        m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 | uint32_t{block[i * 4 + 2]} << 16 |
               uint32_t{block[i * 4 + 3]} << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round reads the message words in its own order; step 17 here takes word (5 * 17
            // + 1) % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void NetMd5Init(NetMd5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->byteCount = 0;
}

void NetMd5Update(NetMd5Context* context, const void* data, size_t length) {
    if (length == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Must be read before byteCount grows, as it tells how much of buffer is already filled.
    size_t used = static_cast<size_t>(context->byteCount % 64);
    context->byteCount += length;
    if (used > 0) {
        size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->buffer + used, bytes, take);
        bytes += take;
        length -= take;
        if (used + take < 64) return;
        Transform(context->state, context->buffer);
    }
    // Whole blocks are hashed straight from the input. The buffer is empty by now, so the
    // remainder goes to its start.
    for (; length >= 64; bytes += 64, length -= 64) Transform(context->state, bytes);
    if (length > 0) std::memcpy(context->buffer, bytes, length);
}

void NetMd5Final(NetMd5Context* context, uint8_t digest[16]) {
    // Taken before padding, because the updates below advance byteCount.
    uint64_t bits = context->byteCount * 8;
    static const uint8_t kPadding[64] = {0x80};
    size_t used = static_cast<size_t>(context->byteCount % 64);
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes used it adds 53; with 56
    // used it adds 64, spilling into another block. At least the 0x80 byte is added.
    NetMd5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    NetMd5Update(context, length, 8);
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

// Returns the digit count without the terminator: 16 bytes need a size of 33 and return 32.
int32_t NetBytesToHex(const void* bytes, uint32_t n, char* text, uint32_t size) {
    if (!text) return -1;
    // 64-bit arithmetic keeps a large n from wrapping past the size check.
    uint64_t needed = uint64_t{n} * 2 + 1;
    if ((!bytes && n > 0) || size < needed || needed > INT32_MAX) {
        if (size > 0) text[0] = '\0';
        return -1;
    }
    static const char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[in[i] >> 4];
        text[2 * i + 1] = kDigits[in[i] & 0x0f];
    }
    text[2 * n] = '\0';
    return static_cast<int32_t>(2 * n);
}
