#pragma once
// Picture size of an AVI file from the main AVI header in its header list; "0x0" when
// the file has none.
#include <cstdint>

#include "media/ByteFields.h"

#include "media/CMetaDataExtractor.h"

class CAviMetadataParser : public CMetaDataExtractor {
public:
    explicit CAviMetadataParser(UpnpGetApiFunc getApi);
    bool Extract(INetStream* stream) override;
    void AddDefaultProperties() override {}

private:
    enum class HeaderList { Read, NotAvi, Unreadable };
    // The header list: after the RIFF header and the form type, the first LIST's payload.
    static HeaderList ReadHeaderList(INetStream* stream, const uint8_t* riff,
                                     HostBytes* list);
    void WalkHeaderList(const HostBytes& list);

    uint32_t m_width = 0;
    uint32_t m_height = 0;
};
