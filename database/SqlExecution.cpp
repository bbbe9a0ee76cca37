/*
 * Runs SQL text on a bare handle and returns the engine's result, an integer or text. The
 * formatting variants build their text with sqlite3_vmprintf and pass it to the plain function,
 * whose NULL check also catches a text that could not be built. QueryInt64 and QueryText tell an
 * empty result from a failed step.
 */
#include "database/SqlExecution.h"

#include <cstdarg>
#include <cstring>

#include "core/base/UpnpResult.h"

int ExecSql(sqlite3* db, const char* sql) {
    if (!db || !sql) return UPNP_FAILED;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int ExecSqlf(sqlite3* db, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CSqlText sql(sqlite3_vmprintf(format, args));
    va_end(args);
    return ExecSql(db, sql.get());
}

int QueryInt64(sqlite3* db, const char* sql, int64_t* out) {
    if (!db || !sql || !out) return UPNP_FAILED;
    CSqlStatement statement(db, sql);
    if (!statement.ok()) return UPNP_FAILED;
    int step = statement.Step();
    if (step == SQLITE_DONE) return UPNP_NOT_FOUND;
    if (step != SQLITE_ROW) return UPNP_FAILED;
    *out = sqlite3_column_int64(statement.get(), 0);
    // A NULL column has been read as 0, the same as a stored 0.
    return UPNP_OK;
}

int QueryInt64f(sqlite3* db, int64_t* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CSqlText sql(sqlite3_vmprintf(format, args));
    va_end(args);
    return QueryInt64(db, sql.get(), out);
}

int QueryText(sqlite3* db, const char* sql, char* buffer, uint32_t* inOutLength) {
    if (!db || !sql || !buffer || !inOutLength) return UPNP_FAILED;
    CSqlStatement statement(db, sql);
    if (!statement.ok()) return UPNP_FAILED;
    int step = statement.Step();
    if (step == SQLITE_DONE) return UPNP_NOT_FOUND;
    if (step != SQLITE_ROW) return UPNP_FAILED;
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    // Zero must leave here, since *inOutLength - 1 is unsigned and would wrap around.
    if (!text || *inOutLength == 0) return UPNP_OK;
    // Asked for after sqlite3_column_text, which may convert the value and so change its byte
    // count.
    size_t length = static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0));
    // Keeps one byte for the NUL: a size of 8 takes at most 7 bytes of text.
    if (length > *inOutLength - 1) length = *inOutLength - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return UPNP_OK;
}

char* QueryTextDup(sqlite3* db, const char* sql) {
    if (!db || !sql) return nullptr;
    CSqlStatement statement(db, sql);
    if (statement.Step() != SQLITE_ROW) return nullptr;
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    return text ? sqlite3_mprintf("%s", text) : nullptr;
}

char* QueryTextDupf(sqlite3* db, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CSqlText sql(sqlite3_vmprintf(format, args));
    va_end(args);
    return QueryTextDup(db, sql.get());
}
