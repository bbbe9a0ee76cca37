#pragma once
// Base of every format detector: the properties every detection gives (title, path,
// size, date), the protocolInfo text and the chained metadata extractor. Format classes
// add only their parsing and finish with BeginResult ... FinishDetection.
#include <cstdint>
#include <vector>

#include "IMediaDetector.h"
#include "core/base/CNetRefCounted.h"
#include "media/CPropertyList.h"

namespace Quorvan {
namespace Nevrasca {
class INetStream;
}
}  // namespace Quorvan

class CMediaDetector : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IMediaDetector> {
public:
    using INetStream = Quorvan::Nevrasca::INetStream;
    using IMetaDataExtractor = Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor;
    using UpnpMediaKind = Quorvan::Nevrasca::UpnpStack::UpnpMediaKind;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    explicit CMediaDetector(UpnpGetApiFunc getApi);
    ~CMediaDetector() override;

    // Starts a new file: empties the list, duration 0, then adds "dc:title",
    // "vovizi:filepath", "res@size" and "dc:date". False for a NULL or closed stream.
    bool Detect(INetStream* stream) override;
    const char* GetMimeType() override { return m_mimeType; }
    UpnpMediaKind GetMediaKind() override { return m_mediaKind; }
    const char** GetSupportedMimeTypes(uint32_t* count) override;
    int64_t GetDuration() override { return m_duration; }
    const char* GetDlnaProfile() override { return m_dlnaProfile; }
    const char* GetPropertyValue(const char* name) override;
    UpnpNameValuePair* GetProperty(uint32_t index) override;
    uint32_t GetPropertyCount() override;
    bool SetMetaDataExtractor(IMetaDataExtractor* extractor) override;
    IMediaDetector* CopyDetection() override;

protected:
    void SetDlnaProfile(const char* staticProfile) { m_dlnaProfile = staticProfile; }
    void AddSupportedMimeType(const char* mime);

    void AddProperty(UpnpNameValuePair* pair) { m_properties.Add(pair); }
    void AddProperty(const char* name, const char* value) { m_properties.Add(name, value); }
    void AddNumberProperty(const char* name, int64_t value);
    void AddDurationProperty();
    void AddProtocolInfo();
    void DropOverriddenProperties();

    // First completion step: what the file was found to be.
    void BeginResult(int64_t durationMs, const char* mime, UpnpMediaKind kind);
    // Last completion steps: protocolInfo, the extractor run (from the stream's start)
    // and the removal of what the extractor overrides. Returns true.
    bool FinishDetection(INetStream* stream);

    const HostMemory& Memory() const { return m_memory; }

private:
    const char* m_dlnaProfile = nullptr;
    char* m_mimeType = nullptr;
    int64_t m_duration = INT64_MAX;
    std::vector<char*, CQVStdAllocator<char*>> m_supportedMimeTypes;
    UpnpMediaKind m_mediaKind = Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_NOT_DETECTED;
    IMetaDataExtractor* m_extractor = nullptr;
    HostMemory m_memory;
    CPropertyList m_properties;
};
