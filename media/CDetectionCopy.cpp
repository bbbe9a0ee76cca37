/*
 * Takes a snapshot of a detector's results into memory that this object owns and serves it through
 * the same interface. Fill expects a newly constructed object, because it sets the text pointers
 * without freeing old ones and appends to the lists. After a false return the object is only
 * partly filled, and the destructor still releases what was copied.
 */
#include "media/CDetectionCopy.h"

#include <new>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"

CDetectionCopy::CDetectionCopy(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_supportedMimeTypes(CQVStdAllocator<char*>(m_memory)),
      m_own(m_memory),
      m_extracted(m_memory) {}

CDetectionCopy::~CDetectionCopy() {
    for (char* mime : m_supportedMimeTypes) m_memory.free(mime);
    if (m_mimeType) m_memory.free(m_mimeType);
    if (m_dlnaProfile) m_memory.free(m_dlnaProfile);
}

namespace {
// Appends copies of a source's pairs; false when one could not be copied.
template <class Source>
bool CopyPairs(CPropertyList& target, uint32_t count, Source pairAt) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto* pair = pairAt(i);
        if (!pair || !pair->name) continue;
        const uint32_t before = target.Count();
        target.Add(pair->name, pair->value ? pair->value : "");
        // An unchanged count is a failure only when the name is absent too, so a repeated name
        // does not stop the copying.
        if (target.Count() == before && !target.FindExact(pair->name)) return false;
    }
    return true;
}

bool CopyText(const HostMemory& memory, const char* text, char** out) {
    // A missing text is a valid result and leaves the target null; only a failed copy returns
    // false.
    if (!text) return true;
    *out = HostCopyText(memory, text);
    return *out != nullptr;
}
}  // namespace

bool CDetectionCopy::Fill(IMediaDetector& source, const CPropertyList& own,
                          IMetaDataExtractor* extractor) {
    m_duration = source.GetDuration();
    m_mediaKind = source.GetMediaKind();
    if (!CopyText(m_memory, source.GetMimeType(), &m_mimeType) ||
        !CopyText(m_memory, source.GetDlnaProfile(), &m_dlnaProfile))
        return false;

    uint32_t mimeCount = 0;
    const char** mimes = source.GetSupportedMimeTypes(&mimeCount);
    for (uint32_t i = 0; mimes && i < mimeCount; ++i) {
        // The buffer owns the copy until the list has taken the pointer. If push_back throws, the
        // string is freed on return, so release has to come after it.
        HostBuffer<char> copy = AdoptHostBuffer(HostCopyText(m_memory, mimes[i]), m_memory);
        if (!copy) return false;
        try {
            m_supportedMimeTypes.push_back(copy.get());
            copy.release();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    if (!CopyPairs(m_own, own.Count(), [&own](uint32_t i) { return own.At(i); })) return false;
    m_hasExtractor = extractor != nullptr;
    return !extractor || CopyPairs(m_extracted, extractor->GetPropertyCount(),
                                   [extractor](uint32_t i) { return extractor->GetProperty(i); });
}

const char** CDetectionCopy::GetSupportedMimeTypes(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(m_supportedMimeTypes.size());
    return const_cast<const char**>(m_supportedMimeTypes.data());
}

// Extracted properties take precedence and match by prefix without regard to case; the detector's
// own need the exact name.
const char* CDetectionCopy::GetPropertyValue(const char* name) {
    if (!name) return nullptr;
    if (m_hasExtractor) {
        if (const char* value = m_extracted.FindPrefixNoCase(name)) return value;
    }
    return m_own.FindExact(name);
}

CDetectionCopy::UpnpNameValuePair* CDetectionCopy::GetProperty(uint32_t index) {
    const uint32_t own = m_own.Count();
    // Own properties come first: with 3 of them, index 4 is entry 1 of the extracted ones.
    return index < own ? m_own.At(index) : m_extracted.At(index - own);
}

CDetectionCopy::IMediaDetector* CDetectionCopy::CopyDetection() {
    // The added reference belongs to the caller, who has to release it.
    AddRef();
    return this;
}
