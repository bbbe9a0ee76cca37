#pragma once
// MD5 message digests (RFC 1321) and hexadecimal text of byte strings.
#include <cstddef>
#include <cstdint>

#include "NetExport.h"

struct NetMd5Context {
    uint32_t state[4];
    uint64_t byteCount;      // bytes hashed so far
    uint8_t buffer[64];      // the partial block
};

QV_NET_EXPORT void NetMd5Init(NetMd5Context* context);
QV_NET_EXPORT void NetMd5Update(NetMd5Context* context, const void* data, size_t length);
// Writes the 16-byte digest; the context must be initialised again before further use.
QV_NET_EXPORT void NetMd5Final(NetMd5Context* context, uint8_t digest[16]);

// Writes the n bytes as 2n lower-case hexadecimal digits and a terminator. Returns 2n, or
// -1 when text is NULL, bytes is NULL with n > 0, or size is below 2n + 1; a refused call
// writes at most an empty text (when size allows one byte) and never past size.
QV_NET_EXPORT int32_t NetBytesToHex(const void* bytes, uint32_t n, char* text, uint32_t size);
