/*
 * Begins, commits and rolls back through ExecSql; after a failed commit m_active stays set, so the
 * destructor still rolls the transaction back.
 */
#include "database/CTransaction.h"

#include "database/SqlExecution.h"

CTransaction::CTransaction(sqlite3* db, bool immediate)
    : m_db(db), m_active(db && ExecSql(db, immediate ? "begin immediate transaction" : "begin transaction") == SQLITE_OK) {}

CTransaction::~CTransaction() {
    if (m_active) ExecSql(m_db, "rollback transaction");
}

bool CTransaction::Commit() {
    if (!m_active || ExecSql(m_db, "commit transaction") != SQLITE_OK) return false;
    m_active = false;
    return true;
}
