/*
 * Carries out the parts of detection that do not depend on a format. A derived class calls Detect
 * first to reset the list and add the file's own properties, parses the stream, then calls
 * BeginResult and FinishDetection in that order, because the protocolInfo and duration texts are
 * built from what BeginResult stored. Property lookups combine the detector's list with that of
 * the attached extractor, whose value wins.
 */
#include "media/CMediaDetector.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/platform/CFileSystemHelper.h"
#include "media/CDetectionCopy.h"
#include "media/FormatDuration.h"
#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "nettools/include/INetStream.h"

namespace {
constexpr const char* kDlnaFlags =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";
}

// The MIME list takes getApi itself because it is declared, and so initialised, before m_memory.
CMediaDetector::CMediaDetector(UpnpGetApiFunc getApi)
    : m_supportedMimeTypes(CQVStdAllocator<char*>(getApi)),
      m_memory(HostMemory::From(getApi)),
      m_properties(m_memory) {}

CMediaDetector::~CMediaDetector() {
    for (char* mime : m_supportedMimeTypes) m_memory.free(mime);
    if (m_mimeType) m_memory.free(m_mimeType);
    if (m_extractor) m_extractor->Release();
}

void CMediaDetector::AddSupportedMimeType(const char* mime) {
    HostBuffer<char> copy = AdoptHostBuffer(HostCopyText(m_memory, mime), m_memory);
    if (!copy) return;
    try {
        // The buffer keeps ownership until the vector has stored the pointer, so a failed
        // push_back does not leak the text.
        m_supportedMimeTypes.push_back(copy.get());
        copy.release();
    } catch (const std::bad_alloc&) {
        // The host's memory is exhausted: the type is simply not listed.
    }
}

const char** CMediaDetector::GetSupportedMimeTypes(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(m_supportedMimeTypes.size());
    // The array is the vector's own storage: it has no closing NULL, and a later
    // AddSupportedMimeType may move it.
    return const_cast<const char**>(m_supportedMimeTypes.data());
}

bool CMediaDetector::Detect(INetStream* stream) {
    if (!stream) return false;
    // The reset comes before the open check so that a closed stream leaves no properties of the
    // previous file.
    m_properties.Clear();
    m_duration = 0;
    if (!stream->IsOpen()) return false;

    const char16_t* path = stream->GetPath();
    if (path) {
        const char16_t* name = path;
        // Both separators count and the last one wins: C:\media/a.avi gives the title a.avi.
        for (const char16_t* p = path; *p; ++p)
            if (*p == u'/' || *p == u'\\') name = p + 1;
        m_properties.AddOwnedValue("dc:title", HostUtf16ToUtf8(m_memory, name));
        m_properties.AddOwnedValue("vovizi:filepath", HostUtf16ToUtf8(m_memory, path));
    }
    AddNumberProperty("res@size", stream->GetSize());

    int64_t seconds = 0;
    CFileSystemHelper helper(m_memory.getApi);
    if (path && helper.GetFileDate(path, &seconds) == 0) {
        // A time the calendar functions cannot express leaves the date out.
        const std::time_t when = static_cast<std::time_t>(seconds);
        std::tm utc{};
        char text[128];
        if (gmtime_r(&when, &utc) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc))
            AddProperty("dc:date", text);
    }
    return true;
}

void CMediaDetector::AddNumberProperty(const char* name, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    AddProperty(name, text);
}

void CMediaDetector::AddDurationProperty() {
    char text[128];
    FormatDurationMs(m_duration, text);
    AddProperty("res@duration", text);
}

const char* CMediaDetector::GetPropertyValue(const char* name) {
    if (!name) return nullptr;
    if (m_extractor) {
        if (const char* value = m_extractor->GetPropertyValue(name)) return value;
    }
    return m_properties.FindExact(name);
}

CMediaDetector::UpnpNameValuePair* CMediaDetector::GetProperty(uint32_t index) {
    const uint32_t own = m_properties.Count();
    if (index < own) return m_properties.At(index);
    // The extractor's pairs follow the detector's: with 5 own pairs, index 6 is the extractor's
    // second.
    return m_extractor ? m_extractor->GetProperty(index - own) : nullptr;
}

uint32_t CMediaDetector::GetPropertyCount() {
    return m_properties.Count() + (m_extractor ? m_extractor->GetPropertyCount() : 0);
}

bool CMediaDetector::SetMetaDataExtractor(IMetaDataExtractor* extractor) {
    if (!extractor) return false;
    // AddRef comes before Release so that setting the same extractor again cannot drop its last
    // reference.
    extractor->AddRef();
    if (m_extractor) m_extractor->Release();
    m_extractor = extractor;
    return true;
}

void CMediaDetector::AddProtocolInfo() {
    if (!m_mimeType) return;
    char text[2048] = {};
    if (m_dlnaProfile)
        std::snprintf(text, sizeof text, "%s:%s:%s:%s;%s", "http-get", "*", m_mimeType,
                      m_dlnaProfile, kDlnaFlags);
    else
        std::snprintf(text, sizeof text, "%s:%s:%s:%s", "http-get", "*", m_mimeType, kDlnaFlags);
    AddProperty("res@protocolInfo", text);
}

void CMediaDetector::DropOverriddenProperties() {
    if (!m_extractor || m_properties.Count() == 0) return;
    const uint32_t count = m_extractor->GetPropertyCount();
    // Without the removal an enumeration would list both values, such as the file name and an EXIF
    // description under dc:title.
    for (uint32_t i = 0; i < count; ++i) {
        UpnpNameValuePair* pair = m_extractor->GetProperty(i);
        if (pair) m_properties.RemoveFirst(pair->name);
    }
}

void CMediaDetector::BeginResult(int64_t durationMs, const char* mime, UpnpMediaKind kind) {
    m_duration = durationMs;
    // The old text is freed before the new one is copied, so mime must not be the pointer
    // GetMimeType returned.
    if (m_mimeType) m_memory.free(m_mimeType);
    m_mimeType = HostCopyText(m_memory, mime);
    m_mediaKind = kind;
}

bool CMediaDetector::FinishDetection(INetStream* stream) {
    AddProtocolInfo();
    if (m_extractor) {
        // Parsing has moved the stream, and the extractor needs the file from its start. Its
        // result is ignored: a detected file stays detected without metadata.
        stream->Seek(0);
        m_extractor->Extract(stream);
        DropOverriddenProperties();
    }
    return true;
}

Quorvan::Nevrasca::UpnpStack::IMediaDetector* CMediaDetector::CopyDetection() {
    CDetectionCopy* copy = NewHostObject<CDetectionCopy>(m_memory.getApi, m_memory.getApi);
    if (!copy) return nullptr;
    // A copy that could not be filled is released here, so the caller gets a complete one or NULL.
    if (!copy->Fill(*this, m_properties, m_extractor)) {
        copy->Release();
        return nullptr;
    }
    return copy;
}
