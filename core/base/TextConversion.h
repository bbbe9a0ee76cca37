#pragma once
// Conversion between the host's UTF-16 text (paths) and the stack's UTF-8, through a
// scratch array of code points taken from the caller's allocator.
//
// The converters write no terminator and do not check the destination's size: callers
// size and zero the destination first (GetUtf8SizeOfUtf16 bytes for UTF-8; source bytes
// + 1 units for UTF-16) and pass source counts without the terminator.
// Malformed input (a truncated form, an overlong or surrogate UTF-8 form, a bad
// continuation byte, a lead byte that begins no form, an unpaired surrogate) is refused
// with -1, never decoded; no converter reads past the source count. A count above
// INT32_MAX / 4 (its scratch array would not fit a 32-bit size) is refused with -1 too.
#include <cstdint>

#include "UpnpStackApi.h"

// Bytes written; 0 for a NULL source or destination or a zero count (nothing is
// allocated then); -1 when the scratch array cannot be had or the source is malformed.
int32_t ConvertUtf16ToUtf8(const char16_t* source, uint8_t* destination, uint32_t sourceUnits,
                           UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn);

// UTF-16 units written; 0 and -1 as above, -1 also for a value above 0x10FFFF.
int32_t ConvertUtf8ToUtf16(const uint8_t* source, char16_t* destination, uint32_t sourceBytes,
                           UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn);

// Bytes the UTF-8 form of a NUL-terminated text takes, terminator included.
uint32_t GetUtf8SizeOfUtf16(const char16_t* text);

// Coders used by the converters. The decoders give the number of code points stored, or
// -1 for malformed input; the encoders write one code point and give the units or bytes
// written, or -1 above 0x10FFFF.
int32_t DecodeUtf16ToUcs4(const char16_t* source, uint32_t units, uint32_t* codePoints);
int32_t DecodeUtf8ToUcs4(const uint8_t* source, uint32_t bytes, uint32_t* codePoints);
int32_t EncodeUtf8CodePoint(uint32_t codePoint, uint8_t* out);
int32_t EncodeUtf16CodePoint(uint32_t codePoint, char16_t* out);
