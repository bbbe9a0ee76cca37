#include "database/DatabaseVersion.h"

#include <cstdlib>

#include "database/CTransaction.h"
#include "database/DatabaseSchema.h"
#include "database/DefaultTree.h"
#include "database/SqlExecution.h"

namespace {
int CreateFreshFile(sqlite3* db) {
    // Not allowed inside a transaction; holds for this connection only.
    ExecSql(db, "PRAGMA synchronous = OFF");
    CTransaction transaction(db);
    if (!transaction.IsActive()) return -1;
    int result = CreateDatabase(db);
    if (!SqlSucceeded(result)) return result;
    result = SetDBVersion(db, kCurrentDBVersion);
    if (!SqlSucceeded(result)) return result;
    return transaction.Commit() ? SQLITE_OK : -1;
}
}  // namespace

int64_t GetDBVersion(sqlite3* db) {
    if (!db) return -1;
    int64_t objects = 0;
    if (QueryInt64(db, "select count(*) from sqlite_master", &objects) != 0 || objects <= 0)
        return -1;
    char* stored = QueryTextDup(db, "select var_value from variables where var_name = 'DBVersion'");
    long long version = stored ? std::strtoll(stored, nullptr, 10) : 0;
    sqlite3_free(stored);
    if (version > 0) return version;
    int64_t tables = 0;
    QueryInt64(db,
               "select count(*) from sqlite_master where [type] = 'table' and [name] = 'dlna_element_attrib'",
               &tables);
    return tables > 0 ? 1 : 0;
}

int InitOrUpgrade(sqlite3* db, Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver* upgradeObserver) {
    int64_t version = GetDBVersion(db);
    if (version < 0) return CreateFreshFile(db);
    if (version >= kCurrentDBVersion) return SQLITE_OK;
    // An old layout: nothing changes without the host's consent.
    if (!upgradeObserver || !upgradeObserver->OnUpgrade(-1)) return 1;
    // Upgrading the older layouts in place is not available in this build.
    return -1;
}
