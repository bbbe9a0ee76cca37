#pragma once
// The marker segments of a JPEG file up to its first scan: the picture size from the
// baseline frame header, and title, artist and dates from the EXIF data in APP1.
#include <cstdint>

#include "media/CMetaDataExtractor.h"

class CJpegMetadataParser : public CMetaDataExtractor {
public:
    explicit CJpegMetadataParser(UpnpGetApiFunc getApi);

    // True when an EXIF block was walked or the baseline frame header read.
    bool Extract(INetStream* stream) override;
    void AddDefaultProperties() override {}

    // Bytes of a value of the given TIFF type and count; 0 for types not read.
    static uint64_t ExifTypeSize(uint32_t type, uint32_t count);

private:
    void ParseIfd(const uint8_t* tiff, uint32_t length, uint32_t offset, bool followExifPointer);
    void ParseIfdEntry(uint32_t tag, uint32_t type, uint32_t count, const uint8_t* value,
                       const uint8_t* tiff, uint32_t length, bool followExifPointer);
    // text holds 20 bytes and a terminator. Adds "vovizi:date"; *dcDate receives the
    // "dc:date" text. 0, or -1 when the text is not a date.
    int32_t ParseExifDate(const char* text, uint32_t length, char** dcDate);
    uint32_t Read16(const uint8_t* p) const;
    uint32_t Read32(const uint8_t* p) const;

    bool m_littleEndian = false;
};
