#pragma once
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {

// Base of every reference-counted interface of the stack. The object that
// Release brings to 0 destroys itself and returns its memory to the host.
class INetRefCounted {
public:
    virtual ~INetRefCounted() {}
    virtual int32_t AddRef() = 0;   // the new count
    virtual int32_t Release() = 0;  // the new count; 0 once destroyed
};

}  // namespace Nevrasca
}  // namespace Quorvan
