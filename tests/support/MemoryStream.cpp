/*
 * Answers stream reads from a zeroed buffer over which the base bytes and then the placed pieces
 * are copied. The size is kept apart from the bytes, so a sparse stream can claim gigabytes while
 * holding only its pieces.
 */
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

MemoryStream::MemoryStream(std::vector<uint8_t> bytes, std::u16string path)
    : m_bytes(std::move(bytes)), m_path(std::move(path)), m_size(static_cast<int64_t>(m_bytes.size())) {}

MemoryStream MemoryStream::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return MemoryStream(std::move(bytes), ToUtf16(path));
}

MemoryStream MemoryStream::Sparse(int64_t size, std::u16string path) {
    MemoryStream stream({}, std::move(path));
    stream.m_size = std::max<int64_t>(size, 0);
    return stream;
}

// The size does not grow, so what lies past it is never read. A second piece at the same offset
// replaces the first.
void MemoryStream::Place(int64_t offset, std::vector<uint8_t> bytes) { m_pieces[offset] = std::move(bytes); }

void MemoryStream::Resize(size_t size) {
    m_bytes.resize(size);
    m_size = static_cast<int64_t>(size);
}

bool MemoryStream::Seek(int64_t offset) {
    if (offset < 0 || offset > m_size) return false;
    m_position = offset;
    return true;
}

// With the position at 100, a count of 50 and 10 bytes placed at 120, from is 120 and to is 130:
// the 10 bytes land at out + 20.
void MemoryStream::CopyOverlap(int64_t offset, const std::vector<uint8_t>& bytes, uint8_t* out,
                               int64_t count) const {
    const int64_t from = std::max(offset, m_position);
    const int64_t to = std::min<int64_t>(offset + static_cast<int64_t>(bytes.size()), m_position + count);
    if (from < to)
        std::memcpy(out + (from - m_position), bytes.data() + (from - offset), static_cast<size_t>(to - from));
}

bool MemoryStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    // The requested size counts, not what is left: with a limit of 100, reading 10 bytes at 90
    // works and 11 fails. The position stays put.
    if (m_position + int64_t{size} > m_failFrom && size) return false;
    const int64_t count = std::min<int64_t>(size, m_size - m_position);
    if (count <= 0) return true;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(count));
    CopyOverlap(0, m_bytes, out, count);
    // Pieces go in rising offset order, so where two overlap the one with the higher offset wins.
    for (const auto& [offset, bytes] : m_pieces) CopyOverlap(offset, bytes, out, count);
    m_position += count;
    *got = static_cast<uint32_t>(count);
    return true;
}
