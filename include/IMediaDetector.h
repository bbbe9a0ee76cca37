#pragma once
// A format detector: decides whether a stream is of its format and, when it is, holds
// the DIDL-Lite properties ("dc:title", "res@duration", ...) of that file until its next
// detection.
#include <cstdint>

#include "IMetaDataExtractor.h"
#include "INetRefCounted.h"
#include "UpnpMediaKind.h"
#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
class INetStream;

namespace UpnpStack {

class IMediaDetector : public INetRefCounted {
public:
    virtual bool Detect(INetStream* stream) = 0;
    virtual const char* GetMimeType() = 0;
    virtual UpnpMediaKind GetMediaKind() = 0;
    // The MIME types this format recognises; their number goes to count when given.
    virtual const char** GetSupportedMimeTypes(uint32_t* count) = 0;
    // Milliseconds.
    virtual int64_t GetDuration() = 0;
    virtual const char* GetDlnaProfile() = 0;
    // The extractor's value first, else the detector's own (exact name).
    virtual const char* GetPropertyValue(const char* name) = 0;
    // The detector's own properties first, then the extractor's.
    virtual UpnpNameValuePair* GetProperty(uint32_t index) = 0;
    virtual uint32_t GetPropertyCount() = 0;
    // Keeps a reference to the extractor; false for NULL.
    virtual bool SetMetaDataExtractor(IMetaDataExtractor* extractor) = 0;
    // A detector is reused for file after file, and each detection replaces its results.
    // A caller that reads results while the detector may be used again takes this copy
    // of the last detection: an object of its own (one reference for the caller) that
    // answers the reading operations above; its Detect always returns false. NULL when
    // memory runs out.
    virtual IMediaDetector* CopyDetection() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
