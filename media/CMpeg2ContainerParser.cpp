#include "media/CMpeg2ContainerParser.h"

#include <cstring>

#include "media/ByteFields.h"
#include "nettools/include/INetStream.h"

CMpeg2ContainerParser::CMpeg2ContainerParser(UpnpGetApiFunc getApi, uint32_t windowSize,
                                             uint32_t minimumCount)
    : CMediaDetector(getApi), m_windowSize(windowSize), m_minimumCount(minimumCount) {}

bool CMpeg2ContainerParser::OnPacket(uint32_t key, int64_t pts) {
    if (m_first == kUnset) {
        if (pts >= 0) {
            m_first = pts;
            m_firstKey = key;
            return true;
        }
    } else if (m_tail && pts >= 0 && key == m_firstKey && (m_last == kUnset || pts > m_last)) {
        m_last = pts;
    }
    ++m_count;
    return false;
}

void CMpeg2ContainerParser::OnResync() {
    if (!m_tail) m_count = 0;
}

bool CMpeg2ContainerParser::DetectStream(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    StartFile();
    m_first = m_last = kUnset;
    m_firstKey = 0;
    m_count = 0;
    m_tail = false;
    const int64_t size = stream->GetSize();

    HostBytes window{CQVStdAllocator<uint8_t>(Memory())};
    if (!ResizeBytes(window, m_windowSize)) return false;
    size_t carried = 0;
    for (;;) {
        const uint32_t want = static_cast<uint32_t>(m_windowSize - carried);
        const int64_t got = ReadSome(stream, window.data() + carried, want);
        // A read error before the first timestamp leaves nothing to go on.
        if (got < 0) {
            if (!m_tail) return false;
            break;
        }
        const bool last = got < want;
        const size_t length = carried + static_cast<size_t>(got);
        const size_t used = ParseWindow(window.data(), length, last);
        if (!m_tail && HasFirstTimestamp()) {
            // Also after a short read: a file smaller than one window gets its
            // duration from the walk again from its start.
            if (!stream->Seek(size > kTailSize ? size - kTailSize : 0)) break;
            carried = 0;
            m_tail = true;
            continue;
        }
        // A stream without timestamps ends in the head phase: it is accepted when its
        // packets hold up to the end.
        if (!m_tail && m_count < m_minimumCount) return false;
        if (last) break;
        carried = length - used;
        // A window that could take nothing from its start is dropped, so the walk always
        // moves on.
        if (carried >= m_windowSize) carried = 0;
        std::memmove(window.data(), window.data() + used, carried);
    }

    int64_t duration = 0;
    if (m_last != kUnset && m_last > m_first) duration = (m_last - m_first) / 10000;
    BeginResult(duration, "video/mpeg", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    AddProperty("upnp:class", "object.item.videoItem");
    AddDurationProperty();
    return FinishDetection(stream);
}
