/*
 * Walks an ASF header in two steps: ParseHeaderObject takes the fixed fields, then
 * ParseHeaderObjects moves from object to object by their stored sizes. The walk is flat: a
 * container is entered by advancing past its own fields only, so its children simply come up as
 * the next objects. File Properties are kept as raw bytes and decoded by the getters, while stream
 * objects add to the video list or fill the one audio format. These results pile up over calls
 * until Reset.
 */
#include "media/CAsfHeaderReader.h"

#include <cstring>
#include <new>

#include "media/ByteFields.h"

namespace {
struct Guid {
    uint8_t bytes[16];
};

constexpr uint8_t HexValue(char c) {
    // Setting bit 0x20 makes a letter lower case, so 'C' and 'c' both give 12. Only hexadecimal
    // digits are expected.
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
constexpr uint8_t HexByte(const char* text, int at) {
    return static_cast<uint8_t>(HexValue(text[at]) << 4 | HexValue(text[at + 1]));
}
// A GUID in its usual text form, stored as ASF stores it: the first three groups
// little-endian, the last two as written.
constexpr Guid MakeGuid(const char (&text)[37]) {
    Guid guid{};
    // Text position of each stored byte's first digit; the dashes at 8, 13, 18 and 23 are left
    // out. The first entry of kGuids, 75B22630-668E, thus starts with the bytes 30 26 B2 75 8E 66.
    const int order[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 16; ++i) guid.bytes[i] = HexByte(text, order[i]);
    return guid;
}

// In the order of AsfObject.
constexpr Guid kGuids[] = {
    MakeGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C"),
    MakeGuid("8CABDCA1-A947-11CF-8EE4-00C00C205365"),
    MakeGuid("B7DC0791-A9B7-11CF-8EE6-00C00C205365"),
    MakeGuid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B"),
    MakeGuid("F8699E40-5B4D-11CF-A8FD-00805F5C442B"),
    MakeGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"),
    MakeGuid("14E6A5CB-C672-4332-8399-A96952065B5A"),
};

// These sizes are counted from the start of the object, so the last three include the 24-byte
// object header, a 16-byte GUID and an 8-byte size.
constexpr uint64_t kObjectHeaderSize = 24;
constexpr uint64_t kStreamPropertiesFixedSize = 78;
constexpr uint64_t kHeaderExtensionFixedSize = 46;
constexpr uint64_t kExtendedStreamFixedSize = 88;
}  // namespace

bool AsfGuidEquals(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

const uint8_t* AsfGuid(AsfObject object) { return kGuids[static_cast<int>(object)].bytes; }

CAsfHeaderReader::CAsfHeaderReader(UpnpGetApiFunc getApi)
    : m_videoStreams(CQVStdAllocator<VideoStream>(getApi)) {}

void CAsfHeaderReader::Reset() {
    m_objectCount = 0;
    std::memset(m_reserved, 0, sizeof m_reserved);
    std::memset(m_fileProperties, 0, sizeof m_fileProperties);
    m_hasFileProperties = false;
    m_videoStreams.clear();
    m_noVideo = true;
    m_audio = AudioFormat();
    m_parsedBytes = 0;
}

// The offsets count from the object's GUID, because the object is copied whole with its header.
// Until File Properties have been read the bytes are zero, and both getters return 0.
uint64_t CAsfHeaderReader::PlayDuration() const { return LittleEndian64(m_fileProperties + 64); }
uint64_t CAsfHeaderReader::Preroll() const { return LittleEndian64(m_fileProperties + 80); }

bool CAsfHeaderReader::ParseHeaderObject(const uint8_t* bytes, uint32_t length, uint64_t* headerSize) {
    if (!bytes || length < kHeaderObjectSize || !AsfGuidEquals(bytes, AsfGuid(AsfObject::Header)))
        return false;
    // The size is handed out as stored, without a range check, so the caller has to bound it
    // before use.
    if (headerSize) *headerSize = LittleEndian64(bytes + 16);
    m_objectCount = LittleEndian32(bytes + 24);
    std::memcpy(m_reserved, bytes + 28, 2);
    m_parsedBytes += kHeaderObjectSize;
    return true;
}

// Records one stream. A format tag of 0 marks that no audio has been taken yet, so later audio
// streams do not replace the first. Objects too short for the fields read here are ignored.
void CAsfHeaderReader::ReadStreamProperties(const uint8_t* object, uint64_t size) {
    // An audio stream's type-specific data is a WAVEFORMATEX: format tag, channels,
    // samples and bytes per second.
    if (size >= kStreamPropertiesFixedSize + 16 && m_audio.formatTag == 0 &&
        AsfGuidEquals(object + 24, AsfGuid(AsfObject::AudioMedia)) && LittleEndian32(object + 64) >= 16) {
        const uint8_t* format = object + kStreamPropertiesFixedSize;
        m_audio.formatTag = LittleEndian16(format);
        m_audio.channels = LittleEndian16(format + 2);
        m_audio.sampleRate = LittleEndian32(format + 4);
        // Bytes per second become bits, widened first so the product cannot overflow: 24000 gives
        // 192000.
        m_audio.bitrate = uint64_t{LittleEndian32(format + 8)} * 8;
        return;
    }
    // The stream type lies in the fixed fields; a video stream's width and height are
    // the first eight bytes of the type-specific data after them.
    if (size < kStreamPropertiesFixedSize + 8 || !AsfGuidEquals(object + 24, AsfGuid(AsfObject::VideoMedia)))
        return;
    try {
        m_videoStreams.push_back({LittleEndian32(object + 78), LittleEndian32(object + 82)});
    } catch (const std::bad_alloc&) {
        return;
    }
    // Cleared only after the push succeeded, so whenever IsEmpty is false the list has a front
    // element.
    m_noVideo = false;
}

// Needs size to be at least 88, since the two counts end there. Each name takes 4 bytes plus its
// text, each system 22 bytes plus its extra data: one name of 10 bytes and one system without
// extra data end at 88 + 14 + 22 = 124. The position is checked after each step, so size - at
// cannot wrap.
uint64_t CAsfHeaderReader::SkipExtendedStreamFields(const uint8_t* bytes, uint64_t size) {
    const uint32_t names = LittleEndian16(bytes + 84);
    const uint32_t systems = LittleEndian16(bytes + 86);
    uint64_t at = kExtendedStreamFixedSize;
    for (uint32_t i = 0; i < names; ++i) {
        if (size - at < 4) return size;
        at += 4 + LittleEndian16(bytes + at + 2);
        if (at > size) return size;
    }
    for (uint32_t i = 0; i < systems; ++i) {
        if (size - at < 22) return size;
        at += 22 + uint64_t{LittleEndian32(bytes + at + 18)};
        if (at > size) return size;
    }
    return at;
}

bool CAsfHeaderReader::ParseHeaderObjects(const uint8_t* bytes, uint64_t length) {
    if (!bytes || length < kObjectHeaderSize) return false;
    uint64_t offset = 0;
    while (offset + kObjectHeaderSize < length) {
        const uint8_t* object = bytes + offset;
        const uint64_t size = LittleEndian64(object + 16);
        // A size below 24 could stall the walk, and one beyond the remaining bytes would lead
        // outside the buffer. Either ends the walk, but what was found so far stays and the result
        // is still true.
        if (size < kObjectHeaderSize || size > length - offset) break;
        if (AsfGuidEquals(object, AsfGuid(AsfObject::FileProperties))) {
            if (size >= kFilePropertiesSize) {
                std::memcpy(m_fileProperties, object, kFilePropertiesSize);
                m_hasFileProperties = true;
            }
            offset += size;
        } else if (AsfGuidEquals(object, AsfGuid(AsfObject::StreamProperties))) {
            ReadStreamProperties(object, size);
            offset += size;
        } else if (AsfGuidEquals(object, AsfGuid(AsfObject::HeaderExtension))) {
            // Its data holds objects of their own: the walk goes on inside it.
            offset += size >= kHeaderExtensionFixedSize ? kHeaderExtensionFixedSize : size;
        } else if (AsfGuidEquals(object, AsfGuid(AsfObject::ExtendedStreamProperties))) {
            // Moves to the embedded Stream Properties object, which the next round then reads. If
            // entries end at 124 in an object of 300 bytes, the offset grows by 124, not 300; with
            // nothing embedded it lands on the next object.
            offset += size >= kExtendedStreamFixedSize ? SkipExtendedStreamFields(object, size) : size;
        } else {
            offset += size;
        }
    }
    m_parsedBytes += length;
    return true;
}
