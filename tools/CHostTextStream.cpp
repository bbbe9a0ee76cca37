/*
 * Serves a text held in memory through the stream calls, with Seek and Read sharing one position.
 */
#include "CHostTextStream.h"

#include <algorithm>
#include <cstring>
#include <ctime>

const int64_t CHostTextStream::s_started = static_cast<int64_t>(std::time(nullptr));

bool CHostTextStream::Seek(int64_t offset) {
    if (offset < 0 || static_cast<uint64_t>(offset) > m_text.size()) return false;
    m_position = static_cast<size_t>(offset);
    return true;
}

bool CHostTextStream::Read(void* buffer, uint32_t size, uint32_t* got) {
    if (!buffer || !got) return false;
    // Seek and Read keep the position within the text, so the subtraction cannot wrap. At the end
    // n is 0 and Read still succeeds.
    const size_t n = std::min<size_t>(size, m_text.size() - m_position);
    std::memcpy(buffer, m_text.data() + m_position, n);
    m_position += n;
    *got = static_cast<uint32_t>(n);
    return true;
}
