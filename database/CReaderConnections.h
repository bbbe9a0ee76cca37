#pragma once
// Connections of their own for the reading operations. One engine connection runs one
// statement at a time, so Browse and Search requests on many HTTP connections would
// queue on it; with the write-ahead log, connections that only read run side by side
// and see every commit of the writing connection. Each query leases one for its whole
// run (one read transaction, one snapshot). There is one reader per processor: when all
// are leased a query waits for the first to come back, as a queue on the writing
// connection's lock would be both longer and unfair. The writing connection is shared
// only when no reader can be opened, or by a query that runs inside another's lease.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/base/CHostPlacement.h"
#include "core/base/CQVStdAllocator.h"
#include "database/CStatementCache.h"

class CReaderConnections {
public:
    struct Lease {
        sqlite3* db = nullptr;
        CStatementCache* statements = nullptr;
        // The engine's data version the connection reported last time (moves when
        // another connection commits); 0 on the first reader until its first query.
        std::atomic<int>* seenVersion = nullptr;
        bool own = false;  // false: the shared writing connection
    };

    // At most this many readers, whatever the processor count.
    static constexpr int kMaxReaders = 16;

    // prepare readies a new connection (its temporary views); non-zero refuses it.
    // readers: how many to keep (0: one per processor, at least 4); at most kMaxReaders.
    CReaderConnections(const HostMemory& memory, int (*prepare)(sqlite3*), int readers = 0);
    ~CReaderConnections();
    CReaderConnections(const CReaderConnections&) = delete;
    CReaderConnections& operator=(const CReaderConnections&) = delete;

    // The file readers open from now on (copied); NULL: none.
    void SetPath(const char* utf8Path);
    // A free reader, or the first one given back when all are leased; the shared
    // connection given when there are none or this thread holds a lease already.
    Lease Take(sqlite3* shared, CStatementCache* sharedStatements, std::atomic<int>* sharedSeen);
    // On the thread that took the lease.
    void Give(const Lease& lease);
    // Closes every reader; none may be leased.
    void Close();
    int Capacity() const { return m_capacity; }

private:
    struct Reader : CHostPlacement {
        explicit Reader(const HostMemory& memory) : statements(memory) {}
        sqlite3* db = nullptr;
        CStatementCache statements;
        std::atomic<int> seen{0};
        bool leased = false;
    };
    Reader* Open();
    // Opens the readers not open yet; false when not one is open.
    bool OpenAll();

    // A reader that busy cannot wait longer than a writer would.
    static constexpr int kBusyTimeoutMs = 5000;

    HostMemory m_memory;
    int (*m_prepare)(sqlite3*);
    const int m_capacity;
    std::mutex m_lock;
    std::condition_variable m_given;  // a reader came back
    char* m_path = nullptr;
    bool m_opened = false;  // every reader that would open has been opened
    Reader* m_readers[kMaxReaders] = {};
};
