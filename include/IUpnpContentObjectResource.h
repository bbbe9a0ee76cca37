#pragma once
// One resource ("res") of a content object the control point read from a DIDL-Lite
// Result: its URL, protocolInfo and the attributes that came with it. Read-only.
#include <cstdint>

#include "INetRefCounted.h"
#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpContentObjectResource : public INetRefCounted {
public:
    // The IPv6 zone of the server the Result came from (0 otherwise).
    virtual uint32_t GetScopeId() = 0;
    // The netmask (network order) of the local IPv4 interface whose subnet holds the
    // URL's host; 0 when none does.
    virtual uint32_t GetSubnetMask() = 0;
    // The URL; for an IPv6 server with a zone, the zone is written inside the brackets.
    virtual const char* GetUrl() = 0;
    virtual const char* GetProtocolInfo() = 0;  // NULL when absent
    virtual const char* GetResolution() = 0;    // NULL when absent
    virtual int64_t GetDuration() = 0;          // milliseconds; 0 when absent
    virtual int64_t GetSize() = 0;              // bytes; 0 when absent
    // Every attribute as "res@" + its name, in document order; NULL past the end.
    virtual UpnpNameValuePair* GetProperty(uint32_t index) = 0;
    // The value of the first property of exactly that name; NULL for NULL or none.
    virtual const char* FindProperty(const char* name) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
