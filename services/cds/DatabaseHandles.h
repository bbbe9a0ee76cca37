#pragma once
// Owned references to what the database hands out: released once, on every path out
// of the scope.
#include <memory>

#include "IUpnpContentDirectoryItem.h"
#include "IUpnpContentDirectoryItemEnumerator.h"
#include "IUpnpDatabaseObjectID.h"

struct ReferenceRelease {
    template <class Object>
    void operator()(Object* object) const {
        object->Release();
    }
};
using HeldEnumerator =
    std::unique_ptr<Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator, ReferenceRelease>;
using HeldItem = std::unique_ptr<Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem, ReferenceRelease>;
using HeldId = std::unique_ptr<Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID, ReferenceRelease>;
