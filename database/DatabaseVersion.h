#pragma once
// What an opened file is (empty, current, or an older layout) and what opening makes of
// it.
#include <sqlite3.h>

#include <cstdint>

#include "IUpnpDatabaseObserver.h"

constexpr int64_t kCurrentDBVersion = 3;

// -1 for an empty file (or no connection), 0..2 for old layouts, 3 for the current one.
int64_t GetDBVersion(sqlite3* db);

// Builds an empty file at the current version in one transaction, leaves a current file
// alone, and asks upgradeObserver before touching an old one. 0 on success; 1 when the
// upgrade was refused (or nobody could be asked); any other value is a failure.
int InitOrUpgrade(sqlite3* db, Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver* upgradeObserver);
