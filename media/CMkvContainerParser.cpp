/*
 * Recognises Matroska files and takes duration and picture size from their element tree. Detect
 * checks the opening header, then WalkElements goes through the elements, enters Segment and Info,
 * and hands the rest to ReadFact, which fills a Facts record and calls ParseTracks for the tracks.
 * They share one cursor, m_position: ReadHeader moves it to an element's payload, the value
 * readers leave it there, and SkipElement moves it to the end. Ensure must succeed before bytes at
 * the cursor are read, since it refills the buffer when needed.
 */
#include "media/CMkvContainerParser.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/ByteFields.h"
#include "nettools/include/INetStream.h"

namespace {
constexpr uint64_t kEbmlHeader = 0x1A45DFA3;
constexpr uint64_t kDocType = 0x4282;
constexpr uint64_t kSegment = 0x18538067;
constexpr uint64_t kInfo = 0x1549A966;
constexpr uint64_t kTimecodeScale = 0x2AD7B1;
constexpr uint64_t kDuration = 0x4489;
constexpr uint64_t kTracks = 0x1654AE6B;
constexpr uint64_t kTrackEntry = 0xAE;
constexpr uint64_t kVideo = 0xE0;
constexpr uint64_t kPixelWidth = 0xB0;
constexpr uint64_t kPixelHeight = 0xBA;
// Deeper nesting than Matroska ever uses is passed over rather than entered.
constexpr size_t kMaxDepth = 8;

// Width of a variable-length integer from its first byte: 1 to 8, 0 for a zero byte.
int32_t VintWidth(uint8_t first) {
    // The position of the first set bit gives the width: 0x1A is 00011010, so 4 bytes.
    for (int32_t width = 1; width <= 8; ++width)
        if (first & (0x80 >> (width - 1))) return width;
    return 0;
}
}  // namespace

CMkvContainerParser::CMkvContainerParser(UpnpGetApiFunc getApi)
    : CMediaDetector(getApi), m_buffer(CQVStdAllocator<uint8_t>(Memory())) {
    AddSupportedMimeType("video/x-mkv");
}

// Returns the width of the id, 0 for an invalid first byte and -1 when more bytes are needed. The
// width bit stays in the value, so 42 82 gives 0x4282, as in the constants above.
int32_t CMkvContainerParser::ReadElementId(const uint8_t* bytes, uint32_t length, uint64_t* id) {
    if (length == 0) return -1;
    const int32_t width = VintWidth(bytes[0]);
    if (width == 0) return 0;
    if (length < static_cast<uint32_t>(width)) return -1;
    *id = ReadUnsigned(bytes, static_cast<uint32_t>(width));
    return width;
}

int32_t CMkvContainerParser::ReadElementSize(const uint8_t* bytes, uint32_t length, uint64_t* size,
                                             bool* unknown) {
    if (length == 0) return -1;
    const int32_t width = VintWidth(bytes[0]);
    if (width == 0) return 0;
    if (length < static_cast<uint32_t>(width)) return -1;
    // There are seven value bits per byte, and the width bit is masked off: 40 08 gives 8. A field
    // with its value bits all set, such as FF, means unknown size.
    const uint64_t all = (uint64_t{1} << (7 * width)) - 1;
    *size = ReadUnsigned(bytes, static_cast<uint32_t>(width)) & all;
    *unknown = *size == all;
    return width;
}

uint64_t CMkvContainerParser::ReadUnsigned(const uint8_t* bytes, uint32_t n) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < n && i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

double CMkvContainerParser::ReadFloat(const uint8_t* bytes, uint32_t n) {
    if (n == 4) {
        const uint32_t bits = BigEndian32(bytes);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (n == 8) {
        const uint64_t bits = BigEndian64(bytes);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return 0;
}

// Moves the window so that it begins at m_position. Unread bytes go to the front and new ones are
// read in behind them: with a window from 0 to 1000 and position 990, 10 bytes are kept. Without a
// seek this relies on the stream standing at the end of the window. False at the end of the data
// or when a seek or read fails.
bool CMkvContainerParser::RefillBuffer() {
    const int64_t bufferEnd = m_bufferOffset + m_bufferLength;
    int64_t keep = 0;
    if (m_position >= m_bufferOffset && m_position <= bufferEnd) {
        keep = bufferEnd - m_position;
        std::memmove(m_buffer.data(), At(), static_cast<size_t>(keep));
    }
    // A position outside the buffer (after a skip, or back at the end of a parent whose
    // child could not be read) is reached by moving the stream.
    if ((m_position < m_bufferOffset || m_position > bufferEnd) && !m_stream->Seek(m_position))
        return false;
    m_bufferOffset = m_position;
    m_bufferLength = keep;
    const int64_t got =
        ReadSome(m_stream, m_buffer.data() + keep, static_cast<uint32_t>(kBufferSize - keep));
    if (got <= 0) return false;
    m_bufferLength += got;
    return true;
}

bool CMkvContainerParser::Ensure(uint32_t n) {
    // This is a loop because one read may bring fewer than n bytes; a pass either adds bytes or
    // ends it. n must not exceed kBufferSize.
    while (m_position < m_bufferOffset || m_position + n > m_bufferOffset + m_bufferLength)
        if (!RefillBuffer()) return false;
    return true;
}

int32_t CMkvContainerParser::EnsureVint() {
    if (!Ensure(1)) return 0;
    // The first byte alone tells how many are needed, so it is secured first. A result of 0 stands
    // for the end of the data as well as for an invalid byte.
    const int32_t width = VintWidth(*At());
    return width != 0 && Ensure(static_cast<uint32_t>(width)) ? width : 0;
}

bool CMkvContainerParser::ReadHeader(int64_t parentEnd, Element* element) {
    if (EnsureVint() == 0) return false;
    const int32_t idWidth = ReadElementId(At(), Buffered(), &element->id);
    if (idWidth <= 0) return false;
    m_position += idWidth;
    uint64_t size = 0;
    if (EnsureVint() == 0) return false;
    const int32_t sizeWidth = ReadElementSize(At(), Buffered(), &size, &element->unknownSize);
    if (sizeWidth <= 0) return false;
    m_position += sizeWidth;
    element->payload = m_position;
    // A child never reaches past its parent.
    if (element->unknownSize) {
        element->end = parentEnd;
    } else {
        // The position is compared first so that the subtraction cannot go negative and turn into
        // a huge unsigned limit.
        if (m_position > parentEnd || size > static_cast<uint64_t>(parentEnd - m_position))
            return false;
        element->end = m_position + static_cast<int64_t>(size);
    }
    return true;
}

bool CMkvContainerParser::SkipElement(const Element& element) {
    if (element.unknownSize) return false;
    if (m_streamSize >= 0 && element.end > m_streamSize) return false;
    // Moves the cursor alone; the stream follows at the next refill if the target lies outside the
    // buffer.
    m_position = element.end;
    return true;
}

bool CMkvContainerParser::ReadUnsignedValue(const Element& element, uint64_t* value) {
    // Expects the cursor on the payload. An empty element reads as 0.
    const int64_t size = element.end - element.payload;
    if (element.unknownSize || size > 8 || !Ensure(static_cast<uint32_t>(size))) return false;
    *value = ReadUnsigned(At(), static_cast<uint32_t>(size));
    return true;
}

void CMkvContainerParser::ParseTracks(const Element& tracks) {
    // A stack of the ends of the open elements: inside Tracks, TrackEntry and Video it holds
    // three, so videoDepth is 3 and is cleared once the Video is popped.
    std::vector<int64_t> ends{tracks.end};
    bool inTrack = false;
    // The depth of the Video element being walked (0: none): a picture's size is read
    // only inside it, and both values come from the same one.
    size_t videoDepth = 0;
    bool haveWidth = false;
    bool haveHeight = false;
    uint64_t width = 0;
    uint64_t height = 0;
    while (!(haveWidth && haveHeight)) {
        while (!ends.empty() && m_position >= ends.back()) ends.pop_back();
        if (ends.size() < videoDepth) videoDepth = 0;
        if (ends.empty()) break;
        Element element;
        if (!ReadHeader(ends.back(), &element)) break;
        const bool enter = ends.size() < kMaxDepth &&
                           (element.id == kTrackEntry || (element.id == kVideo && inTrack));
        if (enter) {
            inTrack = true;
            ends.push_back(element.end);
            if (element.id == kVideo) {
                videoDepth = ends.size();
                // A width from an earlier Video without a height must not pair with the height of
                // this one.
                haveWidth = haveHeight = false;
            }
            continue;
        }
        const bool inVideo = videoDepth != 0;
        if (inVideo && element.id == kPixelWidth) haveWidth = ReadUnsignedValue(element, &width);
        if (inVideo && element.id == kPixelHeight) haveHeight = ReadUnsignedValue(element, &height);
        if (!SkipElement(element)) break;
    }
    if (haveWidth && haveHeight) {
        char text[32];
        std::snprintf(text, sizeof text, "%ux%u", static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height));
        AddProperty("res@resolution", text);
    }
}

bool CMkvContainerParser::StartReading(INetStream* stream) {
    m_stream = stream;
    m_streamSize = stream->GetSize();
    if (!ResizeBytes(m_buffer, kBufferSize)) return false;
    // The buffer begins empty at the stream's current place, so the first refill reads there
    // without a seek.
    m_position = m_bufferOffset = stream->Tell();
    m_bufferLength = 0;
    return m_position >= 0 && RefillBuffer();
}

bool CMkvContainerParser::Inside(const std::vector<Level>& levels, uint64_t id) {
    for (const Level& level : levels)
        if (level.id == id) return true;
    return false;
}

void CMkvContainerParser::ReadFact(const Element& element, const std::vector<Level>& levels, Facts* facts) {
    const uint64_t id = element.id;
    const int64_t size = element.end - element.payload;
    const bool inInfo = !levels.empty() && levels.back().id == kInfo;
    if (id == kDocType && !element.unknownSize && size == 8 && Ensure(8) && std::memcmp(At(), "matroska", 8) == 0)
        facts->accepted = true;
    if (id == kDuration && inInfo) {
        // Set even if the value cannot be read, so that the walk does not search on for another
        // one.
        facts->haveDuration = true;
        if (!element.unknownSize && size <= 8 && Ensure(static_cast<uint32_t>(size)))
            facts->duration = ReadFloat(At(), static_cast<uint32_t>(size));
    }
    if (id == kTimecodeScale && inInfo) {
        facts->haveScale = true;
        if (!ReadUnsignedValue(element, &facts->scale)) facts->scale = kDefaultTimecodeScale;
    }
    if (id == kTracks) {
        facts->haveTracks = true;
        // ParseTracks may leave the cursor inside the element; WalkElements then skips to its end.
        ParseTracks(element);
    }
}

bool CMkvContainerParser::WalkElements(std::vector<Level>& levels, Facts* facts) {
    // Stops once the three facts are known, so the elements behind them are not walked.
    while (!(facts->haveDuration && facts->haveScale && facts->haveTracks)) {
        while (!levels.empty() && m_position >= levels.back().end) levels.pop_back();
        Element element;
        if (!ReadHeader(levels.empty() ? INT64_MAX : levels.back().end, &element)) break;
        const uint64_t id = element.id;
        const bool room = levels.size() < kMaxDepth;
        if (room && (id == kSegment || (id == kInfo && Inside(levels, kSegment)))) {
            levels.push_back({id, element.end});
            continue;
        }
        ReadFact(element, levels, facts);
        // An element of unknown size other than a container cannot be passed over: the
        // walk ends there, as at the end of the data.
        if (element.unknownSize) break;
        // An element reaching past the end of the file makes detection fail, while a header that
        // cannot be read merely ends the walk.
        if (!SkipElement(element)) return false;
    }
    return true;
}

int64_t CMkvContainerParser::DurationMs(const Facts& facts) {
    // A duration that is not a number or does not fit counts as none.
    const double ms = static_cast<double>(facts.scale) * facts.duration / 1000000.0;
    // The scale is nanoseconds per tick: 1000000 * 90500 / 1000000 gives 90500 ms. The bound lies
    // just below 2^63, from where the cast would be undefined.
    return std::isfinite(ms) && ms >= 0 && ms < 9.2e18 ? static_cast<int64_t>(ms) : 0;
}

bool CMkvContainerParser::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream) || !StartReading(stream)) return false;
    Element element;
    if (!ReadHeader(INT64_MAX, &element) || element.id != kEbmlHeader) return false;
    // Starting inside the opening header lets the walk meet its DocType, without which the file is
    // refused.
    std::vector<Level> levels{{kEbmlHeader, element.end}};
    Facts facts;
    if (!WalkElements(levels, &facts) || !facts.accepted) return false;
    BeginResult(DurationMs(facts), "video/x-mkv", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    AddProperty("upnp:class", "object.item.videoItem");
    AddDurationProperty();
    return FinishDetection(stream);
}
