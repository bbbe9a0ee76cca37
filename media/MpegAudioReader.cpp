/*
 * Keeps unread stream bytes in the caller's buffer and steps over them. Fill moves the unread rest
 * to the front and reads behind it, while Skip and ResetTo move the window, the stream or both.
 * Skip takes the stream position to be the end of the window, so nothing else may move the stream
 * between calls.
 */
#include "media/MpegAudioReader.h"

#include <cstring>

#include "nettools/include/INetStream.h"

MpegAudioReader::MpegAudioReader(Quorvan::Nevrasca::INetStream* stream, uint8_t* buffer)
    : m_stream(stream), m_buffer(buffer) {}

bool MpegAudioReader::Fill() {
    if (m_buffered >= kMinimum) return true;
    // At most kMinimum - 1 bytes are moved; source and target may overlap, hence memmove.
    if (m_buffered) std::memmove(m_buffer, m_buffer + m_position, m_buffered);
    m_position = 0;
    uint32_t got = 0;
    if (!m_stream->Read(m_buffer + m_buffered, kCapacity - m_buffered, &got)) return false;
    if (got > kCapacity - m_buffered) got = kCapacity - m_buffered;  // a stream that overstates
    m_buffered += got;
    return m_buffered >= kMinimum;
}

bool MpegAudioReader::Skip(uint64_t n, bool count) {
    (count ? m_consumed : m_uncounted) += n;
    if (n <= m_buffered) {
        m_position += static_cast<uint32_t>(n);
        m_buffered -= static_cast<uint32_t>(n);
        return true;
    }
    // The stream already stands behind the buffered bytes, so they are subtracted: skipping 1000
    // with 100 buffered seeks 900 ahead. The counter has grown by all of n by then, even if the
    // seek fails.
    const uint64_t beyond = n - m_buffered;
    const int64_t here = m_stream->Tell();
    m_position = m_buffered = 0;
    if (here < 0 || beyond > static_cast<uint64_t>(INT64_MAX - here)) return false;
    return m_stream->Seek(here + static_cast<int64_t>(beyond));
}

bool MpegAudioReader::ResetTo(int64_t position) {
    m_position = m_buffered = 0;
    m_consumed = 0;
    return m_stream->Seek(position);
}
