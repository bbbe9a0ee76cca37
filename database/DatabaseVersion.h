#pragma once
// What an opened file is (empty, current, or an older layout) and what opening makes of
// it.
#include <sqlite3.h>

#include <cstdint>

#include "core/base/UpnpResult.h"
#include "IUpnpDatabaseObserver.h"

constexpr int64_t kCurrentDBVersion = 3;
// The file could not be read (busy, damaged, no connection): it must not be touched.
constexpr int64_t kDBVersionUnknown = -2;
// What opening reports when the host refused the upgrade of an old file.
constexpr int kUpgradeRefused = 1;

// -1 for an empty file, 0..2 for old layouts, 3 for the current one, or
// kDBVersionUnknown.
int64_t GetDBVersion(sqlite3* db);

// Builds an empty file at the current version in one transaction, leaves a current file
// alone, and asks upgradeObserver before upgrading an old one (which then receives the
// progress reports). 0 on success; kUpgradeRefused when the upgrade was refused (or nobody could be
// asked); any other value is a failure.
int InitOrUpgrade(sqlite3* db, Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver* upgradeObserver);
