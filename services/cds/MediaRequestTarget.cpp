/*
 * Reads request paths and queries in place, allocating nothing. ParseMediaPath tries the prefixes
 * in a fixed order and returns an id that points into the path, so the path must outlive the
 * target. ParseTranscodeQuery walks a query once and keeps its numbers by value, and
 * HasControlCharacter checks a text independently of both.
 */
#include "services/cds/MediaRequestTarget.h"

#include <cstring>

#include "core/base/AsciiCase.h"

namespace {

bool BeginsWithPrefix(const char* path, const char* prefix, size_t* length) {
    // An empty prefix would begin any path, so it matches nothing.
    if (!prefix || !prefix[0]) return false;
    *length = std::strlen(prefix);
    return AsciiStartsWithNoCase(path, std::strlen(path), prefix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

MediaRequestTarget TargetAfter(const char* path, size_t prefixLength, MediaTargetKind kind) {
    MediaRequestTarget target;
    target.kind = kind;
    target.id = path + prefixLength;
    const char* question = std::strchr(target.id, '?');
    target.idLength = question ? static_cast<size_t>(question - target.id) : std::strlen(target.id);
    return target;
}

// A whole decimal number from 0 to INT32_MAX in [begin, end), or -1.
int32_t WholeNumber(const char* begin, const char* end) {
    // An empty value, as in "format=", is invalid rather than 0.
    if (begin == end) return -1;
    int64_t value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (!IsDigit(*p)) return -1;
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value is at most INT32_MAX before the next multiplication
        // and the 64-bit sum cannot overflow, however long the text is.
        if (value > INT32_MAX) return -1;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

MediaRequestTarget ParseMediaPath(const char* path, const char* contentPrefix, const char* thumbnailPrefix,
                                  const char* const* extraPrefixes, size_t extraCount) {
    if (!path) return MediaRequestTarget();
    size_t length = 0;
    if (BeginsWithPrefix(path, contentPrefix, &length) && IsDigit(path[length]))
        return TargetAfter(path, length, MediaTargetKind::kContent);
    for (size_t i = 0; i < extraCount; ++i) {
        // No digit is required after an extra prefix, so the id may be empty or any text here.
        if (BeginsWithPrefix(path, extraPrefixes[i], &length))
            return TargetAfter(path, length, MediaTargetKind::kContent);
    }
    if (BeginsWithPrefix(path, thumbnailPrefix, &length) && IsDigit(path[length]))
        return TargetAfter(path, length, MediaTargetKind::kThumbnail);
    return MediaRequestTarget();
}

TranscodeRequest ParseTranscodeQuery(const char* query) {
    TranscodeRequest request;
    if (!query) return request;
    bool haveTranscoder = false, haveFormat = false;
    bool transcoderValid = false, formatValid = false;
    for (const char* pair = query; *pair;) {
        const char* end = std::strchr(pair, '&');
        if (!end) end = pair + std::strlen(pair);
        // The search stops at the pair's end: in "a&format=3" the first pair has no '=' and is
        // skipped.
        const char* equals = static_cast<const char*>(std::memchr(pair, '=', static_cast<size_t>(end - pair)));
        if (equals) {
            const size_t keyLength = static_cast<size_t>(equals - pair);
            const int32_t value = WholeNumber(equals + 1, end);
            // The first pair of each key counts, as for headers.
            if (keyLength == 10 && std::memcmp(pair, "transcoder", 10) == 0 && !haveTranscoder) {
                haveTranscoder = true;
                // A bad first value still uses up the key: "transcoder=x&transcoder=2" is present
                // but not valid.
                transcoderValid = value >= 0;
                request.transcoder = value;
            } else if (keyLength == 6 && std::memcmp(pair, "format", 6) == 0 && !haveFormat) {
                haveFormat = true;
                formatValid = value >= 0;
                request.format = value;
            }
        }
        pair = *end ? end + 1 : end;
    }
    request.present = haveTranscoder && haveFormat;
    request.valid = request.present && transcoderValid && formatValid;
    return request;
}

bool HasControlCharacter(const char* value) {
    // Read as unsigned, since bytes from 0x80 up could be negative as plain char and pass for
    // control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); p && *p; ++p) {
        if (*p < 0x20 || *p == 0x7f) return true;
    }
    return false;
}
