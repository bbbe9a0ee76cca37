/*
 * Finds the picture size in the first LIST of an AVI file. Extract reads the four-byte tag,
 * ReadHeaderList continues from there and loads the list into memory, and WalkHeaderList searches
 * it for the avih chunk. The stream is read strictly forward, so the order of the reads matters. A
 * file that is not AVI still gets the property as "0x0", while a list that cannot be loaded gets
 * no property.
 */
#include "media/CAviMetadataParser.h"

#include <cstdio>
#include <cstring>

#include "media/ByteFields.h"
#include "nettools/include/INetStream.h"

namespace {
// A chunk at offset: its code and size must lie before end, and so must its payload
// (padded to an even length, as RIFF chunks are). The offset after it, or 0.
size_t ChunkEnd(const HostBytes& list, size_t offset, size_t end) {
    // Callers keep offset at or below end, or this subtraction would wrap.
    if (end - offset < 8) return 0;
    const uint64_t size = LittleEndian32(list.data() + offset + 4);
    // An odd size gets one pad byte: size 5 at offset 100 gives 100 + 8 + 5 + 1 = 114. If end is
    // 113, the missing pad byte is tolerated and end is returned.
    const uint64_t next = offset + 8 + size + (size & 1);
    if (next > end) return (offset + 8 + size == end) ? end : 0;
    return static_cast<size_t>(next);
}
}  // namespace

CAviMetadataParser::CAviMetadataParser(UpnpGetApiFunc getApi)
    : CMetaDataExtractor(getApi, "video/avi") {}

CAviMetadataParser::HeaderList CAviMetadataParser::ReadHeaderList(INetStream* stream,
                                                                 const uint8_t* riff,
                                                                 HostBytes* list) {
    uint8_t field[12];
    if (std::memcmp(riff, "RIFF", 4) != 0) return HeaderList::NotAvi;
    // Extract has already consumed the tag, so these 12 bytes are the RIFF size, the form type and
    // the LIST code.
    if (ReadSome(stream, field, 12) != 12) return HeaderList::NotAvi;
    if (std::memcmp(field + 4, "AVI ", 4) != 0 && std::memcmp(field + 4, "AVIX", 4) != 0)
        return HeaderList::NotAvi;
    if (std::memcmp(field + 8, "LIST", 4) != 0 || ReadSome(stream, field, 4) != 4)
        return HeaderList::NotAvi;
    // The list can hold no more than the file still holds; below 4 bytes it has no type.
    uint64_t size = LittleEndian32(field);
    // The position is now at the list's payload. A negative difference leaves the stored size
    // uncapped.
    const int64_t left = stream->GetSize() - stream->Tell();
    if (left >= 0 && size > static_cast<uint64_t>(left)) size = static_cast<uint64_t>(left);
    if (size < 4) return HeaderList::NotAvi;
    if (!ResizeBytes(*list, static_cast<size_t>(size))) return HeaderList::Unreadable;
    if (ReadSome(stream, list->data(), static_cast<uint32_t>(size)) != static_cast<int64_t>(size))
        return HeaderList::Unreadable;
    return HeaderList::Read;
}

// Steps through the loaded list and takes the size from an avih chunk directly behind "hdrl". A
// chunk that does not fit ends the walk, and sizes found before it are kept.
void CAviMetadataParser::WalkHeaderList(const HostBytes& list) {
    const size_t end = list.size();
    for (size_t at = 0; at + 4 <= end;) {
        const uint8_t* p = list.data() + at;
        if (std::memcmp(p, "hdrl", 4) == 0) {
            const size_t next = ChunkEnd(list, at + 4, end);
            if (next == 0) return;
            const uint8_t* chunk = p + 4;
            // The 40 bytes reach just to the end of the height, which fills payload bytes 36 to 39
            // behind the width at 32 to 35.
            if (std::memcmp(chunk, "avih", 4) == 0 && LittleEndian32(chunk + 4) >= 40) {
                m_width = LittleEndian32(chunk + 8 + 32);
                m_height = LittleEndian32(chunk + 8 + 36);
            }
            at = next;
        } else if (std::memcmp(p, "LIST", 4) == 0) {
            // A stream list, passed over chunk by chunk inside its own bounds.
            const size_t listEnd = ChunkEnd(list, at, end);
            // Code, size and list type take 12 bytes; in a shorter list the step below would pass
            // its end.
            if (listEnd == 0 || listEnd - at < 12) return;
            for (at += 12; at < listEnd;) {
                const size_t next = ChunkEnd(list, at, listEnd);
                if (next == 0) return;
                at = next;
            }
        } else {
            // Other data is crossed byte by byte until one of the two codes shows up, at whatever
            // alignment.
            ++at;
        }
    }
}

bool CAviMetadataParser::Extract(INetStream* stream) {
    if (!CMetaDataExtractor::Extract(stream)) return false;
    uint8_t riff[4] = {};
    const int64_t got = ReadSome(stream, riff, 4);
    // With two or three bytes the rest of the array is still zero, so the tag comparison fails and
    // the result is "0x0".
    if (got < 2) return true;
    m_width = 0;
    m_height = 0;
    HostBytes list{CQVStdAllocator<uint8_t>(Memory())};
    const HeaderList header = ReadHeaderList(stream, riff, &list);
    if (header == HeaderList::Unreadable) return true;
    if (header == HeaderList::Read) WalkHeaderList(list);
    char text[32];
    std::snprintf(text, sizeof text, "%ux%u", m_width, m_height);
    AddProperty("res@resolution", text);
    return true;
}
