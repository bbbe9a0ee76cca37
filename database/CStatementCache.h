#pragma once
// The prepared statements of one connection, kept by their SQL text and reused with new
// bound values: the add path runs the same few dozen statements for every object, and
// compiling them each time cost more than running them.
#include <sqlite3.h>

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"

class CStatementCache {
public:
    explicit CStatementCache(const HostMemory& memory);
    ~CStatementCache();
    CStatementCache(const CStatementCache&) = delete;
    CStatementCache& operator=(const CStatementCache&) = delete;

    // A statement for sql on db, ready for binding. The kept one when it is free (a
    // statement already running, say in an outer loop, is never handed out twice), else
    // a new one, kept for next time while there is room. NULL with the engine's code in
    // *result when it cannot be prepared. *kept false: the caller finalizes it.
    sqlite3_stmt* Take(sqlite3* db, const char* sql, int* result, bool* kept);
    // A kept statement back: reset, its values unbound, free for the next Take.
    void Give(const char* sql, sqlite3_stmt* statement);
    // Finalizes every kept statement: before the connection closes. None may be taken.
    void Clear();

private:
    struct Entry {
        char* sql;  // the key's text, in host memory
        sqlite3_stmt* statement;
        bool inUse;
    };
    using Map = std::unordered_map<std::string_view, Entry, std::hash<std::string_view>,
                                   std::equal_to<std::string_view>,
                                   CQVStdAllocator<std::pair<const std::string_view, Entry>>>;

    // Texts are our own literals, a bounded set; a text built with values in it would be
    // a bug, and the bound keeps such a bug from growing the cache without end.
    static constexpr std::size_t kMaxStatements = 256;

    HostMemory m_memory;
    OsMutex m_lock;  // readers take statements side by side
    Map m_statements;
};
