#include "VideoFixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Fixtures.h"

namespace VideoFixtures {
std::string Path(const std::string& name) {
    return std::string(QV_MEDIA_FIXTURE_DIR) + "/../video-fixtures/" + name;
}

std::map<std::string, std::string> Probe(const std::string& name) {
    return Fixtures::Probe("../video-fixtures/" + name);
}

std::vector<std::string> All() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(".probe") == std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

MemoryStream Open(const std::string& name) { return MemoryStream::FromFile(Path(name)); }
}  // namespace VideoFixtures

bool SparseStream::Seek(int64_t offset) {
    if (offset < 0 || offset > m_size) return false;
    m_position = offset;
    return true;
}

bool SparseStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    const int64_t count = std::min<int64_t>(size, m_size - m_position);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(count));
    for (const auto& [offset, bytes] : m_pieces) {
        const int64_t from = std::max(offset, m_position);
        const int64_t to = std::min<int64_t>(offset + static_cast<int64_t>(bytes.size()), m_position + count);
        if (from < to)
            std::memcpy(out + (from - m_position), bytes.data() + (from - offset),
                        static_cast<size_t>(to - from));
    }
    m_position += count;
    *got = static_cast<uint32_t>(count);
    return true;
}

void PutBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}
void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}
void PutText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}
