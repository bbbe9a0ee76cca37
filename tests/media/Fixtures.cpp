/*
 * Finds the fixture files and reads the notes stored beside them, and turns a detector's
 * properties into strings that tests can compare. A note that can't be opened reads as empty, so
 * callers must check for that themselves.
 */
#include "Fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace Fixtures {
std::string Path(const std::string& name) { return std::string(QV_MEDIA_FIXTURE_DIR) + "/" + name; }

std::map<std::string, std::string> Probe(const std::string& name) {
    std::map<std::string, std::string> values;
    std::ifstream in(Path(name) + ".probe");
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". Lines without
        // one are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

std::vector<std::string> Exif(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(Path(name) + ".exif");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> All() {
    std::vector<std::string> names;
    // Without an error code this throws when the directory is missing.
    for (const auto& entry : std::filesystem::directory_iterator(QV_MEDIA_FIXTURE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && extension != ".probe" && extension != ".exif")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace Fixtures

std::vector<std::string> PropertyLines(Quorvan::Nevrasca::UpnpStack::IMediaDetector& detector) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < detector.GetPropertyCount(); ++i) {
        auto* pair = detector.GetProperty(i);
        lines.push_back(std::string(pair->name) + "=" + pair->value);
    }
    return lines;
}

std::string ValueOf(Quorvan::Nevrasca::UpnpStack::IMediaDetector& detector, const char* name) {
    const char* value = detector.GetPropertyValue(name);
    // The marker lets a test tell an absent property from an empty one.
    return value ? value : "<none>";
}
