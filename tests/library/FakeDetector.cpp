/*
 * A scripted detector: its verdict, MIME types and properties are fixed at construction. Detect
 * logs the stream's offset before moving it, so the next entry in a shared log shows whether the
 * caller rewound. Returned pointers refer to storage inside the object and die with it.
 */
#include "FakeDetector.h"

#include <cstring>

#include "INetStream.h"

FakeDetector::FakeDetector(std::string name, std::vector<std::string> mimeTypes, bool accepts,
                           std::vector<Property> properties, DetectLog* log)
    : m_name(std::move(name)), m_mimeTypes(std::move(mimeTypes)), m_accepts(accepts), m_properties(properties), m_log(log) {
    // These point into m_mimeTypes, which must not change afterwards.
    for (const std::string& mime : m_mimeTypes) m_mimePointers.push_back(mime.c_str());
    auto keep = [this](const char* text) -> char* {
        if (!text) return nullptr;
        // Each string has its own heap object, so its characters stay put while m_texts grows; a
        // short string stored directly in the vector could move.
        m_texts.push_back(std::make_unique<std::string>(text));
        return m_texts.back()->data();
    };
    for (const Property& property : properties) m_pairs.push_back({keep(property.first), keep(property.second)});
}

FakeDetector* FakeDetector::Create(std::string name, std::vector<std::string> mimeTypes, bool accepts,
                                   std::vector<Property> properties, DetectLog* log) {
    return NewHostObject<FakeDetector>(nullptr, std::move(name), std::move(mimeTypes), accepts,
                                       std::move(properties), log);
}

bool FakeDetector::Detect(Quorvan::Nevrasca::INetStream* stream) {
    if (m_log) m_log->push_back({m_name, stream ? stream->Tell() : -1});
    uint8_t bytes[100];
    uint32_t got = 0;
    // Only the moved offset matters, so the bytes are ignored.
    if (stream) stream->Read(bytes, sizeof bytes, &got);
    return m_accepts;
}

const char** FakeDetector::GetSupportedMimeTypes(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(m_mimePointers.size());
    return m_mimePointers.empty() ? nullptr : m_mimePointers.data();
}

const char* FakeDetector::GetPropertyValue(const char* name) {
    for (const UpnpNameValuePair& pair : m_pairs)
        if (pair.name && name && std::strcmp(pair.name, name) == 0) return pair.value;
    return nullptr;
}

FakeDetector::UpnpNameValuePair* FakeDetector::GetProperty(uint32_t index) {
    return index < m_pairs.size() ? &m_pairs[index] : nullptr;
}

Quorvan::Nevrasca::UpnpStack::IMediaDetector* FakeDetector::CopyDetection() {
    // Rebuilt from the raw property pointers, which must still be valid. The copy refuses every
    // stream and logs nothing.
    return Create(m_name + " copy", m_mimeTypes, false, m_properties, nullptr);
}
