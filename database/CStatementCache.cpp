/*
 * Lends out prepared statements by SQL text, so that a repeated text is compiled once. Take marks
 * an entry as in use and Give frees it again, while Clear finalizes them all. The lock covers the
 * map and the inUse flags, not the running of a statement.
 */
#include "database/CStatementCache.h"

#include <cstring>
#include <new>

CStatementCache::CStatementCache(const HostMemory& memory)
    : m_memory(memory), m_statements(0, std::hash<std::string_view>(), std::equal_to<std::string_view>(),
                                     Map::allocator_type(memory)) {
    OsMutexInit(&m_lock);
}

CStatementCache::~CStatementCache() {
    Clear();
    OsMutexDestroy(&m_lock);
}

sqlite3_stmt* CStatementCache::Take(sqlite3* db, const char* sql, int* result, bool* kept) {
    *kept = false;
    sqlite3_stmt* statement = nullptr;
    if (!db || !sql) {
        *result = SQLITE_MISUSE;
        return nullptr;
    }
    OsLockGuard guard(m_lock);
    const std::string_view key(sql);
    auto found = m_statements.find(key);
    if (found != m_statements.end() && !found->second.inUse) {
        found->second.inUse = true;
        *kept = true;
        *result = SQLITE_OK;
        return found->second.statement;
    }
    *result = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (*result != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    // A found entry here is one in use, so this second copy goes to the caller, who finalizes it.
    if (found != m_statements.end() || m_statements.size() >= kMaxStatements) return statement;
    char* text = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(key.size() + 1)));
    if (!text) return statement;
    std::memcpy(text, sql, key.size() + 1);
    try {
        // The key views the copied text, not the caller's, so the copy must live as long as the
        // entry.
        m_statements.emplace(std::string_view(text, key.size()), Entry{text, statement, true});
        *kept = true;
    } catch (const std::bad_alloc&) {
        // The host's memory is exhausted: this statement simply is not kept.
        m_memory.free(text);
    }
    return statement;
}

void CStatementCache::Give(const char* sql, sqlite3_stmt* statement) {
    // Reset first: a stepped statement left alone would hold its read transaction open.
    sqlite3_reset(statement);
    // This needs no lock: the entry is still marked in use, so no Take can hand it out yet.
    sqlite3_clear_bindings(statement);
    OsLockGuard guard(m_lock);
    auto found = m_statements.find(std::string_view(sql));
    if (found != m_statements.end() && found->second.statement == statement) found->second.inUse = false;
}

void CStatementCache::Clear() {
    OsLockGuard guard(m_lock);
    for (auto& entry : m_statements) {
        sqlite3_finalize(entry.second.statement);
        // The key now views freed memory; the lock is held until the map is emptied.
        m_memory.free(entry.second.sql);
    }
    m_statements.clear();
}
