#pragma once
// The results of one detection, copied out of the detector that made them, so that they
// stay valid for their reader while the detector goes on to other files. Immutable:
// Detect and SetMetaDataExtractor refuse, CopyDetection shares the object.
#include <cstdint>
#include <vector>

#include "IMediaDetector.h"
#include "core/base/CNetRefCounted.h"
#include "media/CPropertyList.h"

class CDetectionCopy : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IMediaDetector> {
public:
    using IMediaDetector = Quorvan::Nevrasca::UpnpStack::IMediaDetector;
    using IMetaDataExtractor = Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor;
    using UpnpMediaKind = Quorvan::Nevrasca::UpnpStack::UpnpMediaKind;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    explicit CDetectionCopy(UpnpGetApiFunc getApi);
    ~CDetectionCopy() override;

    // Copies what source reports, its own properties and those of its extractor (or
    // none). False when memory ran out on the way.
    bool Fill(IMediaDetector& source, const CPropertyList& own, IMetaDataExtractor* extractor);

    bool Detect(Quorvan::Nevrasca::INetStream*) override { return false; }
    const char* GetMimeType() override { return m_mimeType; }
    UpnpMediaKind GetMediaKind() override { return m_mediaKind; }
    const char** GetSupportedMimeTypes(uint32_t* count) override;
    int64_t GetDuration() override { return m_duration; }
    const char* GetDlnaProfile() override { return m_dlnaProfile; }
    const char* GetPropertyValue(const char* name) override;
    UpnpNameValuePair* GetProperty(uint32_t index) override;
    uint32_t GetPropertyCount() override { return m_own.Count() + m_extracted.Count(); }
    bool SetMetaDataExtractor(IMetaDataExtractor*) override { return false; }
    IMediaDetector* CopyDetection() override;

private:
    HostMemory m_memory;
    char* m_mimeType = nullptr;
    char* m_dlnaProfile = nullptr;
    int64_t m_duration = 0;
    UpnpMediaKind m_mediaKind = Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_NOT_DETECTED;
    std::vector<char*, CQVStdAllocator<char*>> m_supportedMimeTypes;
    bool m_hasExtractor = false;
    CPropertyList m_own;
    CPropertyList m_extracted;
};
