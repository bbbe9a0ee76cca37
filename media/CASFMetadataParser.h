#pragma once
// Picture size of the first video stream of an ASF file, from its header.
#include <cstdint>

#include "media/CMetaDataExtractor.h"

class CASFMetadataParser : public CMetaDataExtractor {
public:
    static constexpr uint32_t kReadSize = 65536;

    explicit CASFMetadataParser(UpnpGetApiFunc getApi);
    bool Extract(INetStream* stream) override;
    void AddDefaultProperties() override {}

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};
