#include "library/FileSignatures.h"

#include <cstring>

namespace {
struct Signature {
    uint8_t bytes[4];
    uint32_t length;
};

const Signature kSignatures[] = {
    {{0x4D, 0x5A}, 2},              // Windows executable
    {{0x4D, 0x44, 0x4D, 0x50}, 4},  // crash dump
    {{0x25, 0x50, 0x44, 0x46}, 4},  // PDF document
    {{0x5A, 0x4D}, 2},              // old executable
    {{0x4A, 0x6F, 0x79, 0x21}, 4},  // Mac executable
    {{0x50, 0x4B, 0x03, 0x04}, 4},  // ZIP archive
    {{0x42, 0x5A}, 2},              // bzip2 data
    {{0x1F, 0x8B}, 2},              // gzip data
    {{0x1F, 0xD9}, 2},
    {{0x7F, 0x45, 0x4C, 0x46}, 4},  // ELF executable
    {{0x52, 0x45, 0x7E, 0x5E}, 4},  // old RAR archive
};
}  // namespace

bool HasNonMediaSignature(const uint8_t* bytes, uint32_t length) {
    if (!bytes) return false;
    for (const Signature& signature : kSignatures) {
        if (signature.length <= length && std::memcmp(bytes, signature.bytes, signature.length) == 0) return true;
    }
    return false;
}
