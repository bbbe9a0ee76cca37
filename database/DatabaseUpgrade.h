#pragma once
// Upgrading the older file layouts in place, one version per transaction: version 0
// (tables files, attributes, playlists) to 1, 1 (no attribute map) to 2, and 2 (no
// nodes.ref_id) to 3. A step that fails rolls back alone; earlier steps stay committed.
#include <sqlite3.h>

#include <cstdint>

#include "IUpnpDatabaseObserver.h"

using UpgradeObserver = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver;

// Each returns 0, or the failing statement's code (-1 when no transaction can begin).
// observer (may be NULL) receives the progress reports 0..100.
int UpgradeToVersion1(sqlite3* db, UpgradeObserver* observer);
int UpgradeToVersion2(sqlite3* db, UpgradeObserver* observer);
int UpgradeToVersion3(sqlite3* db, UpgradeObserver* observer);

// Moves the container titled title under parentNode to node id wantedNode (creating it
// when missing), moving any other node that holds that id out of the way.
int UpgradeRenumberNodes(sqlite3* db, int64_t wantedNode, int64_t parentNode, const char* title);
