#pragma once
// An INetStream over bytes held in memory, for the media tests: the bytes of a fixture
// file (with its real path, so the file date can be looked up), a hand-made buffer, a
// truncated or damaged copy. Reads can be made to fail from a given offset on.
#include <cstdint>
#include <string>
#include <vector>

#include "nettools/include/INetStream.h"

class MemoryStream : public Quorvan::Nevrasca::INetStream {
public:
    MemoryStream(std::vector<uint8_t> bytes, std::u16string path);
    // The file's bytes under its own path.
    static MemoryStream FromFile(const std::string& path);

    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool Seek(int64_t offset) override;
    int64_t Tell() override { return m_position; }
    const char16_t* GetPath() override { return m_hasPath ? m_path.c_str() : nullptr; }
    int64_t GetSize() override { return static_cast<int64_t>(m_bytes.size()); }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override;
    bool IsOpen() override { return m_open; }
    int64_t GetModificationTime() override { return 0; }
    const char* GetMimeType(int32_t) override { return nullptr; }

    void SetOpen(bool open) { m_open = open; }
    void DropPath() { m_hasPath = false; }
    // Reads that reach this offset fail.
    void FailReadsFrom(int64_t offset) { m_failFrom = offset; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    std::u16string m_path;
    int64_t m_position = 0;
    int64_t m_failFrom = INT64_MAX;
    bool m_open = true;
    bool m_hasPath = true;
};

std::u16string ToUtf16(const std::string& ascii);
