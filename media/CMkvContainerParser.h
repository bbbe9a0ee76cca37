#pragma once
// Matroska files (EBML DocType "matroska"): the duration from the segment information
// and the picture size of the first video track. WebM and other doc types are refused.
#include <cstdint>
#include <vector>

#include "media/ByteFields.h"
#include "media/CMediaDetector.h"

class CMkvContainerParser : public CMediaDetector {
public:
    static constexpr uint32_t kBufferSize = 65535;

    explicit CMkvContainerParser(UpnpGetApiFunc getApi);
    bool Detect(INetStream* stream) override;

    // A variable-length EBML integer at bytes (length bytes available). Its width is
    // 1 to 8 bytes; 0 when the first byte announces more than 8, -1 when more bytes are
    // needed. An ID keeps its marker bit, a size does not.
    static int32_t ReadElementId(const uint8_t* bytes, uint32_t length, uint64_t* id);
    static int32_t ReadElementSize(const uint8_t* bytes, uint32_t length, uint64_t* size,
                                   bool* unknown);
    // Big-endian unsigned of n bytes (at most 8).
    static uint64_t ReadUnsigned(const uint8_t* bytes, uint32_t n);
    // A float of 4 or 8 bytes; 0 for any other size.
    static double ReadFloat(const uint8_t* bytes, uint32_t n);

private:
    struct Element {
        uint64_t id;
        int64_t payload;  // file offset
        int64_t end;      // file offset after the payload
        bool unknownSize;
    };
    struct Level {
        uint64_t id;
        int64_t end;
    };
    // What the walk has found so far.
    struct Facts {
        bool accepted = false;  // DocType "matroska"
        bool haveDuration = false;
        bool haveScale = false;
        bool haveTracks = false;
        double duration = 0;
        uint64_t scale = kDefaultTimecodeScale;
    };
    static constexpr uint64_t kDefaultTimecodeScale = 1000000;

    // The stream's first buffer of bytes from its position on.
    bool StartReading(INetStream* stream);
    // Walks the elements after the EBML header's start until the facts are complete or
    // the data ends; false when an element cannot be passed over.
    bool WalkElements(std::vector<Level>& levels, Facts* facts);
    // Takes what a (not entered) element says into the facts.
    void ReadFact(const Element& element, const std::vector<Level>& levels, Facts* facts);
    static bool Inside(const std::vector<Level>& levels, uint64_t id);
    static int64_t DurationMs(const Facts& facts);

    // Makes n bytes from the position on available in the buffer.
    bool Ensure(uint32_t n);
    bool RefillBuffer();
    // Makes the variable-length integer at the position available: its width, or 0.
    int32_t EnsureVint();
    // The header of the element at the position, bounded by its parent's end; the
    // position then stands at the payload. False when it cannot be read.
    bool ReadHeader(int64_t parentEnd, Element* element);
    bool SkipElement(const Element& element);
    bool ReadUnsignedValue(const Element& element, uint64_t* value);
    void ParseTracks(const Element& tracks);
    const uint8_t* At() const { return m_buffer.data() + (m_position - m_bufferOffset); }
    uint32_t Buffered() const {
        return static_cast<uint32_t>(m_bufferOffset + m_bufferLength - m_position);
    }

    INetStream* m_stream = nullptr;
    int64_t m_streamSize = -1;
    HostBytes m_buffer;
    int64_t m_bufferOffset = 0;  // file offset of the buffer's first byte
    int64_t m_bufferLength = 0;
    int64_t m_position = 0;  // file offset of the next byte to parse
};
