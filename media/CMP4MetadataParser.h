#pragma once
// Picture size of an MP4 file from the header of its first track; 1920x1080 when that
// header cannot be read (an audio track has no size either). A file without any track
// that can show a picture (M4A music) has no picture size.
#include <cstdint>

#include "media/CMetaDataExtractor.h"

class CMP4MetadataParser : public CMetaDataExtractor {
public:
    explicit CMP4MetadataParser(UpnpGetApiFunc getApi);
    bool Extract(INetStream* stream) override;
    void AddDefaultProperties() override {}

    // The stream stands after the tkhd box header. False, with the size unchanged, when
    // a field cannot be read.
    bool ParseTrackHeader(INetStream* stream);

private:
    // Walks from the box at offset (its header in header) into moov and trak up to the
    // first tkhd. False when the file ends short of a box header: nothing is reported.
    bool WalkToTrackHeader(INetStream* stream, int64_t offset, uint8_t* header);

    int64_t m_movieOffset = -1;  // the movie box the walk entered

    uint32_t m_width = 0;
    uint32_t m_height = 0;
};
