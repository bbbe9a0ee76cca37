#pragma once
#include <sqlite3.h>

#include <cstddef>

#include "database/SqlConnection.h"

// Owns one prepared statement for a scope; ok() is false when it could not be prepared.
// Made from a connection with a cache, it borrows the cached statement for the scope
// and hands it back reset; values enter only through Bind.
class CSqlStatement {
public:
    CSqlStatement(sqlite3* db, const char* sql);
    CSqlStatement(const SqlConnection& db, const char* sql);
    ~CSqlStatement();
    CSqlStatement(const CSqlStatement&) = delete;
    CSqlStatement& operator=(const CSqlStatement&) = delete;
    bool ok() const { return m_statement != nullptr; }
    int result() const { return m_result; }
    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_ROW, SQLITE_DONE or an error; an unprepared statement gives its error.
    int Step();

    // Binds the values to ?1, ?2, ... in order: integers, texts (a NULL text, like a
    // nullptr, binds SQL NULL). False when the statement is not prepared or a bind fails.
    template <typename... Values>
    bool Bind(const Values&... values) {
        if (!m_statement) return false;
        int index = 0;
        bool bound = true;
        ((bound = BindValue(++index, values) && bound), ...);
        (void)index;
        return bound;
    }

private:
    void Prepare(sqlite3* db, const char* sql);
    bool BindValue(int index, int value);
    bool BindValue(int index, long value);
    bool BindValue(int index, long long value);
    bool BindValue(int index, const char* value);
    bool BindValue(int index, std::nullptr_t);

    sqlite3_stmt* m_statement = nullptr;
    int m_result;
    const char* m_sql = nullptr;
    CStatementCache* m_cache = nullptr;  // set while the statement is borrowed from it
};
