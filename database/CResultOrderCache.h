#pragma once
// The orders of recent Browse and Search results, kept between requests. Ordering a
// container's children or a whole-store search by a property reads one value per
// object, and no index can serve an order that lies behind the node-to-object link;
// a client pages through the same result (and a control point asks for the same first
// page again and again), so the order is read once per change of the store and every
// page after it costs only its own rows. An order an index serves is kept only as far
// as the pages asked for reach, with the count of the whole.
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
    // holds the page and is valid for version, else read on db now and kept. An order
    // that the engine yields without sorting (an index serves it) is read only to the
    // page's end, and countSql (one row, one column: the number of rows of orderSql)
    // gives the total: the page then costs its own rows, not those of every match. A
    // sorted order is read whole. False when memory ran out; a statement the engine
    // refuses yields no ids.
    bool Page(sqlite3* db, const Version& version, const SqlString& orderSql, const SqlString& countSql,
              int32_t start, int32_t requested, SqlVector<int64_t>* page, uint32_t* total);

    // Forgets every kept order (the file they were read from closes).
    void Clear();

private:
    struct Entry {
        explicit Entry(const CQVStdAllocator<char>& memory) : sql(memory), ids(memory) {}
        SqlString sql;
        Version version{0, 0};
        SqlVector<int64_t> ids;  // the first ids of the order, or all of them
        uint32_t total = 0;      // the number of ids of the whole order
        uint64_t lastUse = 0;
    };

    static bool SameVersion(const Version& a, const Version& b);
    // Whether the ids an entry holds reach the end of the page.
    static bool Holds(const Entry& entry, int32_t start, int32_t requested);
    static void Slice(const Entry& entry, int32_t start, int32_t requested, SqlVector<int64_t>* page,
                      uint32_t* total);
    // The order read on db, as far as the page needs it, and whether it may be kept (read
    // to its end, or counted); false when memory ran out.
    bool Read(sqlite3* db, const SqlString& orderSql, const SqlString& countSql, int32_t start, int32_t requested,
              Entry* fresh, bool* keep);
    void Keep(Entry fresh);

    // A few results, each of at most kMaxIds ids: bounded memory whatever clients ask.
    static constexpr size_t kMaxEntries = 8;
    static constexpr size_t kMaxIds = 1000000;

    CQVStdAllocator<char> m_memory;
    OsMutex m_lock;  // readers use the cache side by side
    SqlVector<Entry> m_entries;
    uint64_t m_uses = 0;
};
