/*
 * Runs one SQL statement for the length of a scope, over a statement that is either its own or
 * borrowed from the connection's cache. The constructor settles which: m_cache is set only when
 * the cache kept the statement, and the destructor then gives it back instead of finalizing it.
 */
#include "database/CSqlStatement.h"

#include "database/CStatementCache.h"

CSqlStatement::CSqlStatement(sqlite3* db, const char* sql) { Prepare(db, sql); }

void CSqlStatement::Prepare(sqlite3* db, const char* sql) {
    m_result = (db && sql) ? sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) : SQLITE_MISUSE;
    if (m_result != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

CSqlStatement::CSqlStatement(const SqlConnection& db, const char* sql) {
    if (!db.statements) {
        Prepare(db.db, sql);
        return;
    }
    bool kept = false;
    // A statement that is not kept, as when the same text is already running in an outer loop,
    // leaves m_cache null and is finalized here.
    m_statement = db.statements->Take(db.db, sql, &m_result, &kept);
    if (kept) {
        m_cache = db.statements;
        // Only the pointer is stored, so the text must outlive this object: Give looks the entry
        // up by it.
        m_sql = sql;
    }
}

CSqlStatement::~CSqlStatement() {
    if (m_cache) m_cache->Give(m_sql, m_statement);
    else sqlite3_finalize(m_statement);
}

int CSqlStatement::Step() { return m_statement ? sqlite3_step(m_statement) : m_result; }

bool CSqlStatement::BindValue(int index, int value) { return sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK; }

bool CSqlStatement::BindValue(int index, long value) {
    return sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

bool CSqlStatement::BindValue(int index, long long value) {
    return sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

bool CSqlStatement::BindValue(int index, const char* value) {
    if (!value) return sqlite3_bind_null(m_statement, index) == SQLITE_OK;
    // SQLITE_TRANSIENT has the engine copy the text, so the caller's buffer may go before Step.
    return sqlite3_bind_text(m_statement, index, value, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool CSqlStatement::BindValue(int index, std::nullptr_t) { return sqlite3_bind_null(m_statement, index) == SQLITE_OK; }
