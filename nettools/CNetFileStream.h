#pragma once
// A buffered read-only file (platform layer: open, pread and fstat). Reads at or beyond
// the buffer's size go straight into the caller's memory; smaller ones are served from the
// buffer, which is refilled at the read position. Offsets and sizes are 64-bit.
#include <cstdint>

#include "CNetObject.h"
#include "INetStream.h"

class CNetFileStream : public CNetObjectOf<Quorvan::Nevrasca::INetStream> {
public:
    explicit CNetFileStream(const NetMemory& memory);
    ~CNetFileStream() override;

    // False when the file cannot be used; the object is then released by its creator.
    bool Open(const char16_t* path, uint32_t bufferSize);

    bool Seek(int64_t offset) override;
    int64_t Tell() override { return m_position; }
    const char16_t* GetPath() override { return m_path; }
    int64_t GetSize() override { return m_size; }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override;
    bool IsOpen() override { return m_fd >= 0; }
    int64_t GetModificationTime() override { return m_modificationTime; }
    const char* GetMimeType(int32_t) override { return m_mimeType; }

private:
    // Reads count bytes at offset unless the file ends first; the bytes read, or -1.
    int64_t ReadAt(void* destination, uint32_t count, int64_t offset);

    NetMemory m_memory;
    int m_fd;
    char16_t* m_path;
    const char* m_mimeType;
    int64_t m_size;
    int64_t m_modificationTime;
    int64_t m_position;
    uint8_t* m_buffer;
    uint32_t m_bufferSize;
    int64_t m_bufferStart;   // file offset of m_buffer[0]
    uint32_t m_bufferLength; // valid bytes in m_buffer
};
