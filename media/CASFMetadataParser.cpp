/*
 * Loads up to 65536 bytes from the start of the stream, has a local CAsfHeaderReader parse them
 * and publishes the first video stream's size. Once the base class has accepted the stream, a
 * failed read, lack of memory or a foreign header still ends in true, only without the property.
 */
#include "media/CASFMetadataParser.h"

#include <algorithm>
#include <cstdio>

#include "media/ByteFields.h"
#include "media/CAsfHeaderReader.h"
#include "nettools/include/INetStream.h"

CASFMetadataParser::CASFMetadataParser(UpnpGetApiFunc getApi)
    : CMetaDataExtractor(getApi, "video/asf") {}

bool CASFMetadataParser::Extract(INetStream* stream) {
    if (!CMetaDataExtractor::Extract(stream)) return false;
    m_width = 0;
    m_height = 0;
    CAsfHeaderReader header(Memory().getApi);
    const int64_t size = std::clamp<int64_t>(stream->GetSize(), 0, kReadSize);
    HostBytes bytes{CQVStdAllocator<uint8_t>(Memory())};
    if (!ResizeBytes(bytes, static_cast<size_t>(size))) return true;
    const int64_t got = ReadSome(stream, bytes.data(), static_cast<uint32_t>(size));
    uint64_t headerSize = 0;
    if (got < 0 || !header.ParseHeaderObject(bytes.data(), static_cast<uint32_t>(got), &headerSize) ||
        headerSize < CAsfHeaderReader::kHeaderObjectSize)
        return true;
    // Both operands are at least 30 here, so the subtraction cannot wrap. A header larger than the
    // read is walked in part: 70000 against 65536 bytes read gives 65506.
    const uint64_t length = std::min<uint64_t>(headerSize, static_cast<uint64_t>(got)) -
                            CAsfHeaderReader::kHeaderObjectSize;
    if (header.ParseHeaderObjects(bytes.data() + CAsfHeaderReader::kHeaderObjectSize, length) &&
        !header.IsEmpty()) {
        m_width = header.VideoStreams().front().width;
        m_height = header.VideoStreams().front().height;
    }
    if (m_width != 0 && m_height != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%ux%u", m_width, m_height);
        AddProperty("res@resolution", text);
    }
    return true;
}
