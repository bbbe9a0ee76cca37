/*
 * Seeks and reads over a buffer the stream does not own; a refused seek leaves the position
 * unchanged.
 */
#include "FuzzStream.h"

#include <algorithm>
#include <cstring>

bool FuzzStream::Seek(int64_t offset) {
    if (offset < 0 || offset > m_size) return false;
    m_position = offset;
    return true;
}

bool FuzzStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    // With 10 bytes, position 8 and size 4 this gives 2; at the end it gives 0, still a success.
    const int64_t count = std::min<int64_t>(size, m_size - m_position);
    if (count > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    *got = static_cast<uint32_t>(count);
    return true;
}
