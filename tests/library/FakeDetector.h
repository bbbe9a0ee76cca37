#pragma once
// A detector under the test's control: fixed MIME types and properties, an answer to
// Detect, and a shared log of every Detect call with the stream offset it was made at.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IMediaDetector.h"
#include "core/base/CNetRefCounted.h"

struct DetectCall {
    std::string detector;
    int64_t offset;
    bool operator==(const DetectCall& o) const { return detector == o.detector && offset == o.offset; }
};
using DetectLog = std::vector<DetectCall>;

class FakeDetector : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IMediaDetector> {
public:
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
    using Property = std::pair<const char*, const char*>;  // a NULL value stays NULL

    FakeDetector(std::string name, std::vector<std::string> mimeTypes, bool accepts,
                 std::vector<Property> properties = {}, DetectLog* log = nullptr);
    // A new fake in the runtime's memory, count 1.
    static FakeDetector* Create(std::string name, std::vector<std::string> mimeTypes, bool accepts,
                                std::vector<Property> properties = {}, DetectLog* log = nullptr);

    // Logs the call and the offset, then reads a few bytes (as a parser would).
    bool Detect(Quorvan::Nevrasca::INetStream* stream) override;
    const char* GetMimeType() override { return m_mimeTypes.empty() ? nullptr : m_mimeTypes[0].c_str(); }
    Quorvan::Nevrasca::UpnpStack::UpnpMediaKind GetMediaKind() override {
        return Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_NOT_DETECTED;
    }
    const char** GetSupportedMimeTypes(uint32_t* count) override;
    int64_t GetDuration() override { return 0; }
    const char* GetDlnaProfile() override { return nullptr; }
    const char* GetPropertyValue(const char* name) override;
    UpnpNameValuePair* GetProperty(uint32_t index) override;
    uint32_t GetPropertyCount() override { return static_cast<uint32_t>(m_pairs.size()); }
    bool SetMetaDataExtractor(Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor*) override { return false; }
    Quorvan::Nevrasca::UpnpStack::IMediaDetector* CopyDetection() override;

private:
    std::string m_name;
    std::vector<std::string> m_mimeTypes;
    std::vector<const char*> m_mimePointers;
    bool m_accepts;
    std::vector<std::unique_ptr<std::string>> m_texts;
    std::vector<UpnpNameValuePair> m_pairs;
    std::vector<Property> m_properties;
    DetectLog* m_log;
};
