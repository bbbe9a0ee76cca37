#pragma once
// An object id of the content database as text: the node id a client sees ("0" is the
// root, "-1" its parent).
#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpDatabaseObjectID : public INetRefCounted {
public:
    // Valid while the object lives.
    virtual const char* GetString() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
