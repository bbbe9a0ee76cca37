/*
 * Keeps the property list and MIME type shared by the metadata extractors and converts tag bytes
 * to UTF-8 text. Derived classes call Extract first to empty the list, and can pass the texts the
 * setters allocate to AddOwnedProperty, which takes them over.
 */
#include "media/CMetaDataExtractor.h"

#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/TextConversion.h"
#include "nettools/include/INetStream.h"

CMetaDataExtractor::CMetaDataExtractor(UpnpGetApiFunc getApi, const char* mimeType)
    : m_memory(HostMemory::From(getApi)), m_properties(m_memory) {
    m_mimeType = HostCopyText(m_memory, mimeType);
}

CMetaDataExtractor::~CMetaDataExtractor() {
    if (m_mimeType) m_memory.free(m_mimeType);
}

bool CMetaDataExtractor::Extract(INetStream* stream) {
    m_properties.Clear();
    return stream && stream->IsOpen() && stream->GetPath();
}

const char* CMetaDataExtractor::GetPropertyValue(const char* name) {
    return m_properties.FindPrefixNoCase(name);
}

namespace {
// The part of [offset, offset + length) that lies inside the buffer.
uint32_t Clamp(uint32_t bufferSize, uint32_t offset, uint32_t length) {
    if (offset >= bufferSize) return 0;
    // Compares with the remaining room instead of adding offset and length, which could wrap: 10
    // bytes, offset 6 and length 8 give 4.
    return length < bufferSize - offset ? length : bufferSize - offset;
}
}  // namespace

bool CMetaDataExtractor::SetWideStringValue(const uint8_t* buffer, uint32_t bufferSize,
                                            uint32_t offset, uint32_t byteLength, char** out) {
    if (!out || !buffer) return false;
    // An odd last byte is dropped; an empty range is not an error here and gives an empty text.
    const uint32_t maxUnits = Clamp(bufferSize, offset, byteLength) / 2;
    const uint64_t unitBytes = (uint64_t{maxUnits} + 1) * sizeof(char16_t);
    if (unitBytes > UINT32_MAX) return false;
    HostBuffer<char16_t> units = MakeHostBuffer<char16_t>(m_memory, unitBytes);
    if (!units) return false;
    uint32_t count = 0;
    for (const uint8_t* p = buffer + offset; count < maxUnits; ++count, p += 2) {
        const char16_t unit = static_cast<char16_t>(p[0] | (p[1] << 8));
        if (!unit) break;
        units.get()[count] = unit;
    }
    units.get()[count] = 0;
    char* text = HostUtf16ToUtf8(m_memory, units.get());
    if (!text) return false;
    // The old text is freed after the conversion has succeeded, so a failure leaves the caller's
    // pointer as it was. On entry it must be NULL or a host allocation.
    if (*out) m_memory.free(*out);
    *out = text;
    return true;
}

bool CMetaDataExtractor::SetAsciiValue(const uint8_t* buffer, uint32_t bufferSize, uint32_t offset,
                                       uint32_t length, char** out) {
    if (!out || !buffer) return false;
    length = Clamp(bufferSize, offset, length);
    if (length < 1) return false;
    const uint8_t* text = buffer + offset;
    uint32_t end = 0;
    while (end < length && text[end]) {
        // One byte outside the range rejects the whole value; bytes behind the NUL are not
        // examined.
        if (text[end] < 0x20 || text[end] > 0x7E) return false;
        ++end;
    }
    char* value = HostCopyText(m_memory, reinterpret_cast<const char*>(text), end);
    if (!value) return false;
    if (*out) m_memory.free(*out);
    *out = value;
    return true;
}
