#pragma once
// The tracks of an ISO base media movie box: whether any of them can be a picture. A
// file whose every track header is 0 by 0, or whose every track handler is sound, is
// audio (M4A music), not video.
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
class INetStream;
}
}  // namespace Quorvan

struct Mp4Tracks {
    uint32_t count = 0;      // trak boxes read
    uint32_t noSize = 0;     // of them, with a readable track header of 0 by 0
    uint32_t sound = 0;      // of them, with the handler "soun"

    bool AudioOnly() const { return count > 0 && (noSize == count || sound == count); }
};

// The tracks of the movie box that starts at offset. Boxes are read only inside their
// parent and the file; a broken box ends its level.
Mp4Tracks ReadMp4Tracks(Quorvan::Nevrasca::INetStream* stream, int64_t offset);
