#pragma once
// The host's logger: one call per message. Objects keep a reference to it and hand back
// the context word they were given with it on every call.
#include <cstdint>

#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpLogger : public INetRefCounted {
public:
    // level: 2 error, 3 warning, 4 start/stop and subscription changes, 5 requests and
    // responses, 6 connections. data (may be NULL) is a block of dataLength bytes that
    // belongs to the message, such as a request's header block.
    virtual void Log(void* context, int32_t level, const void* data, uint32_t dataLength,
                     const char* format, ...) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
