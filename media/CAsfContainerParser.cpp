/*
 * Detects ASF files by loading the complete header into m_header, then reports video or audio
 * depending on whether a video stream turned up. The header is read forward in two pieces, the 30
 * fixed bytes and the rest, whose size comes from the first piece. The result is then set up in
 * the order profile, BeginResult, properties, and FinishDetection decides the return value.
 */
#include "media/CAsfContainerParser.h"

#include "media/ByteFields.h"
#include "nettools/include/INetStream.h"

namespace {
constexpr const char* kVideoProfile = "WMVMED_BASE";
}  // namespace

CAsfContainerParser::CAsfContainerParser(UpnpGetApiFunc getApi)
    : CMediaDetector(getApi), m_header(getApi) {
    SetDlnaProfile(kVideoProfile);
    AddSupportedMimeType("video/x-ms-wmv");
    AddSupportedMimeType("audio/x-ms-wma");
    AddSupportedMimeType("video/x-ms-asf");
}

const char* CAsfContainerParser::AudioProfile(const CAsfHeaderReader::AudioFormat& format) {
    // WMA 7, 8 and 9 Standard; Pro and Lossless are other profiles.
    if (format.formatTag != 0x0160 && format.formatTag != 0x0161) return nullptr;
    if (format.channels == 0 || format.channels > 2 || format.sampleRate == 0 ||
        format.sampleRate > 48000 || format.bitrate == 0)
        return nullptr;
    // Both limits are inclusive: 192000 bits per second is still WMABASE, 192001 is WMAFULL, and
    // 385001 has no profile.
    if (format.bitrate <= 192000) return "WMABASE";
    if (format.bitrate <= 385000) return "WMAFULL";
    return nullptr;
}

bool CAsfContainerParser::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    // The reader gathers video streams until it is reset, so those of an earlier file would make
    // this one look like video.
    m_header.Reset();
    uint8_t first[CAsfHeaderReader::kHeaderObjectSize];
    uint64_t headerSize = 0;
    if (ReadSome(stream, first, sizeof first) != sizeof first ||
        !m_header.ParseHeaderObject(first, sizeof first, &headerSize))
        return false;
    // The header must hold its own fixed fields and lie inside the file.
    const int64_t fileSize = stream->GetSize();
    // The upper bound keeps the narrowing to 32 bits below exact. A negative file size skips the
    // comparison with the file.
    if (headerSize < sizeof first || headerSize > uint64_t{UINT32_MAX} ||
        (fileSize >= 0 && headerSize > static_cast<uint64_t>(fileSize)))
        return false;
    const uint32_t rest = static_cast<uint32_t>(headerSize - sizeof first);
    HostBytes objects{CQVStdAllocator<uint8_t>(Memory())};
    if (!ResizeBytes(objects, rest)) return false;
    if (ReadSome(stream, objects.data(), rest) != rest ||
        !m_header.ParseHeaderObjects(objects.data(), rest))
        return false;

    // The play duration counts the preroll in; the time the listener hears does not.
    int64_t duration = 0;
    if (m_header.HasFileProperties()) {
        // Dividing by 10000 turns 100-ns units into milliseconds: 50000000 becomes 5000, and a
        // preroll of 3000 leaves 2000. A preroll at or above the play time gives 0 instead of an
        // unsigned wrap.
        const uint64_t play = m_header.PlayDuration() / 10000;
        const uint64_t preroll = m_header.Preroll();
        duration = play > preroll ? static_cast<int64_t>(play - preroll) : 0;
    }
    using namespace Quorvan::Nevrasca::UpnpStack;
    if (!m_header.IsEmpty()) {
        SetDlnaProfile(kVideoProfile);
        BeginResult(duration, "video/x-ms-wmv", UPNP_MEDIA_KIND_VIDEO);
        AddProperty("upnp:class", "object.item.videoItem");
    } else {
        // Without an audio stream the format tag is 0, so the profile passed here is null.
        SetDlnaProfile(AudioProfile(m_header.FirstAudio()));
        BeginResult(duration, "audio/x-ms-wma", UPNP_MEDIA_KIND_AUDIO);
        AddProperty("upnp:class", "object.item.audioItem.musicTrack");
    }
    AddDurationProperty();
    return FinishDetection(stream);
}
