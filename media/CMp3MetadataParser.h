#pragma once
// ID3 tags of MPEG audio files: ID3v2.2 and ID3v2.3 at the start, else ID3v1 at the end.
// Artist, genre and album start as "unknown".
#include <cstdint>

#include "media/CMetaDataExtractor.h"

class CMp3MetadataParser : public CMetaDataExtractor {
public:
    explicit CMp3MetadataParser(UpnpGetApiFunc getApi);

    // Always false: the detector does not look at the result.
    bool Extract(INetStream* stream) override;
    void AddDefaultProperties() override;

    static uint32_t GetTrimmedLength(const uint8_t* field);

private:
    // Bytes consumed from bytes (length left); all that is left ends the parse.
    uint32_t ParseId3v23Frame(const uint8_t* bytes, uint32_t length);
    uint32_t ParseId3v22Frame(const uint8_t* bytes, uint32_t length);
    void ParseId3v1(const uint8_t* tag);
    // The text frame's value, from its encoding byte on, under the given name.
    void AddTextFrame(const char* name, const uint8_t* data, uint32_t size);
    // False when the tag cannot be read and the extraction ends.
    bool ParseId3v2(INetStream* stream, const uint8_t* header, bool* found);
};
