#pragma once
// A connection as its statements see it: the engine handle and, when its owner keeps
// one, the cache its statements come from. A bare handle converts to it, so code that
// holds only a handle (an upgrade, a test) runs the same statements, prepared each time.
#include <sqlite3.h>

class CStatementCache;

struct SqlConnection {
    SqlConnection(sqlite3* handle) : db(handle) {}  // NOLINT: a handle is a connection without a cache
    SqlConnection(sqlite3* handle, CStatementCache* cache) : db(handle), statements(cache) {}
    operator sqlite3*() const { return db; }

    sqlite3* db = nullptr;
    CStatementCache* statements = nullptr;
};
