/*
 * Recognises AVI files by searching the first block of the stream for the main header, then turns
 * the header's frame period and frame count into a duration and lets the base class complete the
 * result.
 */
#include "media/CDivXContainerParser.h"

#include <cstring>

#include "media/ByteFields.h"
#include "nettools/include/INetStream.h"

CDivXContainerParser::CDivXContainerParser(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    AddSupportedMimeType("video/avi");
}

int64_t CDivXContainerParser::FindMainHeader(const uint8_t* bytes, int64_t length) {
    // The form type, the header list and its avih chunk, in this order; the 64 bytes
    // from the avih code on must be in the block.
    static const char* const kSteps[] = {"AVI", "LIST", "avih"};
    size_t step = 0;
    // The search starts behind the RIFF code; the 64-byte margin also covers the field at avih +
    // 16 that Detect reads.
    for (int64_t at = 4; length - at > 64;) {
        const size_t n = std::strlen(kSteps[step]);
        if (std::memcmp(bytes + at, kSteps[step], n) != 0) {
            ++at;
            continue;
        }
        if (step == 2) return at;
        ++step;
        at += 4;
    }
    return -1;
}

bool CDivXContainerParser::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    HostBytes block{CQVStdAllocator<uint8_t>(Memory())};
    if (!ResizeBytes(block, kScanSize)) return false;
    const int64_t got = ReadSome(stream, block.data(), kScanSize);
    if (got < kMinimumSize || std::memcmp(block.data(), "RIFF", 4) != 0) return false;
    const int64_t at = FindMainHeader(block.data(), got);
    if (at < 0) return false;

    const uint8_t* avih = block.data() + at + 8;
    // Microseconds per frame times frames, widened to 64 bits so the product cannot wrap: 40000 *
    // 250 / 1000 gives 10000 ms.
    const uint64_t duration = uint64_t{LittleEndian32(avih + 16)} * LittleEndian32(avih) / 1000;
    BeginResult(static_cast<int64_t>(duration), "video/avi",
                Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO);
    AddProperty("upnp:class", "object.item.videoItem");
    AddDurationProperty();
    return FinishDetection(stream);
}
