#pragma once
// The ConnectionManager service: the protocol records the host registers, read by the
// device's HTTP dispatcher and the ContentDirectory as well.
#include <cstdint>

#include "IUpnpService.h"
#include "UpnpProtocolInfo.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpConnectionManager : public IUpnpService {
public:
    // Keeps a deep copy. 0, -7 for NULL, -1 without protocol or memory.
    virtual int32_t AddProtocolInfo(const UpnpProtocolInfo* info) = 0;
    // The service's own copy, valid as long as the service; NULL past the end.
    virtual const UpnpProtocolInfo* GetProtocolInfo(uint32_t index) = 0;
    virtual uint32_t GetProtocolInfoCount() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
