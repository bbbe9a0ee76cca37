#include "database/CSqlStatement.h"

CSqlStatement::CSqlStatement(sqlite3* db, const char* sql) {
    m_result = (db && sql) ? sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) : SQLITE_MISUSE;
    if (m_result != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

int CSqlStatement::Step() { return m_statement ? sqlite3_step(m_statement) : m_result; }
