#pragma once
// The orders of recent Browse and Search results, kept between requests. Ordering a
// container's children or a whole-store search by a property reads one value per
// object, and no index can serve an order that lies behind the node-to-object link;
// a client pages through the same result (and a control point asks for the same first
// page again and again), so the order is read once per change of the store and every
// page after it costs only its own rows.
#include <sqlite3.h>

#include <cstdint>

#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"
#include "database/BrowseSearchQueries.h"

class CResultOrderCache {
public:
    // What a kept order is valid for: the store's own change count and the count of
    // commits noticed that other connections or processes made.
    struct Version {
        uint64_t changes;
        uint64_t outsideChanges;
    };

    explicit CResultOrderCache(const HostMemory& memory);
    ~CResultOrderCache();
    CResultOrderCache(const CResultOrderCache&) = delete;
    CResultOrderCache& operator=(const CResultOrderCache&) = delete;

    // The ids that orderSql yields (first column of every row, in order), from start
    // on, at most requested of them (neither above 0: all; 0 with a start: all from
    // start), in *page, and how many it yields in all in *total. The kept order when it
    // is valid for version, else read on db now and kept. False when memory ran out; a
    // statement the engine refuses yields no ids.
    bool Page(sqlite3* db, const Version& version, const SqlString& orderSql, int32_t start, int32_t requested,
              SqlVector<int64_t>* page, uint32_t* total);

    // Forgets every kept order (the file they were read from closes).
    void Clear();

private:
    struct Entry {
        explicit Entry(const CQVStdAllocator<char>& memory) : sql(memory), ids(memory) {}
        SqlString sql;
        Version version{0, 0};
        SqlVector<int64_t> ids;
        uint64_t lastUse = 0;
    };

    static bool SameVersion(const Version& a, const Version& b);
    void Slice(const SqlVector<int64_t>& ids, int32_t start, int32_t requested, SqlVector<int64_t>* page,
               uint32_t* total);

    // A few results, each of at most kMaxIds ids: bounded memory whatever clients ask.
    static constexpr size_t kMaxEntries = 8;
    static constexpr size_t kMaxIds = 1000000;

    CQVStdAllocator<char> m_memory;
    OsMutex m_lock;  // readers use the cache side by side
    SqlVector<Entry> m_entries;
    uint64_t m_uses = 0;
};
