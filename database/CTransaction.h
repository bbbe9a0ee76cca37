#pragma once
// One transaction on a connection: begun on construction, rolled back on destruction
// unless committed.
#include <sqlite3.h>

class CTransaction {
public:
    // immediate: the write lock is taken at the start (waiting within the busy timeout),
    // for a transaction that reads before it writes: a deferred one could not wait for
    // another writer once it has read.
    explicit CTransaction(sqlite3* db, bool immediate = false);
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
