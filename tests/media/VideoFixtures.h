#pragma once
// The video container fixtures of make-video-fixtures, detectors owned by a test, and a
// stream whose bytes lie at chosen offsets of a file far larger than memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Fixtures.h"
#include "IMetaDataExtractor.h"
#include "core/base/CNetRefCounted.h"
#include "nettools/include/INetStream.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

namespace VideoFixtures {
std::string Path(const std::string& name);
std::map<std::string, std::string> Probe(const std::string& name);
std::vector<std::string> All();
MemoryStream Open(const std::string& name);
}  // namespace VideoFixtures

struct ReleaseObject {
    template <class T>
    void operator()(T* object) const {
        if (object) object->Release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, ReleaseObject>;

// A detector or extractor in the counting host's memory.
template <class T>
Owned<T> MakeOwned() {
    return Owned<T>(NewHostObject<T>(&CountingHost::Api, &CountingHost::Api));
}

// A detector, with its extractor chained when one is named, in the counting host's
// memory; every block must be back when the test ends.
template <class Detector, class Extractor = void>
class DetectorTest : public ::testing::Test {
protected:
    explicit DetectorTest(std::u16string path) : m_path(std::move(path)) {}
    void SetUp() override {
        CountingHost::Reset();
        detector = MakeOwned<Detector>();
        if constexpr (!std::is_void_v<Extractor>) {
            extractor.reset(MakeOwned<Extractor>().release());
            detector->SetMetaDataExtractor(extractor.get());
        }
    }
    void TearDown() override {
        detector.reset();
        extractor.reset();
        EXPECT_EQ(CountingHost::Get().live, 0);
    }
    bool Detect(const std::vector<uint8_t>& bytes) {
        MemoryStream stream(bytes, m_path);
        return detector->Detect(&stream);
    }
    bool DetectFixture(const std::string& name) {
        MemoryStream stream = VideoFixtures::Open(name);
        return detector->Detect(&stream);
    }
    std::string operator[](const char* name) { return ValueOf(*detector, name); }

    Owned<Detector> detector;
    Owned<Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor> extractor;

private:
    std::u16string m_path;
};

// Big- and little-endian fields appended to a byte vector.
void PutBig(std::vector<uint8_t>& out, uint64_t value, int bytes);
void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes);
void PutText(std::vector<uint8_t>& out, const char* text);
