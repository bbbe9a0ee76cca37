#pragma once
// A tag reader chained to a format detector: its properties (titles, artists, dates)
// take precedence over the detector's own.
#include <cstdint>

#include "INetRefCounted.h"
#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
class INetStream;

namespace UpnpStack {

class IMetaDataExtractor : public INetRefCounted {
public:
    // Reads the tags of the file at the stream's current position; each call starts
    // with an empty property list.
    virtual bool Extract(INetStream* stream) = 0;
    virtual const char* GetMimeType() = 0;
    // Matches names ignoring case over the length of the shorter of the two names.
    virtual const char* GetPropertyValue(const char* name) = 0;
    virtual UpnpNameValuePair* GetProperty(uint32_t index) = 0;
    virtual uint32_t GetPropertyCount() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
