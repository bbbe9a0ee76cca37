/*
 * Turns the ID3 tags of an MP3 stream into media properties. Extract sets the defaults, reads the
 * ten-byte header at the stream's position and, when it says "ID3", has ParseId3v2 load the tag
 * body into one heap block. That block is walked frame by frame: each frame parser returns how
 * many bytes it consumed, and known text frames are decoded into properties on the way. The
 * 128-byte tag at the end is tried only when this walk has not raised the property count.
 */
#include "media/CMp3MetadataParser.h"

#include <cstdlib>
#include <cstring>

#include "media/Id3GenreNames.h"
#include "nettools/include/INetStream.h"

namespace {
// The text frames read, by ID3v2.3 and ID3v2.2 frame ID.
const struct {
    const char* v23;
    const char* v22;
    const char* name;
} kTextFrames[] = {{"TIT2", "TT2", "dc:title"},
                   {"TPE1", "TP1", "upnp:artist"},
                   {"TALB", "TAL", "upnp:album"},
                   {"TCON", "TCO", "upnp:genre"}};

// The ID is not zero-terminated, so exactly four or three bytes are compared. Null marks a frame
// to be skipped.
const char* PropertyOfFrame(const uint8_t* id, bool v23) {
    for (const auto& frame : kTextFrames)
        if (!std::memcmp(id, v23 ? frame.v23 : frame.v22, v23 ? 4 : 3)) return frame.name;
    return nullptr;
}

// "(17)" and "(17)Rock" name genre 17; any other text stands as it is.
const char* GenreName(const char* value) {
    const size_t length = std::strlen(value);
    if (length <= 2 || value[0] != '(') return nullptr;
    char digits[16] = {};
    const char* close = std::strchr(value, ')');
    const size_t count = close ? static_cast<size_t>(close - value - 1) : length - 2;
    // At most 15 characters are copied, so the zero-filled array stays terminated. For "(17)Rock"
    // the bracket is at index 3, count is 2 and the code is 17.
    std::memcpy(digits, value + 1, count < sizeof digits - 1 ? count : sizeof digits - 1);
    const int code = std::atoi(digits);
    return code >= 0 && code < static_cast<int>(kId3GenreCount) ? Id3GenreNames[code] : nullptr;
}
}  // namespace

CMp3MetadataParser::CMp3MetadataParser(UpnpGetApiFunc getApi)
    : CMetaDataExtractor(getApi, "audio/mpeg") {}

void CMp3MetadataParser::AddDefaultProperties() {
    AddProperty("upnp:artist", "unknown");
    AddProperty("upnp:genre", "unknown");
    AddProperty("upnp:album", "unknown");
}

// Needs 30 readable bytes. Only trailing spaces and tabs are cut: "Rock" and 26 spaces give 4, a
// blank field 0, while a zero byte counts as text.
uint32_t CMp3MetadataParser::GetTrimmedLength(const uint8_t* field) {
    for (uint32_t i = 30; i > 0; --i)
        if (field[i - 1] != ' ' && field[i - 1] != '\t') return i;
    return 0;
}

// Callers guarantee a size of at least 2, so the encoding byte and size - 1 are valid. Text in
// encodings other than 0 and 1 is dropped.
void CMp3MetadataParser::AddTextFrame(const char* name, const uint8_t* data, uint32_t size) {
    char* value = nullptr;
    bool decoded = false;
    if (data[0] == 0)
        decoded = SetAsciiValue(data, size, 1, size - 1, &value);
    else if (data[0] == 1 && size - 1 >= 3)
        decoded = SetWideStringValue(data, size, 3, size - 3, &value);  // after the byte-order mark
    if (!decoded) return;
    if (!std::strcmp(name, "upnp:genre")) {
        if (const char* genre = GenreName(value)) {
            AddProperty(name, genre);
            // The genre name comes from the static table, not from value, so the decoded text is
            // released here.
            Memory().free(value);
            return;
        }
    }
    AddOwnedProperty(name, value);
}

uint32_t CMp3MetadataParser::ParseId3v23Frame(const uint8_t* bytes, uint32_t length) {
    if (length < 10) return length;
    // The size is a plain big-endian number without the header: 00 00 01 02 is 258, and the frame
    // takes 268 bytes.
    const uint32_t size = uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 |
                          uint32_t{bytes[6]} << 8 | bytes[7];
    // Adding in 64 bits keeps a size near the 32-bit limit from wrapping past this check.
    if (uint64_t{size} + 10 > length) return length;  // a frame beyond the tag ends the parse
    const char* name = PropertyOfFrame(bytes, true);
    if (name && size >= 2) AddTextFrame(name, bytes + 10, size);
    return 10 + size;
}

uint32_t CMp3MetadataParser::ParseId3v22Frame(const uint8_t* bytes, uint32_t length) {
    if (length < 10) return length;
    const uint32_t size = uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 8 | bytes[5];
    if (uint64_t{size} + 6 > length) return length;
    const char* name = PropertyOfFrame(bytes, false);
    if (name && size >= 2) AddTextFrame(name, bytes + 6, size);
    return 6 + size;
}

void CMp3MetadataParser::ParseId3v1(const uint8_t* tag) {
    if (std::memcmp(tag, "TAG", 3) != 0) return;
    static const struct {
        uint32_t offset;
        const char* name;
    } kFields[] = {{3, "dc:title"}, {33, "upnp:artist"}, {63, "upnp:album"},
                   {97, "dc:description"}};
    for (const auto& field : kFields) {
        const uint8_t* text = tag + field.offset;
        if (text[0] == 0) continue;
        const uint32_t length = GetTrimmedLength(text);
        char* value = nullptr;
        if (length && SetAsciiValue(text, 30, 0, length, &value)) AddOwnedProperty(field.name, value);
    }
    if (tag[127] < kId3GenreCount) AddProperty("upnp:genre", Id3GenreNames[tag[127]]);
}

bool CMp3MetadataParser::ParseId3v2(INetStream* stream, const uint8_t* header, bool* found) {
    const uint32_t version = header[3] * 256u + header[4];
    // Each size byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257.
    const uint32_t size = uint32_t{header[6] & 0x7Fu} << 21 | uint32_t{header[7] & 0x7Fu} << 14 |
                          uint32_t{header[8] & 0x7Fu} << 7 | (header[9] & 0x7Fu);
    uint8_t extended[10];
    uint32_t got = 0;
    if ((header[5] & 0x40) && (!stream->Read(extended, sizeof extended, &got) || got < 10))
        return false;
    // The tag cannot hold more than the file does.
    const int64_t position = stream->Tell();
    const int64_t left = stream->GetSize() - (position < 0 ? 0 : position);
    const uint32_t capped = left <= 0 ? 0 : (left < int64_t{size} ? static_cast<uint32_t>(left) : size);
    const uint32_t before = GetPropertyCount();
    // One byte is requested for an empty tag, so that null can only mean a failed allocation.
    auto* tag = static_cast<uint8_t*>(Memory().malloc(capped ? capped : 1));
    if (!tag || !stream->Read(tag, capped, &got)) {
        if (tag) Memory().free(tag);
        return false;
    }
    if (got > capped) got = capped;
    const bool v23 = version == 0x0300;
    const bool v22 = version >= 0x0200 && version <= 0x0203;
    // Both parsers return at least 1 while bytes are left, so the walk ends. Other versions are
    // not walked, which leaves found false and lets the ID3v1 tag be tried.
    for (uint32_t at = 0; (v23 || v22) && at < got;)
        at += v23 ? ParseId3v23Frame(tag + at, got - at) : ParseId3v22Frame(tag + at, got - at);
    Memory().free(tag);
    *found = GetPropertyCount() > before;
    return true;
}

bool CMp3MetadataParser::Extract(INetStream* stream) {
    if (!CMetaDataExtractor::Extract(stream)) return false;
    AddDefaultProperties();
    uint8_t header[10];
    uint32_t got = 0;
    if (!stream->Read(header, sizeof header, &got) || got < sizeof header) return false;
    bool found = false;
    if (!std::memcmp(header, "ID3", 3) && !ParseId3v2(stream, header, &found)) return false;

    const int64_t size = stream->GetSize();
    uint8_t tag[128];
    if (!found && size > 128 && stream->Seek(size - 128) && stream->Read(tag, sizeof tag, &got) &&
        got == sizeof tag)
        ParseId3v1(tag);
    return false;
}
