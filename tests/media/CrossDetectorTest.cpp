#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "DetectorSet.h"

namespace {
using Bytes = std::vector<uint8_t>;

std::string Extension(const std::string& path) { return path.substr(path.rfind('.') + 1); }

// The detector meant for each fixture; none for the files no detector may take.
std::vector<std::string> Intended(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "junk-front.avi" || name == "clip.webm") return {};
    static const std::map<std::string, std::string> byExtension = {
        {"avi", "avi"}, {"jpg", "jpeg"}, {"mkv", "mkv"},         {"mp4", "mp4"},  {"mov", "mp4"},
        {"m4a", "mp4"}, {"3gp", "mp4"},  {"ismv", "mp4"},        {"wmv", "asf"},  {"wma", "asf"},
        {"ts", "ts"},   {"m2ts", "ts"},  {"vob", "ps"},          {"mpg", "ps"},   {"mp3", "mpeg-audio"},
        {"mp2", "mpeg-audio"},           {"wav", "wav"},
    };
    auto found = byExtension.find(Extension(name));
    return found == byExtension.end() ? std::vector<std::string>{"<unknown fixture>"}
                                      : std::vector<std::string>{found->second};
}

// Program streams carry MPEG audio frames in their audio packets, contiguous enough for
// the MPEG audio detector's frame walk; the scanner offers the file to the program-stream
// detector first, so the file still gets its right type.
std::vector<std::string> AlsoAccepting(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "long.vob" || name == "long.mpg") return {"mpeg-audio"};
    return {};
}

class CrossDetector : public DetectorSetTest {};

// The fixtures of one family, by extension.
std::vector<std::string> FixturesOf(const std::vector<std::string>& extensions) {
    std::vector<std::string> paths;
    for (const std::string& path : AllFixturePaths())
        for (const std::string& extension : extensions)
            if (Extension(path) == extension) paths.push_back(path);
    return paths;
}

class Damaged : public CrossDetector, public ::testing::WithParamInterface<std::vector<std::string>> {};
}  // namespace

TEST_F(CrossDetector, EachFixtureIsTakenByItsOwnDetectorOnly) {
    const std::vector<std::string> paths = AllFixturePaths();
    ASSERT_GE(paths.size(), 39u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        MemoryStream file = MemoryStream::FromFile(path);
        std::vector<std::string> expected = Intended(path);
        for (const std::string& extra : AlsoAccepting(path)) expected.push_back(extra);
        EXPECT_EQ(detectors->Accepting(file.Bytes(), ToUtf16(path)), expected);
    }
}

// Every fixture cut at many lengths and with bytes changed at random, offered to all nine
// detectors: the sanitizer build shows that none reads outside its buffers, and the test
// ends, so none hangs. What they accept is not looked at.
TEST_P(Damaged, TruncatedAndFlippedFixtures) {
    std::mt19937 random(20261219);
    for (const std::string& path : FixturesOf(GetParam())) {
        SCOPED_TRACE(path);
        const Bytes whole = MemoryStream::FromFile(path).Bytes();
        std::vector<size_t> lengths;
        for (size_t n = 0; n < 600 && n < whole.size(); n += 7) lengths.push_back(n);
        for (int i = 1; i <= 24; ++i) lengths.push_back(whole.size() * i / 25);
        lengths.push_back(whole.size() - 1);
        for (size_t n : lengths) detectors->Accepting(Bytes(whole.begin(), whole.begin() + n), ToUtf16(path));

        const int variants = whole.size() > 2000000 ? 6 : 30;
        for (int v = 0; v < variants; ++v) {
            Bytes damaged = whole;
            const size_t span = v % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 4096);
            for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips)
                damaged[random() % span] ^= static_cast<uint8_t>(1 + random() % 255);
            detectors->Accepting(damaged, ToUtf16(path));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Damaged,
                         ::testing::Values(std::vector<std::string>{"mp4", "mov", "m4a", "3gp", "ismv"},
                                           std::vector<std::string>{"avi"},
                                           std::vector<std::string>{"wmv", "wma"},
                                           std::vector<std::string>{"mkv", "webm"},
                                           std::vector<std::string>{"ts", "m2ts"},
                                           std::vector<std::string>{"vob", "mpg"},
                                           std::vector<std::string>{"mp3", "mp2"},
                                           std::vector<std::string>{"jpg"},
                                           std::vector<std::string>{"wav"}));
