#pragma once
// The nine detectors, with their extractors, in the order the scanner offers a file to
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IMediaDetector.h"
#include "VideoFixtures.h"

class DetectorSet {
public:
    DetectorSet();
    size_t Count() const { return m_detectors.size(); }
    Quorvan::Nevrasca::UpnpStack::IMediaDetector& At(size_t index) { return *m_detectors[index]; }
    const std::string& Name(size_t index) const { return m_names[index]; }
    // The names of the detectors that accept the bytes, each offered a stream of its own.
    std::vector<std::string> Accepting(const std::vector<uint8_t>& bytes, const std::u16string& path);
    // The first detector, in the scanner's order, that takes the bytes (its name in
    // *name), or NULL.
    Quorvan::Nevrasca::UpnpStack::IMediaDetector* FirstTaking(const std::vector<uint8_t>& bytes,
                                                               const std::u16string& path, std::string* name);

private:
    std::vector<Owned<Quorvan::Nevrasca::UpnpStack::IMediaDetector>> m_detectors;
    std::vector<std::string> m_names;
};

// A test with a detector set in the counting host's memory; every block must be back
// when it ends.
class DetectorSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        detectors = std::make_unique<DetectorSet>();
    }
    void TearDown() override {
        detectors.reset();
        EXPECT_EQ(CountingHost::Get().live, 0);
    }
    std::unique_ptr<DetectorSet> detectors;
};

// Every fixture of the media tests, as a path.
std::vector<std::string> AllFixturePaths();
