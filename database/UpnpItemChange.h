#pragma once
// What happened to the item an IUpnpDatabaseObserver is told about in OnItemChanged.
// The values are the contract with hosts and cannot change.
#include <cstdint>

enum UpnpItemChange : int32_t {
    UPNP_ITEM_UPDATED = 0,   // after a committed update
    UPNP_ITEM_DELETING = 1,  // before it is deleted (also when the deletion then fails)
    UPNP_ITEM_ADDED = 2,     // after a committed add
};
