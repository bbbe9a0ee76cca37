#pragma once
// A host transcoder of the ContentDirectory: the formats it can make of an item, each
// listed as one more "res" of the item.
#include <cstdint>

#include "INetRefCounted.h"
#include "INetStream.h"
#include "IUpnpClientHandler.h"
#include "IUpnpContentDirectoryItem.h"
#include "UpnpResourceEntry.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// One transcoding run over one file: a stream of the converted bytes, positioned in time.
// Its GetSize is the duration in milliseconds; it is streamed until it ends.
class IUpnpTranscodingSession : public Quorvan::Nevrasca::INetStream {
public:
    using Quorvan::Nevrasca::INetStream::GetMimeType;
    // Starts the conversion at startMs (to endMs, or the end for -1); 0 when it runs.
    virtual int32_t Start(int64_t startMs, int64_t endMs) = 0;
    // Not called by the stack; keep the places of the operations after them.
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    // The MIME type of the output, or NULL for the item's own.
    virtual const char* GetMimeType() = 0;
    // The DLNA profile fields of the output ("DLNA.ORG_PN=...;"), or NULL.
    virtual const char* GetDlnaProfile() = 0;
};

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
