/*
 * Recognises MPEG audio by following chained frames at the start of the stream and again near the
 * middle of the audio, then derives the duration and the other properties from what the walks
 * found. Detect runs Walk twice over one reader, and Walk calls FindFrame repeatedly with a
 * WalkState that carries the sync status and the last header. The static header functions turn
 * header bytes into fields, and those into bitrate, sample rate and frame length. IsValidHeader
 * has to accept a header before its values are used as divisors or as a distance to the next
 * frame.
 */
#include "media/CMpegAudioDetector.h"

#include <cstdio>
#include <cstring>

#include "media/ByteFields.h"
#include "media/MpegAudioReader.h"
#include "nettools/include/INetStream.h"

namespace {
// ID3v2 tags are skipped uncounted, so a large one does not use up this limit.
constexpr uint64_t kSearchLimit = 0x19000;  // counted bytes before a walk gives up

// kbit/s by layer (III, II, I) and bitrate index: MPEG-1, then MPEG-2 and MPEG-2.5.
constexpr uint16_t kMpeg1Bitrates[3][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
};
constexpr uint16_t kMpeg2Bitrates[3][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
};
// The row is the two-bit version field; the zeros of the reserved row make GetFrameLength return
// before it divides.
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

// The 28-bit size of an ID3v2 tag header (bytes 6 to 9, seven bits each).
uint64_t Id3SyncsafeSize(const uint8_t* header) {
    // The top bit of each byte is dropped: 00 00 02 01 gives 2 * 128 + 1 = 257.
    return uint64_t{header[6] & 0x7Fu} << 21 | uint64_t{header[7] & 0x7Fu} << 14 |
           uint64_t{header[8] & 0x7Fu} << 7 | (header[9] & 0x7Fu);
}

// Bitrate, padding and channel mode are left out because they may change from frame to frame
// within one stream.
bool SameStream(const MpegAudioFrameHeader& a, const MpegAudioFrameHeader& b) {
    return a.layer == b.layer && a.sampleRateIndex == b.sampleRateIndex &&
           a.versionId == b.versionId;
}
}  // namespace

CMpegAudioDetector::CMpegAudioDetector(UpnpGetApiFunc getApi) : CMediaDetector(getApi) {
    SetDlnaProfile("MP3");
    AddSupportedMimeType("audio/mpeg");
}

// Eleven set bits are enough; asking for a twelfth would shut out MPEG-2.5, whose version bits are
// 00.
bool CMpegAudioDetector::IsSyncWord(const uint8_t* bytes) {
    return bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

// FF FB 90 00 gives version 3, layer 1, bitrate index 9 and sample rate index 0: MPEG-1 Layer III
// at 128 kbit/s and 44100 Hz.
MpegAudioFrameHeader CMpegAudioDetector::ParseFrameHeader(const uint8_t* bytes) {
    MpegAudioFrameHeader header;
    header.versionId = (bytes[1] >> 3) & 3;
    header.layer = (bytes[1] >> 1) & 3;
    header.bitrateIndex = bytes[2] >> 4;
    header.sampleRateIndex = (bytes[2] >> 2) & 3;
    header.padding = (bytes[2] >> 1) & 1;
    header.channelMode = bytes[3] >> 6;
    return header;
}

// Bitrate indexes 0 and 15 are zero in the tables, so such headers are refused, and an accepted
// one has a nonzero bitrate and sample rate.
bool CMpegAudioDetector::IsValidHeader(const MpegAudioFrameHeader& header) {
    return header.layer != 0 && header.sampleRateIndex != 3 && header.versionId != 1 &&
           GetBitrate(header) != 0;
}

uint32_t CMpegAudioDetector::GetBitrate(const MpegAudioFrameHeader& header) {
    if (header.layer == 0 || header.layer > 3 || header.versionId == 1 || header.versionId > 3 ||
        header.bitrateIndex > 15)
        return 0;
    const auto& table = header.versionId == 3 ? kMpeg1Bitrates : kMpeg2Bitrates;
    return table[header.layer - 1][header.bitrateIndex] * 1000u;
}

uint32_t CMpegAudioDetector::GetSampleRate(const MpegAudioFrameHeader& header) {
    if (header.versionId > 3 || header.sampleRateIndex > 2) return 0;
    return kSampleRates[header.versionId][header.sampleRateIndex];
}

uint32_t CMpegAudioDetector::GetSamplesPerFrame(const MpegAudioFrameHeader& header) {
    if (header.layer == 3) return 384;
    // Layer III of the lower sampling frequencies carries one granule per frame.
    if (header.layer == 1 && header.versionId != 3) return 576;
    return 1152;
}

uint32_t CMpegAudioDetector::GetFrameLength(const MpegAudioFrameHeader& header) {
    const uint32_t bitrate = GetBitrate(header);
    const uint32_t sampleRate = GetSampleRate(header);
    if (!sampleRate) return 0;
    if (header.layer == 3) return (12 * bitrate / sampleRate + header.padding) * 4;
    // The factor is samples per frame over 8 bits, 576 / 8 or 1152 / 8. At 128000 bit/s and 44100
    // Hz, 144 gives 417 bytes, or 418 with padding.
    const uint32_t factor = header.layer == 1 && header.versionId != 3 ? 72 : 144;
    return factor * bitrate / sampleRate + header.padding;
}

uint64_t CMpegAudioDetector::GetId3TagSize(const uint8_t* bytes) {
    return 10 + Id3SyncsafeSize(bytes) + ((bytes[5] & 0x40) ? 10 : 0);
}

bool CMpegAudioDetector::FindVbrHeader(const uint8_t* frame, uint32_t length, uint32_t* frames) {
    auto tagAt = [&](uint32_t offset, const char* tag) {
        return uint64_t{offset} + 4 <= length && frame[offset] == tag[0] &&
               frame[offset + 1] == tag[1] && frame[offset + 2] == tag[2] &&
               frame[offset + 3] == tag[3];
    };
    auto countAt = [&](uint32_t offset) {
        if (uint64_t{offset} + 4 > length) return false;
        *frames = BigEndian32(frame + offset);
        return true;
    };
    *frames = 0;
    // The tag follows the 4-byte header and the Layer III side information of 9, 17 or 32 bytes,
    // which depends on version and channel mode. All three places are tried, so neither is needed
    // here.
    for (uint32_t offset : {13u, 21u, 36u})
        if ((tagAt(offset, "Xing") || tagAt(offset, "Info")) && countAt(offset + 8)) return true;
    if (tagAt(36, "VBRI") && countAt(36 + 14)) return true;
    *frames = 0;
    return false;
}

void CMpegAudioDetector::GetAudioSpan(INetStream* stream, int64_t size, int64_t* spanBegin,
                                      int64_t* spanEnd) {
    int64_t begin = 0;
    int64_t end = size;
    uint8_t bytes[128];
    // A tag of size 1000 puts the start at 1010, or at 1020 with a footer.
    if (ReadAt(stream, 0, bytes, 10) == 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
        // Version 4 may add a footer of 10 bytes.
        begin = static_cast<int64_t>(10 + Id3SyncsafeSize(bytes)) + (bytes[3] == 4 && (bytes[5] & 0x10) ? 10 : 0);
    }
    // The ID3v1 tag is the last thing in the file, so it has to go first for the APE footer to be
    // found at the new end.
    if (end - begin >= 128 && ReadAt(stream, end - 128, bytes, 128) == 128 && bytes[0] == 'T' &&
        bytes[1] == 'A' && bytes[2] == 'G')
        end -= 128;
    // An APE tag ends in a 32-byte footer; its size counts the items and the footer, and
    // a header of 32 bytes more when its flags say so.
    if (end - begin >= 32 && ReadAt(stream, end - 32, bytes, 32) == 32 &&
        std::memcmp(bytes, "APETAGEX", 8) == 0) {
        const int64_t tag = int64_t{LittleEndian32(bytes + 12)} + ((LittleEndian32(bytes + 20) & 0x80000000u) ? 32 : 0);
        // A size below the footer's own 32 bytes or beyond the remaining span is ignored, which
        // keeps end from passing begin.
        if (tag >= 32 && tag <= end - begin) end -= tag;
    }
    *spanBegin = begin < end ? begin : end;
    *spanEnd = end;
}

// Until state.found is set, the loop tries one position after another; a candidate is confirmed by
// a matching header exactly one frame length later. Once it is set, a valid header is enough and a
// single pass ends the call. False means that data ran out, sync was lost or the search limit was
// reached.
bool CMpegAudioDetector::FindFrame(MpegAudioReader& reader, WalkState& state) {
    for (;;) {
        if (!reader.Fill()) return false;
        const uint8_t* bytes = reader.Data();
        const uint32_t buffered = reader.Buffered();
        if (bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
            if (!reader.Skip(GetId3TagSize(bytes), false)) return false;
        } else if (IsSyncWord(bytes)) {
            state.header = ParseFrameHeader(bytes);
            if (!IsValidHeader(state.header)) {
                // A bad header after a confirmed frame ends the walk; before that it is only a
                // chance sync pattern.
                if (state.found) {
                    state.found = false;
                    state.lostSync = true;
                    return false;
                }
                reader.Skip(1, true);
            } else {
                const uint32_t length = GetFrameLength(state.header);
                // With fewer than 8 bytes buffered beyond the frame, the next header is not
                // checked. The frame is passed over, but found stays as it was.
                bool take = state.found || uint64_t{buffered} < uint64_t{length} + 8;
                if (!take) {
                    const uint8_t* next = bytes + length;
                    if (IsSyncWord(next)) {
                        const MpegAudioFrameHeader following = ParseFrameHeader(next);
                        if (IsValidHeader(following) && SameStream(state.header, following)) {
                            state.found = true;
                            take = true;
                        } else {
                            reader.Skip(1, true);
                        }
                    } else {
                        reader.Skip(1, true);
                        reader.Skip(length, true);
                        state.lostSync = false;
                    }
                }
                if (take) {
                    if (state.found && state.checkVbr) {
                        // Cleared at the first confirmed frame, the one that holds the VBR header,
                        // so later frames are not searched.
                        state.checkVbr = false;
                        state.vbrFound = FindVbrHeader(bytes, length < buffered ? length : buffered,
                                                       &state.vbrFrames);
                    }
                    // Set before the skip, so that data ending right after this frame does not
                    // count as lost sync.
                    state.lostSync = false;
                    if (!reader.Skip(length, true)) return false;
                }
            }
        } else {
            reader.Skip(1, true);
        }
        if (state.found) return true;
        if (reader.Consumed() >= kSearchLimit) return false;
    }
}

bool CMpegAudioDetector::Walk(MpegAudioReader& reader, WalkState& state) {
    for (int call = 0; call < 5; ++call)
        if (!FindFrame(reader, state)) return false;
    // The result is ignored because the data may end after five good finds. An invalid header here
    // still fails the walk, through lostSync.
    FindFrame(reader, state);
    return !state.lostSync && state.found;
}

bool CMpegAudioDetector::Detect(INetStream* stream) {
    if (!CMediaDetector::Detect(stream)) return false;
    const int64_t size = stream->GetSize();
    auto* buffer = static_cast<uint8_t*>(Memory().malloc(MpegAudioReader::kCapacity));
    if (!buffer) return false;

    MpegAudioReader reader(stream, buffer);
    WalkState first;
    // From here failures are gathered in ok, so that the buffer is freed in one place after the
    // reader's last use.
    bool ok = Walk(reader, first);
    // The middle of the audio: a leading tag (a large cover) can be longer than the
    // frames, and so can the tags at the end.
    int64_t audioBegin = 0;
    int64_t audioEnd = size;
    if (ok) GetAudioSpan(stream, size, &audioBegin, &audioEnd);
    const int64_t tags = static_cast<int64_t>(reader.Uncounted());
    // With 2,000,000 bytes of leading tags and audio ending at 10,000,000, the second walk starts
    // at 6,000,000.
    const int64_t middle = tags < audioEnd ? (audioEnd + tags) / 2 : size / 2;
    WalkState second;
    // Agreement between two distant places makes it unlikely that chance sync patterns pass for
    // audio.
    ok = ok && reader.ResetTo(middle) && Walk(reader, second) &&
         first.header.layer == second.header.layer &&
         first.header.versionId == second.header.versionId;
    Memory().free(buffer);
    if (!ok) return false;

    const MpegAudioFrameHeader& h1 = first.header;
    // The header is that of the last frame the first walk parsed. It is valid, since found is
    // cleared on an invalid one, so the divisions below cannot be by zero.
    const uint32_t bitrate = GetBitrate(h1);
    int64_t duration = 0;
    if (first.vbrFound)
        duration = int64_t{first.vbrFrames} * GetSamplesPerFrame(h1) * 1000 / GetSampleRate(h1);
    else if (size > 0)
        duration = (audioEnd - audioBegin) * 8000 / bitrate;

    BeginResult(duration, "audio/mpeg", Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
    AddProperty("upnp:class", "object.item.audioItem.musicTrack");
    AddDurationProperty();
    AddProperty("res@nrAudioChannels", h1.channelMode == 3 ? "1" : "2");
    AddNumberProperty("res@sampleFrequency", GetSampleRate(second.header));
    AddNumberProperty("res@bitrate", bitrate);
    return FinishDetection(stream);
}
