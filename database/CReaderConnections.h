#pragma once
// Connections of their own for the reading operations. One engine connection runs one
// statement at a time, so Browse and Search requests on many HTTP connections would
// queue on it; with the write-ahead log, connections that only read run side by side
// and see every commit of the writing connection. Each query leases one for its whole
// run (one read transaction, one snapshot), or shares the writing connection when all
// are leased or none can be opened.
#include <sqlite3.h>

#include <atomic>

#include "core/base/CHostPlacement.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"
#include "database/CStatementCache.h"

class CReaderConnections {
public:
    struct Lease {
        sqlite3* db = nullptr;
        CStatementCache* statements = nullptr;
        // The engine's data version the connection reported last time (moves when
        // another connection commits).
        std::atomic<int>* seenVersion = nullptr;
        bool own = false;  // false: the shared writing connection
    };

    // prepare readies a new connection (its temporary views); non-zero refuses it.
    CReaderConnections(const HostMemory& memory, int (*prepare)(sqlite3*));
    ~CReaderConnections();
    CReaderConnections(const CReaderConnections&) = delete;
    CReaderConnections& operator=(const CReaderConnections&) = delete;

    // The file readers open from now on (copied); NULL: none.
    void SetPath(const char* utf8Path);
    // A free reader, opened on first need, or the shared connection given.
    Lease Take(sqlite3* shared, CStatementCache* sharedStatements, std::atomic<int>* sharedSeen);
    void Give(const Lease& lease);
    // Closes every reader; none may be leased.
    void Close();

private:
    struct Reader : CHostPlacement {
        explicit Reader(const HostMemory& memory) : statements(memory) {}
        sqlite3* db = nullptr;
        CStatementCache statements;
        std::atomic<int> seen{0};
        bool leased = false;
    };
    Reader* Open();

    // Enough for the requests a home network sends at once; beyond it they share.
    static constexpr int kMaxReaders = 4;
    // A reader that busy cannot wait longer than a writer would.
    static constexpr int kBusyTimeoutMs = 5000;

    HostMemory m_memory;
    int (*m_prepare)(sqlite3*);
    OsMutex m_lock;
    char* m_path = nullptr;
    Reader* m_readers[kMaxReaders] = {};
};
