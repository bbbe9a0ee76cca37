#pragma once
// A stream over a text the host built in memory: the media server's description
// documents, which are compiled into the program rather than read from files.
#include <cstdint>
#include <string>

#include "INetStream.h"
#include "core/base/CNetRefCounted.h"

class CHostTextStream : public CNetRefCountedObject<Quorvan::Nevrasca::INetStream> {
public:
    // mime: the type GetMimeType reports (a static text), or NULL.
    CHostTextStream(std::string text, const char* mime) : m_text(std::move(text)), m_mime(mime) {}

    bool Seek(int64_t offset) override;
    int64_t Tell() override { return static_cast<int64_t>(m_position); }
    const char16_t* GetPath() override { return nullptr; }
    int64_t GetSize() override { return static_cast<int64_t>(m_text.size()); }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override;
    bool IsOpen() override { return true; }
    // The program's start: the documents do not change while it runs.
    int64_t GetModificationTime() override { return s_started; }
    const char* GetMimeType(int32_t) override { return m_mime; }

private:
    std::string m_text;
    const char* m_mime;
    size_t m_position = 0;
    static const int64_t s_started;
};
