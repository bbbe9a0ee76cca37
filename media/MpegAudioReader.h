#pragma once
// A read-ahead window over a stream for the MPEG audio frame walk: skips within the
// window, and seeks instead of reading when a skip goes beyond it.
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
class INetStream;
}
}  // namespace Quorvan

class MpegAudioReader {
public:
    static constexpr uint32_t kCapacity = 0x20000;
    static constexpr uint32_t kMinimum = 16;  // bytes a step needs in the window

    // buffer holds kCapacity bytes and outlives the reader.
    MpegAudioReader(Quorvan::Nevrasca::INetStream* stream, uint8_t* buffer);

    // Tops the window up when fewer than kMinimum bytes are buffered; false when the read
    // fails or fewer than kMinimum bytes are buffered then.
    bool Fill();
    // Passes n bytes, counted towards Consumed() when count is set (else towards
    // Uncounted()); false when the seek it needs fails.
    bool Skip(uint64_t n, bool count);
    // Empties the window, restarts the count and moves the stream to position.
    bool ResetTo(int64_t position);

    const uint8_t* Data() const { return m_buffer + m_position; }
    uint32_t Buffered() const { return m_buffered; }
    uint64_t Consumed() const { return m_consumed; }
    uint64_t Uncounted() const { return m_uncounted; }

private:
    Quorvan::Nevrasca::INetStream* m_stream;
    uint8_t* m_buffer;
    uint32_t m_position = 0;  // first buffered byte
    uint32_t m_buffered = 0;
    uint64_t m_consumed = 0;
    uint64_t m_uncounted = 0;
};
