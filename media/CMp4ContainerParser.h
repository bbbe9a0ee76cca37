#pragma once
// ISO base media files (MP4, QuickTime, 3GPP), recognised by the type of their first box;
// the duration comes from the movie header. A file with a track that can show a picture
// is MP4 video; one without (M4A music) is MP4 audio.
#include <cstdint>

#include "media/CMediaDetector.h"

class CMp4ContainerParser : public CMediaDetector {
public:
    static constexpr uint32_t kBlockSize = 1024;

    explicit CMp4ContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

private:
    // From the moov box at offset (its first block in block, got bytes): the movie
    // header's duration in milliseconds, or -1 when none is found.
    static int64_t FindMovieDuration(INetStream* stream, int64_t offset, uint8_t* block, int64_t got);
    static int64_t ReadMovieHeader(INetStream* stream, int64_t offset);
};
