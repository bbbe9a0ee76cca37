#pragma once
// One transaction on a connection: begun on construction, rolled back on destruction
// unless committed.
#include <sqlite3.h>

class CTransaction {
public:
    explicit CTransaction(sqlite3* db);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    bool IsActive() const { return m_active; }
    // True once committed; false when not active or the commit failed.
    bool Commit();

private:
    sqlite3* m_db;
    bool m_active;
};
