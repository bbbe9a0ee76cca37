#pragma once
// One protocol record of a ConnectionManager: a transport protocol, its network and the
// content formats offered or accepted over it.
#include <cstdint>

#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

struct UpnpProtocolInfo {
    char* protocol;  // the first protocolInfo field ("http-get"); required
    char* network;   // the second field; NULL is written as "*"
    // One pair per format: name the MIME type (third field), value the DLNA additional
    // information for it.
    UpnpNameValuePair* formats;
    uint32_t formatCount;
    char* additionalInfo;  // the fourth field of every format in GetProtocolInfo; NULL: "*"
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
