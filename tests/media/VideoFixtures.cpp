/*
 * Finds the video fixtures in a directory next to the media fixtures and supplies the helpers that
 * append numbers and text to a byte vector.
 */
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
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(Path(""), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(".probe") == std::string::npos) names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps runs comparable.
    std::sort(names.begin(), names.end());
    return names;
}

MemoryStream Open(const std::string& name) { return MemoryStream::FromFile(Path(name)); }
}  // namespace VideoFixtures

void PutBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Shifting a 64-bit value by 64 or more is undefined, so fields wider than 8 bytes get zeros
    // in front.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}
void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}
void PutText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}
