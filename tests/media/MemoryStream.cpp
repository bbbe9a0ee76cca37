/*
 * Serves reads from a byte vector through one position that Seek sets and Read advances. Running
 * out of data is a success with fewer or zero bytes, whereas a negative seek or a read crossing
 * the failure offset returns false.
 */
#include "MemoryStream.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

MemoryStream::MemoryStream(std::vector<uint8_t> bytes, std::u16string path)
    : m_bytes(std::move(bytes)), m_path(std::move(path)) {}

MemoryStream MemoryStream::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return MemoryStream(std::move(bytes), ToUtf16(path));
}

bool MemoryStream::Seek(int64_t offset) {
    if (offset < 0) return false;
    m_position = offset;
    return true;
}

bool MemoryStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    // With a limit of 100, ten bytes at 90 pass and eleven fail, leaving the position unchanged.
    if (m_position + int64_t{size} > m_failFrom && size) return false;
    const int64_t total = static_cast<int64_t>(m_bytes.size());
    // Seek accepts positions beyond the end, which would make the count below negative.
    if (m_position >= total) return true;
    const int64_t count = std::min<int64_t>(size, total - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(count));
    m_position += count;
    *got = static_cast<uint32_t>(count);
    return true;
}
