#pragma once
// MPEG audio elementary streams (MP3, MP2, MP1; MPEG-1, MPEG-2 and MPEG-2.5): frames are
// walked at the start and in the middle of the file; duration, sample rate and bitrate
// come from the frame headers or a Xing/Info/VBRI header.
#include <cstdint>

#include "media/CMediaDetector.h"

class MpegAudioReader;

struct MpegAudioFrameHeader {
    uint8_t versionId = 1;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    uint8_t layer = 0;      // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
    uint8_t bitrateIndex = 0;
    uint8_t sampleRateIndex = 3;
    uint8_t padding = 0;
    uint8_t channelMode = 0;  // 3 single channel
};

class CMpegAudioDetector : public CMediaDetector {
public:
    explicit CMpegAudioDetector(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

    static bool IsSyncWord(const uint8_t* bytes);
    static MpegAudioFrameHeader ParseFrameHeader(const uint8_t* bytes);
    static bool IsValidHeader(const MpegAudioFrameHeader& header);
    static uint32_t GetBitrate(const MpegAudioFrameHeader& header);
    static uint32_t GetSampleRate(const MpegAudioFrameHeader& header);
    static uint32_t GetSamplesPerFrame(const MpegAudioFrameHeader& header);
    static uint32_t GetFrameLength(const MpegAudioFrameHeader& header);
    // Whole size of the ID3v2 tag that bytes (at least 10) begin.
    static uint64_t GetId3TagSize(const uint8_t* bytes);
    // Xing or Info at 13, 21 or 36, or VBRI at 36, within the length bytes of the frame.
    static bool FindVbrHeader(const uint8_t* frame, uint32_t length, uint32_t* frames);
    // The bytes of the file that are audio, from *begin to *end: the file less the ID3v2
    // tag at its start (footer included) and the APE and ID3v1 tags at its end.
    static void GetAudioSpan(INetStream* stream, int64_t size, int64_t* begin, int64_t* end);

private:
    struct WalkState {
        bool found = false;
        bool lostSync = true;
        bool checkVbr = true;
        bool vbrFound = false;
        uint32_t vbrFrames = 0;
        MpegAudioFrameHeader header;
    };
    // One step of the frame walk: true once a frame is confirmed and taken.
    static bool FindFrame(MpegAudioReader& reader, WalkState& state);
    // Six finds of which the first five must succeed; the walk must end in sync.
    static bool Walk(MpegAudioReader& reader, WalkState& state);
};
