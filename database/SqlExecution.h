#pragma once
// How the database talks to the engine. Statements of fixed text take their values as
// bound parameters and come from the connection's cache (RunStatement, QueryInt64Bound);
// texts that must stay textual (several statements in one, SQL assembled from parts) are
// built with sqlite3_mprintf (values only ever as arguments, through %q/%Q/%lld; the
// format is always a literal of ours) and run through sqlite3_exec.
#include <sqlite3.h>

#include <cstdint>

#include "core/base/UpnpResult.h"
#include "database/CSqlStatement.h"
#include "database/CSqlText.h"
#include "database/SqlConnection.h"

// SQLITE_OK and SQLITE_DONE both mean the statement did its work.
inline bool SqlSucceeded(int result) { return result == SQLITE_OK || result == SQLITE_DONE; }

// The engine's result; -1 for a NULL connection or text.
int ExecSql(sqlite3* db, const char* sql);
// ExecSql of sqlite3_mprintf(format, ...); -1 when the text cannot be built.
int ExecSqlf(sqlite3* db, const char* format, ...);

// 0 with the first column of the first row; -2 when there is no row (*out untouched);
// -1 without a connection or text, or when the statement fails.
int QueryInt64(sqlite3* db, const char* sql, int64_t* out);
int QueryInt64f(sqlite3* db, int64_t* out, const char* format, ...);

// 0 with the first column of the first row copied, NUL-terminated and cut to
// *inOutLength bytes (a NULL value leaves the buffer alone); -2 no row; -1 failure.
int QueryText(sqlite3* db, const char* sql, char* buffer, uint32_t* inOutLength);

// The first column of the first row as a new sqlite3_mprintf string (sqlite3_free it), or
// NULL for no connection, no row or a NULL value.
char* QueryTextDup(sqlite3* db, const char* sql);
char* QueryTextDupf(sqlite3* db, const char* format, ...);

// Runs one statement of fixed text with the values bound to ?1, ?2, ... to its end:
// SQLITE_OK, the engine's failure, or -1 without a connection or text.
template <typename... Values>
int RunStatement(const SqlConnection& db, const char* sql, const Values&... values) {
    if (!db.db || !sql) return UPNP_FAILED;
    CSqlStatement statement(db, sql);
    if (!statement.ok()) return statement.result();
    if (!statement.Bind(values...)) return UPNP_FAILED;
    int step = SQLITE_ROW;
    while (step == SQLITE_ROW) step = statement.Step();
    return step == SQLITE_DONE ? SQLITE_OK : step;
}

// QueryInt64 of a statement of fixed text with bound values: 0, -2 no row, -1 failure.
template <typename... Values>
int QueryInt64Bound(const SqlConnection& db, int64_t* out, const char* sql, const Values&... values) {
    if (!db.db || !sql || !out) return UPNP_FAILED;
    CSqlStatement statement(db, sql);
    if (!statement.Bind(values...)) return UPNP_FAILED;
    int step = statement.Step();
    if (step == SQLITE_DONE) return UPNP_NOT_FOUND;
    if (step != SQLITE_ROW) return UPNP_FAILED;
    *out = sqlite3_column_int64(statement.get(), 0);
    return UPNP_OK;
}
