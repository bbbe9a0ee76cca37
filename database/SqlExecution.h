#pragma once
// How the database talks to the engine: statements built with sqlite3_mprintf (values
// only ever as arguments, through %q/%Q/%lld; the format is always a literal of ours),
// statements without rows through sqlite3_exec, single values through prepared steps.
#include <sqlite3.h>

#include <cstdint>

#include "database/CSqlStatement.h"
#include "database/CSqlText.h"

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
