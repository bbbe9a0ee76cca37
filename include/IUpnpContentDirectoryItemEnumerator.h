#pragma once
// The items a query returns, in order.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpContentDirectoryItem.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpContentDirectoryItemEnumerator : public INetRefCounted {
public:
    // The first item with a reference for the caller, or NULL when empty.
    virtual IUpnpContentDirectoryItem* First() = 0;
    // The item after the last one returned, with a reference, or NULL at the end.
    virtual IUpnpContentDirectoryItem* Next() = 0;
    virtual uint32_t GetCount() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
