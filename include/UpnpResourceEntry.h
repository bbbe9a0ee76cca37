#pragma once
// The host records the DIDL-Lite writer lists as further "res" elements: a transcoder's
// output formats and a resource provider's entries. The host allocates and frees them.
#include <cstdint>

#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// One output format of a transcoder. Attribute names are full ("res@protocolInfo").
struct UpnpTranscodeFormat {
    int32_t formatId;  // written into the media URL ("...?transcoder=N&format=<formatId>")
    UpnpNameValuePair* attributes;
    uint32_t attributeCount;
};

// One "res" of a resource provider: its URL, written unchanged, and its attributes.
struct UpnpResourceEntry {
    char* url;  // NULL: the entry is skipped
    UpnpNameValuePair* attributes;
    uint32_t attributeCount;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
