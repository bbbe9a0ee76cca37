/*
 * Decides what an opened database needs: a fresh build, an upgrade or nothing. The version comes
 * from the stored number if there is one, otherwise from which tables exist, and a probe that
 * fails yields "unknown" so that nothing is touched. Upgrades run in ascending order and stop at
 * the first failure.
 */
#include "database/DatabaseVersion.h"

#include "core/base/UpnpResult.h"
#include "database/CTransaction.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseUpgrade.h"
#include "database/DefaultTree.h"
#include "database/SqlExecution.h"

namespace {
int CreateFreshFile(sqlite3* db) {
    // Not allowed inside a transaction; holds for this connection only.
    ExecSql(db, "PRAGMA synchronous = OFF");
    CTransaction transaction(db);
    if (!transaction.IsActive()) return UPNP_FAILED;
    int result = CreateDatabase(db);
    if (!SqlSucceeded(result)) return result;
    // Stored before the commit, so a file cannot be left with tables but no version.
    result = SetDBVersion(db, kCurrentDBVersion);
    if (!SqlSucceeded(result)) return result;
    return transaction.Commit() ? SQLITE_OK : UPNP_FAILED;
}
}  // namespace

int64_t GetDBVersion(sqlite3* db) {
    if (!db) return kDBVersionUnknown;
    // Only a count that succeeded says the file is empty: a busy or failing probe must
    // never get a populated file rebuilt.
    int64_t objects = 0;
    if (QueryInt64(db, "select count(*) from sqlite_master", &objects) != 0) return kDBVersionUnknown;
    if (objects <= 0) return -1;
    int64_t tables = 0;
    if (QueryInt64(db, "select count(*) from sqlite_master where [type] = 'table' and [name] = 'variables'",
                   &tables) != 0)
        return kDBVersionUnknown;
    if (tables > 0) {
        CSqlStatement stored(db, "select var_value from variables where var_name = 'DBVersion'");
        int step = stored.Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE) return kDBVersionUnknown;
        // A missing row, a zero or text that is not a number all give 0 and fall through to the
        // table probe.
        long long version = step == SQLITE_ROW ? sqlite3_column_int64(stored.get(), 0) : 0;
        if (version > 0) return version;
    }
    if (QueryInt64(db, "select count(*) from sqlite_master where [type] = 'table' and [name] = 'dlna_element_attrib'",
                   &tables) != 0)
        return kDBVersionUnknown;
    return tables > 0 ? 1 : 0;
}

int InitOrUpgrade(sqlite3* db, Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver* upgradeObserver) {
    int64_t version = GetDBVersion(db);
    // Must come before the negative test, which would otherwise be free to treat an unknown state
    // as an empty file.
    if (version == kDBVersionUnknown) return UPNP_FAILED;
    if (version < 0) return CreateFreshFile(db);
    if (version >= kCurrentDBVersion) return SQLITE_OK;
    // An old layout: nothing changes without the host's consent.
    if (!upgradeObserver || !upgradeObserver->OnUpgrade(-1)) return kUpgradeRefused;
    int result = SQLITE_OK;
    if (version < 1) result = UpgradeToVersion1(db, upgradeObserver);
    if (SqlSucceeded(result) && version < 2) result = UpgradeToVersion2(db, upgradeObserver);
    // Needs no version test, because files at the current version have already returned. A version
    // 0 file passes through all three steps.
    if (SqlSucceeded(result)) result = UpgradeToVersion3(db, upgradeObserver);
    return SqlSucceeded(result) ? SQLITE_OK : UPNP_FAILED;
}
