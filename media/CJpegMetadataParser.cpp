/*
 * Walks the marker segments of a JPEG stream and turns what it finds into properties. Extract
 * copies one segment at a time into host memory; an EXIF segment goes through ParseIfd, which
 * hands its entries to ParseIfdEntry, and that may call ParseIfd once more for the nested EXIF
 * directory. The byte order found at the start of the EXIF data is kept in m_littleEndian and
 * steers Read16 and Read32, so it must be set before either is used.
 */
#include "media/CJpegMetadataParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/base/HostStrings.h"
#include "nettools/include/INetStream.h"

namespace {
constexpr uint32_t kStartOfScan = 0xFFDA;
constexpr uint32_t kEndOfImage = 0xFFD9;
constexpr uint32_t kApp1 = 0xFFE1;
constexpr uint32_t kBaselineFrame = 0xFFC0;

constexpr uint32_t kImageDescription = 270;
constexpr uint32_t kArtist = 315;
constexpr uint32_t kDateTime = 306;
constexpr uint32_t kDateTimeOriginal = 36867;
constexpr uint32_t kExifIfdPointer = 34665;

uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

bool ReadFully(Quorvan::Nevrasca::INetStream* stream, void* buffer, uint32_t size) {
    uint32_t got = 0;
    return stream->Read(buffer, size, &got) && got == size;
}
}  // namespace

CJpegMetadataParser::CJpegMetadataParser(UpnpGetApiFunc getApi)
    : CMetaDataExtractor(getApi, "image/jpeg") {}

uint64_t CJpegMetadataParser::ExifTypeSize(uint32_t type, uint32_t count) {
    switch (type) {
        case 1: case 2: case 7: return count;
        case 3: return uint64_t{count} * 2;
        case 4: case 9: return uint64_t{count} * 4;
        // Widened to 64 bits because count comes from the file: a count of 0x20000000 needs
        // 0x100000000 bytes, which would be 0 in 32 bits.
        case 5: case 10: return uint64_t{count} * 8;
        default: return 0;
    }
}

uint32_t CJpegMetadataParser::Read16(const uint8_t* p) const {
    return m_littleEndian ? (uint32_t{p[1]} << 8 | p[0]) : BigEndian16(p);
}

uint32_t CJpegMetadataParser::Read32(const uint8_t* p) const {
    return m_littleEndian
               ? (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0])
               : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

bool CJpegMetadataParser::Extract(INetStream* stream) {
    if (!CMetaDataExtractor::Extract(stream)) return false;
    uint8_t bytes[4];
    if (!ReadFully(stream, bytes, 4) || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    uint32_t marker = BigEndian16(bytes + 2);
    bool result = false;
    // The picture data behind a scan marker has no length to step over, so the walk stops there.
    while (marker != kStartOfScan && marker != kEndOfImage) {
        if (!ReadFully(stream, bytes, 2)) break;
        const uint32_t segmentLength = BigEndian16(bytes);
        if (segmentLength < 2) break;  // no segment is shorter than its length field
        const uint32_t size = segmentLength - 2;
        // An empty segment still asks for one byte, since malloc(0) may return NULL and would look
        // like exhausted memory.
        auto* payload = static_cast<uint8_t*>(Memory().malloc(size ? size : 1));
        if (!payload) break;
        if (!ReadFully(stream, payload, size)) {
            Memory().free(payload);
            break;
        }
        bool last = false;
        if (marker == kApp1 && size >= 14 && !std::memcmp(payload, "Exif", 4)) {
            // The TIFF data starts at byte 6 with its byte order, II for little-endian; the offset
            // of the first directory follows at byte 10 and counts from byte 6. The minimum of 14
            // bytes covers both.
            m_littleEndian = payload[6] == 'I' && payload[7] == 'I';
            ParseIfd(payload + 6, size - 6, Read32(payload + 10), true);
            result = true;
        } else if (marker == kBaselineFrame && size >= 5) {
            char text[32];
            // A precision byte comes first, then height and width: 08 01 E0 02 80 gives 640x480.
            std::snprintf(text, sizeof text, "%ux%u", BigEndian16(payload + 3),
                          BigEndian16(payload + 1));
            AddProperty("res@resolution", text);
            result = true;
            last = true;
        }
        Memory().free(payload);
        if (last || !ReadFully(stream, bytes, 2)) break;
        marker = BigEndian16(bytes);
    }
    return result;
}

void CJpegMetadataParser::ParseIfd(const uint8_t* tiff, uint32_t length, uint32_t offset,
                                   bool followExifPointer) {
    // The sum is formed in 64 bits, so an offset near 0xFFFFFFFF cannot wrap and pass the length
    // check.
    if (uint64_t{offset} + 2 > length) return;
    const uint32_t count = Read16(tiff + offset);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = uint64_t{offset} + 2 + uint64_t{i} * 12;
        if (entry + 12 > length) break;
        const uint8_t* p = tiff + entry;
        ParseIfdEntry(Read16(p), Read16(p + 2), Read32(p + 4), p + 8, tiff, length,
                      followExifPointer);
    }
}

void CJpegMetadataParser::ParseIfdEntry(uint32_t tag, uint32_t type, uint32_t count,
                                        const uint8_t* value, const uint8_t* tiff,
                                        uint32_t length, bool followExifPointer) {
    const uint64_t size = ExifTypeSize(type, count);
    if (size == 0) return;
    const uint8_t* data = value;
    // Values of up to 4 bytes sit in the entry itself; longer ones are found through an offset
    // from the TIFF start.
    if (size > 4) {
        const uint64_t at = Read32(value);
        if (at + size > length) return;  // not wholly inside the TIFF data
        data = tiff + at;
    }
    const uint32_t bytes = static_cast<uint32_t>(size);
    if (tag == kImageDescription || tag == kArtist) {
        char* text = nullptr;
        if (SetAsciiValue(data, bytes, 0, bytes, &text))
            AddOwnedProperty(tag == kArtist ? "upnp:artist" : "dc:title", text);
    } else if ((tag == kDateTime || tag == kDateTimeOriginal) && size == 20) {
        // A date of 19 characters and its NUL make the 20 bytes; the extra terminator ends the
        // text even if the last byte in the file is not NUL.
        char text[21];
        std::memcpy(text, data, 20);
        text[20] = '\0';
        char* dcDate = nullptr;
        if (ParseExifDate(text, 20, &dcDate) == 0) AddOwnedProperty("dc:date", dcDate);
    } else if (tag == kExifIfdPointer && size == 4 && followExifPointer) {
        // Passing false keeps a nested directory that points to itself from recursing again.
        ParseIfd(tiff, length, Read32(value), false);
    }
}

int32_t CJpegMetadataParser::ParseExifDate(const char* text, uint32_t length, char** dcDate) {
    const char* end = text + length;
    auto find = [end](const char* from, char c) -> const char* {
        for (const char* p = from; p < end; ++p)
            if (*p == c) return p;
        return nullptr;
    };
    // In 2021:07:04 10:20:30 the five marks are at 4, 7, 10, 13 and 16; if one is missing, the
    // text is no date.
    const char* c1 = find(text, ':');
    const char* c2 = c1 ? find(c1 + 2, ':') : nullptr;
    const char* space = c2 ? find(c2 + 1, ' ') : nullptr;
    const char* c3 = space ? find(space + 1, ':') : nullptr;
    const char* c4 = c3 ? find(c3 + 2, ':') : nullptr;
    if (!c4) return -1;

    std::tm when{};
    when.tm_year = std::atoi(text);
    // The tm fields count years from 1900 and months from 0, so 2021:07 becomes 121 and 6.
    if (when.tm_year > 1900) when.tm_year -= 1900;
    when.tm_mon = std::atoi(c1 + 1);
    if (when.tm_mon > 0) when.tm_mon -= 1;
    when.tm_mday = std::atoi(c2 + 1);
    when.tm_hour = std::atoi(space);
    when.tm_min = std::atoi(c3 + 1);
    when.tm_sec = std::atoi(c4 + 1);
    when.tm_isdst = -1;  // the zone's rules decide, so a summer date keeps its hour

    char full[64] = "No Date";
    char day[64] = "No Date";
    const std::time_t seconds = std::mktime(&when);
    std::tm local{};
    // A time at or before the start of 1970 UTC, such as the one a date of zeros gives, leaves No
    // Date in both texts, and the method still returns 0.
    if (seconds > 0 && localtime_r(&seconds, &local)) {
        std::strftime(full, sizeof full, "%Y-%m-%dT%H:%M:%S", &local);
        std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    }
    AddProperty("vovizi:date", day);
    *dcDate = HostCopyText(Memory(), full);
    return 0;
}
