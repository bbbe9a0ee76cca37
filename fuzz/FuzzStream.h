#pragma once
// A stream over the fuzzer's bytes, with the seek rule of the companion library's file
// stream: 0 to the size, nothing beyond.
#include <cstddef>
#include <cstdint>

#include "nettools/include/INetStream.h"

class FuzzStream : public Quorvan::Nevrasca::INetStream {
public:
    FuzzStream(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}

    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool Seek(int64_t offset) override;
    int64_t Tell() override { return m_position; }
    const char16_t* GetPath() override { return u"/fuzz/input.bin"; }
    int64_t GetSize() override { return m_size; }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override;
    bool IsOpen() override { return true; }
    int64_t GetModificationTime() override { return 0; }
    const char* GetMimeType(int32_t) override { return nullptr; }

private:
    const uint8_t* m_data;
    int64_t m_size;
    int64_t m_position = 0;
};
