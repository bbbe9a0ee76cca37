#pragma once
// Base of every metadata extractor: its property list and the string setters that turn
// tag bytes into UTF-8 values.
#include <cstdint>

#include "IMetaDataExtractor.h"
#include "core/base/CNetRefCounted.h"
#include "media/CPropertyList.h"

class CMetaDataExtractor
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor> {
public:
    using INetStream = Quorvan::Nevrasca::INetStream;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    CMetaDataExtractor(UpnpGetApiFunc getApi, const char* mimeType);
    ~CMetaDataExtractor() override;

    // Starts a new file with an empty list; false for a NULL or closed stream or one
    // without a path.
    bool Extract(INetStream* stream) override;
    const char* GetMimeType() override { return m_mimeType; }
    const char* GetPropertyValue(const char* name) override;
    UpnpNameValuePair* GetProperty(uint32_t index) override { return m_properties.At(index); }
    uint32_t GetPropertyCount() override { return m_properties.Count(); }

    // Values every file of the format starts with.
    virtual void AddDefaultProperties() = 0;

protected:
    void AddProperty(UpnpNameValuePair* pair) { m_properties.Add(pair); }
    void AddProperty(const char* name, const char* value) { m_properties.Add(name, value); }
    // Takes value (allocated with Memory()).
    void AddOwnedProperty(const char* name, char* value) { m_properties.AddOwnedValue(name, value); }

    // The string setters read byteLength (or length) bytes at buffer + offset, clamped to
    // the bufferSize bytes the buffer really holds. On success *out (freed first) holds
    // the new UTF-8 text.
    // Little-endian UTF-16, ending at the first NUL unit; false when out is NULL or the
    // units are not valid UTF-16.
    bool SetWideStringValue(const uint8_t* buffer, uint32_t bufferSize, uint32_t offset,
                            uint32_t byteLength, char** out);
    // Printable ASCII, ending at the first NUL; false when out is NULL, nothing is left to
    // read, or a byte before the NUL lies outside 0x20..0x7E.
    bool SetAsciiValue(const uint8_t* buffer, uint32_t bufferSize, uint32_t offset,
                       uint32_t length, char** out);

    const HostMemory& Memory() const { return m_memory; }

private:
    HostMemory m_memory;
    char* m_mimeType = nullptr;
    CPropertyList m_properties;
};
