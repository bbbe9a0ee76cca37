#pragma once
// Reads the Header Object of an ASF file and the objects inside it: the File Properties
// (duration, preroll) and the stream properties, also those inside a Header Extension.
#include <cstdint>
#include <vector>

#include "core/base/CQVStdAllocator.h"

// 16-byte equality of two GUIDs in their stored (little-endian) form.
bool AsfGuidEquals(const uint8_t* a, const uint8_t* b);

enum class AsfObject {
    Header,
    FileProperties,
    StreamProperties,
    VideoMedia,
    AudioMedia,
    HeaderExtension,
    ExtendedStreamProperties,
};
// The 16 stored bytes of an object's or a stream type's GUID.
const uint8_t* AsfGuid(AsfObject object);

class CAsfHeaderReader {
public:
    static constexpr uint32_t kHeaderObjectSize = 30;
    static constexpr uint32_t kFilePropertiesSize = 104;

    struct VideoStream {
        uint32_t width;
        uint32_t height;
    };
    // The first audio stream's format (its WAVEFORMATEX fields); formatTag 0 when none.
    struct AudioFormat {
        uint32_t formatTag = 0;
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
        uint64_t bitrate = 0;  // bits per second
    };

    explicit CAsfHeaderReader(UpnpGetApiFunc getApi);
    void Reset();

    // The Header Object's fixed fields: false for fewer than 30 bytes or another GUID.
    bool ParseHeaderObject(const uint8_t* bytes, uint32_t length, uint64_t* headerSize);
    // The objects of the header after its fixed fields; every object and entry is read
    // only inside both the object that holds it and the length bytes.
    bool ParseHeaderObjects(const uint8_t* bytes, uint64_t length);

    // No video stream was found.
    bool IsEmpty() const { return m_noVideo; }
    const std::vector<VideoStream, CQVStdAllocator<VideoStream>>& VideoStreams() const {
        return m_videoStreams;
    }
    const AudioFormat& FirstAudio() const { return m_audio; }
    bool HasFileProperties() const { return m_hasFileProperties; }
    // 100-ns units, the preroll included.
    uint64_t PlayDuration() const;
    // Milliseconds.
    uint64_t Preroll() const;
    uint64_t ParsedBytes() const { return m_parsedBytes; }

private:
    // The Extended Stream Properties object at bytes of size bytes: the offset, inside
    // it, of an embedded Stream Properties Object (or size when there is none).
    static uint64_t SkipExtendedStreamFields(const uint8_t* bytes, uint64_t size);
    void ReadStreamProperties(const uint8_t* object, uint64_t size);

    uint32_t m_objectCount = 0;
    uint8_t m_reserved[2] = {};
    uint8_t m_fileProperties[kFilePropertiesSize] = {};
    bool m_hasFileProperties = false;
    std::vector<VideoStream, CQVStdAllocator<VideoStream>> m_videoStreams;
    bool m_noVideo = true;
    AudioFormat m_audio;
    uint64_t m_parsedBytes = 0;
};
