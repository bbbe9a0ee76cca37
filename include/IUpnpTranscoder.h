#pragma once
// A host transcoder of the ContentDirectory: the formats it can make of an item, each
// listed as one more "res" of the item.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpClientHandler.h"
#include "IUpnpContentDirectoryItem.h"
#include "UpnpResourceEntry.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpTranscodingSession;

class IUpnpTranscoder : public INetRefCounted {
public:
    // The formats it makes of the item for that connection; 0 when *formats and *count
    // are valid, then handed back once through FreeFormats.
    virtual int32_t GetFormats(IUpnpClientHandler* connection, IUpnpContentDirectoryItem* item,
                               UpnpTranscodeFormat** formats, uint32_t* count) = 0;
    virtual void FreeFormats(UpnpTranscodeFormat* formats, uint32_t count) = 0;
    // A session that transcodes the file into one of its formats (reserved must be 0);
    // 0 with *session set.
    virtual int32_t OpenSession(const char16_t* filePath, const char* mimeType, int32_t formatId,
                                int32_t reserved, IUpnpTranscodingSession** session) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
