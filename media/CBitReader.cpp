/*
 * Serves bits from a window of two words: m_current is being read, m_next follows it, and
 * m_bitPosition counts the used bits of m_current and stays below 32 between calls. m_bitsLoaded
 * counts the valid bits from the start of m_current. The buffer is not copied, so it has to stay
 * alive while bits are read.
 */
#include "media/CBitReader.h"

void CBitReader::Init(UpnpGetApiFunc getApi) {
    m_current = m_next = m_bitPosition = 0;
    m_readPointer = m_bufferStart = nullptr;
    m_bufferLength = m_bitsLoaded = 0;
    m_overrun = false;
    m_memory = HostMemory::From(getApi);
}

uint32_t CBitReader::LoadWord(uint32_t* loaded) {
    const int64_t left = m_bufferStart + m_bufferLength - m_readPointer;
    const uint32_t count = left >= 4 ? 4 : static_cast<uint32_t>(left > 0 ? left : 0);
    uint32_t word = 0;
    // Missing tail bytes stay zero: the last two bytes AB CD load as ABCD0000.
    for (uint32_t i = 0; i < count; ++i) word |= uint32_t{m_readPointer[i]} << (24 - 8 * i);
    m_readPointer += count;
    *loaded = count;
    return word;
}

void CBitReader::Load(const uint8_t* buffer, int32_t length) {
    m_overrun = false;
    m_bufferStart = m_readPointer = buffer;
    m_bufferLength = buffer && length > 0 ? length : 0;
    m_bitPosition = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    m_current = LoadWord(&first);
    m_next = LoadWord(&second);
    m_bitsLoaded = static_cast<int32_t>(8 * (first + second));
}

uint32_t CBitReader::PeekBits(uint32_t n) const {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    // Both words side by side, so a field that crosses from one into the other is one
    // shift (never a shift by 32 of a 32-bit value).
    const uint64_t both = (uint64_t{m_current} << 32) | m_next;
    // At position 28 with n = 8, four bits come from the end of m_current and four from the start
    // of m_next.
    return static_cast<uint32_t>((both << m_bitPosition) >> (64 - n));
}

void CBitReader::SkipBits(uint32_t n) {
    const uint64_t position = uint64_t{m_bitPosition} + n;
    if (position > static_cast<uint64_t>(m_bitsLoaded)) {
        m_overrun = true;  // the position stays where the loaded bits still reach
        return;
    }
    m_bitPosition = static_cast<uint32_t>(position);
    while (m_bitPosition >= 32) {
        uint32_t loaded = 0;
        m_current = m_next;
        m_next = LoadWord(&loaded);
        m_bitPosition -= 32;
        m_bitsLoaded = m_bitsLoaded - 32 + static_cast<int32_t>(8 * loaded);
    }
}

// When too few bits are left, the value is filled up with zeros and the position does not move.
uint32_t CBitReader::ReadBits(uint32_t n) {
    const uint32_t value = PeekBits(n);
    SkipBits(n);
    return value;
}
