/*
 * Recognises WAVE files by the RIFF and WAVE marks and takes the audio properties from fixed
 * offsets in the 44 header bytes. Detect runs the base check first, then ReadHeader, and starts a
 * result only when both succeed.
 */
#include "media/CWAVDetector.h"

#include <cstring>

#include "nettools/include/INetStream.h"

namespace {
uint32_t LittleEndian16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
// Bytes 44 AC 00 00 give 44100.
uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
}  // namespace

CWAVDetector::CWAVDetector(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    SetDlnaProfile("WAV");
    AddSupportedMimeType("audio/wav");
}

bool CWAVDetector::ReadHeader(INetStream* stream, uint8_t* header, int64_t* durationMs) {
    uint8_t bytes[60];
    uint32_t got = 0;
    if (!stream->Read(bytes, sizeof bytes, &got) || got <= kHeaderSize) return false;
    std::memcpy(header, bytes, kHeaderSize);
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    const uint32_t byteRate = LittleEndian32(header + 28);
    // Everything after the header counts as audio: 1,764,000 bytes at 176,400 bytes per second
    // last 10,000 ms. A zero byte rate gives duration 0 instead of a failure.
    const int64_t dataBytes = stream->GetSize() - kHeaderSize;
    *durationMs = byteRate == 0 || dataBytes < 0
                      ? 0
                      : static_cast<int64_t>(static_cast<double>(dataBytes) * 1000.0 / byteRate);
    return true;
}

bool CWAVDetector::Detect(INetStream* stream) {
    uint8_t header[kHeaderSize];
    int64_t duration = 0;
    if (!CMediaDetector::Detect(stream) || !ReadHeader(stream, header, &duration)) return false;
    BeginResult(duration, "audio/wav", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
    AddProperty("upnp:class", "object.item.audioItem.musicTrack");
    // Widened before the multiplication, as a large 32-bit byte rate times 8 would overflow.
    AddNumberProperty("res@bitrate", int64_t{LittleEndian32(header + 28)} * 8);
    AddDurationProperty();
    AddNumberProperty("res@nrAudioChannels", LittleEndian16(header + 22));
    AddNumberProperty("res@sampleFrequency", LittleEndian32(header + 24));
    return FinishDetection(stream);
}
