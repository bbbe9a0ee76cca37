#pragma once
// Told about changes of the content database. Not reference counted and never deleted
// through this interface: an observer removes itself before it goes away.
#include <cstdint>

#include "IUpnpContentDirectoryItem.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpDatabaseObserver {
public:
    // The new SystemUpdateID as decimal text, after a committed change.
    virtual void OnSystemUpdateId(const char* value) = 0;
    // change: 2 added, 0 updated, 1 about to be deleted. The item is valid during the
    // call only; AddRef it to keep it.
    virtual void OnItemChanged(IUpnpContentDirectoryItem* item, int32_t change) = 0;
    // progress -1 asks consent to upgrade an old file (the answer counts only then);
    // 0 to 100 report the upgrade's progress.
    virtual bool OnUpgrade(int32_t progress) = 0;

protected:
    ~IUpnpDatabaseObserver() = default;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
