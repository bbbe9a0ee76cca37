#include "database/CResultOrderCache.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "database/CSqlStatement.h"

CResultOrderCache::CResultOrderCache(const HostMemory& memory) : m_memory(memory), m_entries(m_memory) {
    OsMutexInit(&m_lock);
}

CResultOrderCache::~CResultOrderCache() { OsMutexDestroy(&m_lock); }

bool CResultOrderCache::SameVersion(const Version& a, const Version& b) {
    return a.changes == b.changes && a.outsideChanges == b.outsideChanges;
}

namespace {
// The paging of LIMIT start,count: a negative start is 0, a count of 0 (or below) with
// no bound.
size_t FirstOfPage(int32_t start) { return start > 0 ? static_cast<size_t>(start) : 0; }

size_t EndOfPage(int32_t start, int32_t requested, size_t total) {
    const size_t first = FirstOfPage(start);
    if (first >= total) return total;
    if (requested > 0 && static_cast<size_t>(requested) < total - first) return first + static_cast<size_t>(requested);
    return total;
}
}  // namespace

bool CResultOrderCache::Holds(const Entry& entry, int32_t start, int32_t requested) {
    return entry.ids.size() >= EndOfPage(start, requested, entry.total);
}

void CResultOrderCache::Slice(const Entry& entry, int32_t start, int32_t requested, SqlVector<int64_t>* page,
                              uint32_t* total) {
    *total = entry.total;
    const size_t first = FirstOfPage(start);
    const size_t last = std::min(EndOfPage(start, requested, entry.total), entry.ids.size());
    if (first >= last) return;
    page->assign(entry.ids.begin() + static_cast<std::ptrdiff_t>(first),
                 entry.ids.begin() + static_cast<std::ptrdiff_t>(last));
}

bool CResultOrderCache::Read(sqlite3* db, const SqlString& orderSql, const SqlString& countSql, int32_t start,
                             int32_t requested, Entry* fresh, bool* keep) {
    *keep = false;
    CSqlStatement rows(db, orderSql.c_str());
    if (!rows.ok()) return rows.result() != SQLITE_NOMEM;
    // The rows a page needs and one more: an order that ends there needs no count (with
    // few matches the count would read as much again). With no bound, all of them.
    const size_t wanted = requested > 0 ? FirstOfPage(start) + static_cast<size_t>(requested) + 1 : SIZE_MAX;
    bool counted = false;
    int step = SQLITE_ROW;
    while ((step = rows.Step()) == SQLITE_ROW) {
        fresh->ids.push_back(sqlite3_column_int64(rows.get(), 0));
        // Rows that come unsorted come as the engine finds them: the rest would cost as
        // much again, and the count finds their number without reading them.
        if (counted || fresh->ids.size() < wanted || countSql.empty() ||
            sqlite3_stmt_status(rows.get(), SQLITE_STMTSTATUS_SORT, 0) != 0)
            continue;
        CSqlStatement count(db, countSql.c_str());
        const int counting = count.Step();
        if (counting == SQLITE_NOMEM || (!count.ok() && count.result() == SQLITE_NOMEM)) return false;
        const int64_t all = counting == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : -1;
        // A count that fails, or that is less than the rows already read, leaves the
        // order to be read whole.
        counted = true;
        if (all < static_cast<int64_t>(fresh->ids.size()) || all > UINT32_MAX) continue;
        fresh->total = static_cast<uint32_t>(all);
        *keep = true;
        return true;
    }
    if (step == SQLITE_NOMEM) return false;
    fresh->total = static_cast<uint32_t>(std::min<size_t>(fresh->ids.size(), UINT32_MAX));
    *keep = step == SQLITE_DONE;
    return true;
}

void CResultOrderCache::Keep(Entry fresh) {
    OsLockGuard guard(m_lock);
    fresh.lastUse = ++m_uses;
    for (Entry& entry : m_entries) {
        // A longer read of the same order replaces the shorter one.
        if (entry.sql != fresh.sql) continue;
        entry = std::move(fresh);
        return;
    }
    if (m_entries.size() < kMaxEntries) {
        m_entries.push_back(std::move(fresh));
        return;
    }
    Entry* oldest = &m_entries[0];
    for (Entry& entry : m_entries)
        if (entry.lastUse < oldest->lastUse) oldest = &entry;
    *oldest = std::move(fresh);
}

bool CResultOrderCache::Page(sqlite3* db, const Version& version, const SqlString& orderSql,
                             const SqlString& countSql, int32_t start, int32_t requested, SqlVector<int64_t>* page,
                             uint32_t* total) {
    page->clear();
    *total = 0;
    try {
        {
            OsLockGuard guard(m_lock);
            for (Entry& entry : m_entries) {
                if (!SameVersion(entry.version, version) || entry.sql != orderSql || !Holds(entry, start, requested))
                    continue;
                entry.lastUse = ++m_uses;
                Slice(entry, start, requested, page, total);
                return true;
            }
        }
        // Read outside the lock: other readers go on meanwhile.
        Entry fresh(m_memory);
        fresh.version = version;
        bool keep = false;
        if (!Read(db, orderSql, countSql, start, requested, &fresh, &keep)) return false;
        Slice(fresh, start, requested, page, total);
        // A failed statement is not kept: the next request tries again.
        if (!keep || fresh.ids.size() > kMaxIds) return true;
        fresh.sql = orderSql;
        Keep(std::move(fresh));
        return true;
    } catch (const std::bad_alloc&) {
        page->clear();
        return false;
    }
}

void CResultOrderCache::Clear() {
    OsLockGuard guard(m_lock);
    m_entries.clear();
}
