#pragma once
// What a GET or HEAD names below the ContentDirectory's URLs: an object's file, its
// transcoded form, or its thumbnail, with the object id taken from the path.
#include <cstddef>
#include <cstdint>

enum class MediaTargetKind { kNone, kContent, kThumbnail };

struct MediaRequestTarget {
    MediaTargetKind kind = MediaTargetKind::kNone;
    const char* id = nullptr;  // inside the path; idLength bytes, no terminator
    size_t idLength = 0;
};

// The object ids the database hands out are decimal node numbers; a longer text names
// nothing, so it is refused before any query.
constexpr size_t kMaxMediaIdLength = 64;

// Recognises path (the request's path, without its query): the content prefix followed
// by a digit, else the first of the extra prefixes that begins it, else the thumbnail
// prefix followed by a digit; prefixes compare without letter case. The id runs to the
// first '?' or the end. kNone when nothing matches.
MediaRequestTarget ParseMediaPath(const char* path, const char* contentPrefix, const char* thumbnailPrefix,
                                  const char* const* extraPrefixes, size_t extraCount);

// The transcoder and format a media URL's query names ("transcoder=<n>&format=<m>", in
// any order among other pairs). Pairs are split at '&' and at their first '='; keys
// compare exactly. present is true when both keys are there; valid when both values are
// whole decimal numbers from 0 to INT32_MAX (a sign, blanks or trailing junk is invalid).
struct TranscodeRequest {
    bool present = false;
    bool valid = false;
    int32_t transcoder = -1;
    int32_t format = -1;
};
TranscodeRequest ParseTranscodeQuery(const char* query);

// True when a header value (a MIME type from the database) holds a control character
// (below 0x20, or DEL), which would change the response's header block.
bool HasControlCharacter(const char* value);
