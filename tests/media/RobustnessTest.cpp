// Every fixture, cut at many lengths and with random bytes changed, through every
// detector and extractor: each must come back with a result, no crash, no read beyond
// what the stream gave (the sanitizer build watches), no hang, and every property a
// terminated text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/CJpegImageDetector.h"
#include "media/CJpegMetadataParser.h"
#include "media/CMp3MetadataParser.h"
#include "media/CMpegAudioDetector.h"
#include "media/CWAVDetector.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

using Quorvan::Nevrasca::UpnpStack::IMediaDetector;
using Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor;

namespace {
using Bytes = std::vector<uint8_t>;

// Holds one instance of each detector and extractor and uses them for all inputs, so state left by
// a damaged file meets the next one.
class Everything {
public:
    Everything() {
        UpnpGetApiFunc api = &CountingHost::Api;
        auto* jpeg = NewHostObject<CJpegImageDetector>(api, api);
        auto* jpegTags = NewHostObject<CJpegMetadataParser>(api, api);
        // The extractor is chained here and also kept in m_extractors, so Run reaches it both
        // through its detector and directly. This class keeps its own reference to each object
        // until the destructor releases it.
        jpeg->SetMetaDataExtractor(jpegTags);
        auto* mp3 = NewHostObject<CMpegAudioDetector>(api, api);
        auto* mp3Tags = NewHostObject<CMp3MetadataParser>(api, api);
        mp3->SetMetaDataExtractor(mp3Tags);
        m_detectors = {jpeg, mp3, NewHostObject<CWAVDetector>(api, api)};
        m_extractors = {jpegTags, mp3Tags};
    }
    ~Everything() {
        for (auto* d : m_detectors) d->Release();
        for (auto* e : m_extractors) e->Release();
    }

    void Run(const Bytes& bytes) {
        for (IMediaDetector* detector : m_detectors) {
            MemoryStream stream(bytes, u"/fuzz/input.bin");
            // Properties are read only after a success, but the duration must not be negative even
            // when the file was refused.
            if (detector->Detect(&stream)) Touch(*detector);
            EXPECT_GE(detector->GetDuration(), 0);
        }
        for (IMetaDataExtractor* extractor : m_extractors) {
            MemoryStream stream(bytes, u"/fuzz/input.bin");
            extractor->Extract(&stream);
            for (uint32_t i = 0; i < extractor->GetPropertyCount(); ++i)
                m_sink += std::strlen(extractor->GetProperty(i)->value);
        }
    }

private:
    void Touch(IMediaDetector& detector) {
        for (uint32_t i = 0; i < detector.GetPropertyCount(); ++i) {
            auto* pair = detector.GetProperty(i);
            ASSERT_NE(pair, nullptr);
            m_sink += std::strlen(pair->name) + std::strlen(pair->value);
        }
    }
    std::vector<IMediaDetector*> m_detectors;
    std::vector<IMetaDataExtractor*> m_extractors;
    size_t m_sink = 0;
};

// Takes every length below 300, where the headers lie, then about 150 steps across the rest, then
// 47 cuts from 1 to 139 bytes before the end, which fall around a 128-byte ID3v1 tag. For 15,000
// bytes the middle step is 101. The full length is never included, and an empty file gives no
// cuts.
std::vector<size_t> CutLengths(size_t size) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n < size && n < 300; ++n) lengths.push_back(n);
    for (size_t n = 300; n < size; n += size / 150 + 1) lengths.push_back(n);
    for (size_t back = 1; back <= 140 && back < size; back += 3) lengths.push_back(size - back);
    return lengths;
}
}  // namespace

TEST(Robustness, TruncatedFixtures) {
    CountingHost::Reset();
    {
        Everything everything;
        for (const std::string& name : Fixtures::All()) {
            SCOPED_TRACE(name);
            const Bytes whole = MemoryStream::FromFile(Fixtures::Path(name)).Bytes();
            for (size_t length : CutLengths(whole.size()))
                everything.Run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
}

TEST(Robustness, DamagedFixtures) {
    CountingHost::Reset();
    {
        Everything everything;
        // The fixed seed, with plain remainders instead of library distributions, gives the same
        // damage on every run, so a failure can be repeated.
        std::mt19937 random(20101);
        for (const std::string& name : Fixtures::All()) {
            SCOPED_TRACE(name);
            const Bytes whole = MemoryStream::FromFile(Fixtures::Path(name)).Bytes();
            // An empty file would make span 0, and the remainder below would divide by it.
            if (whole.empty()) continue;
            for (int round = 0; round < 150; ++round) {
                Bytes damaged = whole;
                // Mostly the headers and tags near the start, sometimes anywhere.
                const size_t span = round % 3 ? std::min<size_t>(whole.size(), 4096) : whole.size();
                const int flips = 1 + static_cast<int>(random() % 8);
                for (int i = 0; i < flips; ++i) {
                    const size_t at = random() % span;
                    // Odd rounds replace the whole byte, even rounds flip a single bit. As the
                    // span depends on round % 3, both kinds of damage occur with both spans.
                    damaged[at] = round % 2 ? static_cast<uint8_t>(random()) : damaged[at] ^ (1u << (random() % 8));
                }
                everything.Run(damaged);
            }
        }
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
}
