/*
 * Guesses a MIME type by cutting the extension from a file name, lowering its case and binary
 * searching a constant table. The result points into that table, so it stays valid and must not be
 * freed.
 */
#include "MimeTypes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "AsciiText.h"

namespace {

struct MimeEntry {
    const char* extension;  // lower case; the table is sorted by it
    const char* mimeType;
};

// New rows must go in strcmp order, where digits sort before letters ("m3u8" before "m4a"), or the
// binary search will miss entries.
constexpr MimeEntry kMimeTypes[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/avi"},
    {"bmp", "image/bmp"},
    {"divx", "video/avi"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"m2t", "video/MP2T"},
    {"m2ts", "video/MP2T"},
    {"m2v", "video/mpeg"},
    {"m3u", "audio/x-mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4b", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-mkv"},
    {"mov", "video/quicktime"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpa", "audio/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mts", "video/MP2T"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"png", "image/png"},
    {"qt", "video/quicktime"},
    {"srt", "text/srt"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/MP2T"},
    {"txt", "text/plain"},
    {"vob", "video/mpeg"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"wpl", "application/vnd.ms-wpl"},
    {"xml", "text/xml"},
};

}  // namespace

const char* GuessMimeTypeFromName(const char* name) {
    if (!name) return nullptr;
    // Both separators count, so a dot in a directory name, as in "a.mp3/readme", is not taken for
    // an extension.
    const char* base = name;
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    const char* dot = std::strrchr(base, '.');
    if (!dot) return nullptr;
    char extension[8];
    size_t length = std::strlen(dot + 1);
    // Seven characters and the terminator fit; a longer extension is treated as unknown. A new
    // table row must keep to that limit.
    if (length == 0 || length >= sizeof(extension)) return nullptr;
    // The bound includes index length, so the terminator is copied too.
    for (size_t i = 0; i <= length; ++i) extension[i] = AsciiLower(dot[1 + i]);
    auto entry = std::lower_bound(std::begin(kMimeTypes), std::end(kMimeTypes), extension,
                                  [](const MimeEntry& e, const char* key) { return std::strcmp(e.extension, key) < 0; });
    // lower_bound gives the first row not less than the key: "mp5" lands on "mpa", so equality
    // must still be checked.
    if (entry == std::end(kMimeTypes) || std::strcmp(entry->extension, extension) != 0) return nullptr;
    return entry->mimeType;
}
