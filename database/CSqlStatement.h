#pragma once
#include <sqlite3.h>

// Owns one prepared statement for a scope; ok() is false when it could not be prepared.
class CSqlStatement {
public:
    CSqlStatement(sqlite3* db, const char* sql);
    ~CSqlStatement() { sqlite3_finalize(m_statement); }
    CSqlStatement(const CSqlStatement&) = delete;
    CSqlStatement& operator=(const CSqlStatement&) = delete;
    bool ok() const { return m_statement != nullptr; }
    int result() const { return m_result; }
    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_ROW, SQLITE_DONE or an error; an unprepared statement gives its error.
    int Step();

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_result;
};
