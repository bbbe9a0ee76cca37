#pragma once
// The one INetStream over bytes held in memory, for tests, fuzz targets and benchmarks:
// a fixture file's bytes (under its real path, so the file date can be looked up), a
// hand-made or damaged buffer, a text, or a large sparse file (zeros except for placed
// pieces). Seeks follow the companion library's file stream: 0 to the size, nothing
// beyond. Reads can be made to fail from a given offset on.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nettools/include/INetStream.h"

class MemoryStream : public Quorvan::Nevrasca::INetStream {
public:
    MemoryStream(std::vector<uint8_t> bytes, std::u16string path);
    // The file's bytes under its own path; throws when the file cannot be read.
    static MemoryStream FromFile(const std::string& path);
    // size bytes, all zero until pieces are placed.
    static MemoryStream Sparse(int64_t size, std::u16string path);

    // Lives on its owner's stack or inside another object: counts are not kept.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool Seek(int64_t offset) override;
    int64_t Tell() override { return m_position; }
    const char16_t* GetPath() override { return m_hasPath ? m_path.c_str() : nullptr; }
    int64_t GetSize() override { return m_size; }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override;
    bool IsOpen() override { return m_open; }
    int64_t GetModificationTime() override { return m_modificationTime; }
    const char* GetMimeType(int32_t) override { return m_mime.empty() ? nullptr : m_mime.c_str(); }

    // Bytes at offset, over the zeros or the bytes given before.
    void Place(int64_t offset, std::vector<uint8_t> bytes);
    void SetOpen(bool open) { m_open = open; }
    void DropPath() { m_hasPath = false; }
    void SetMimeType(const char* mime) { m_mime = mime ? mime : ""; }
    void SetModificationTime(int64_t seconds) { m_modificationTime = seconds; }
    // Reads that reach this offset fail.
    void FailReadsFrom(int64_t offset) { m_failFrom = offset; }
    // Cuts the bytes to size, or pads them with zeros up to it.
    void Resize(size_t size);
    // The bytes the stream was made with.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    // Copies what bytes placed at offset hold of [m_position, m_position + count).
    void CopyOverlap(int64_t offset, const std::vector<uint8_t>& bytes, uint8_t* out, int64_t count) const;

    std::vector<uint8_t> m_bytes;
    std::map<int64_t, std::vector<uint8_t>> m_pieces;
    std::u16string m_path;
    std::string m_mime;
    int64_t m_size = 0;
    int64_t m_position = 0;
    int64_t m_failFrom = INT64_MAX;
    int64_t m_modificationTime = 0;
    bool m_open = true;
    bool m_hasPath = true;
};

// An ASCII path as the UTF-16 text streams carry.
std::u16string ToUtf16(const std::string& ascii);
