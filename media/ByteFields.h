#pragma once
// Fixed-width fields of container headers, and reads of a stream at a file offset.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/CQVStdAllocator.h"

namespace Quorvan {
namespace Nevrasca {
class INetStream;
}
}  // namespace Quorvan

inline uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t BigEndian64(const uint8_t* p) {
    return uint64_t{BigEndian32(p)} << 32 | BigEndian32(p + 4);
}
inline uint32_t LittleEndian16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
inline uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
inline uint64_t LittleEndian64(const uint8_t* p) {
    return uint64_t{LittleEndian32(p + 4)} << 32 | LittleEndian32(p);
}

// Moves the stream to offset and reads up to size bytes: the count read, or -1 when the
// move or the read fails.
int64_t ReadAt(Quorvan::Nevrasca::INetStream* stream, int64_t offset, void* buffer, uint32_t size);
// Reads up to size bytes from the current position: the count, or -1 on an error.
int64_t ReadSome(Quorvan::Nevrasca::INetStream* stream, void* buffer, uint32_t size);

// A byte buffer in the host's memory.
using HostBytes = std::vector<uint8_t, CQVStdAllocator<uint8_t>>;
// False, with the buffer left as it was, when the memory cannot be had.
bool ResizeBytes(HostBytes& bytes, size_t size);
