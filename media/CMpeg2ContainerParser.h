#pragma once
// The walk that MPEG-2 transport and program streams share: windows from the start of
// the file up to the first presentation timestamp, then windows over the last 8 MiB for
// the latest timestamp of the same stream; the difference is the duration.
#include <cstddef>
#include <cstdint>

#include "media/CMediaDetector.h"

class CMpeg2ContainerParser : public CMediaDetector {
public:
    static constexpr int64_t kTailSize = 8388608;

protected:
    // windowSize: bytes per window; minimumCount: packets the head windows must bring,
    // the last one (a short read before any timestamp) included.
    CMpeg2ContainerParser(UpnpGetApiFunc getApi, uint32_t windowSize, uint32_t minimumCount);

    // The common walk and, when it succeeds, the completion as MPEG video.
    bool DetectStream(INetStream* stream);

    // The format's state for a new file.
    virtual void StartFile() = 0;
    // Takes the packets of one window (last: no more bytes follow it); returns the bytes
    // used, the rest is carried into the next window.
    virtual size_t ParseWindow(const uint8_t* bytes, size_t length, bool last) = 0;

    // A packet of stream key with a PTS (100 ns) or without one (-1). True when it gave
    // the first timestamp: the window is left at once.
    bool OnPacket(uint32_t key, int64_t pts);
    // Bytes were skipped to find the next packet.
    void OnResync();
    bool HasFirstTimestamp() const { return m_first != kUnset; }
    uint32_t WindowSize() const { return m_windowSize; }

private:
    static constexpr int64_t kUnset = INT64_MAX;

    const uint32_t m_windowSize;
    const uint32_t m_minimumCount;
    int64_t m_first = kUnset;
    int64_t m_last = kUnset;
    uint32_t m_firstKey = 0;
    uint32_t m_count = 0;
    bool m_tail = false;
};
