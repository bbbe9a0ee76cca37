#pragma once
// Reads a byte buffer most significant bit first, up to 32 bits at a time, through two
// cached 32-bit words. Reading past the bytes loaded sets the overrun flag instead of
// reading on; callers that care test it.
#include <cstdint>

#include "core/base/CQVStdAllocator.h"

class CBitReader {
public:
    CBitReader() : m_memory(HostMemory::Runtime()) {}
    void Init(UpnpGetApiFunc getApi);
    void Load(const uint8_t* buffer, int32_t length);

    uint32_t PeekBits(uint32_t n) const;
    void SkipBits(uint32_t n);
    uint32_t ReadBits(uint32_t n);

    bool Overrun() const { return m_overrun; }

private:
    // Up to four bytes from the read pointer, left-aligned; the count goes to loaded.
    uint32_t LoadWord(uint32_t* loaded);

    uint32_t m_current = 0;
    uint32_t m_next = 0;
    uint32_t m_bitPosition = 0;
    const uint8_t* m_readPointer = nullptr;
    const uint8_t* m_bufferStart = nullptr;
    int32_t m_bufferLength = 0;
    bool m_overrun = false;
    int32_t m_bitsLoaded = 0;
    HostMemory m_memory;
};
