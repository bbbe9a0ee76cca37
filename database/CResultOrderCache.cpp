#include "database/CResultOrderCache.h"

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

void CResultOrderCache::Slice(const SqlVector<int64_t>& ids, int32_t start, int32_t requested,
                              SqlVector<int64_t>* page, uint32_t* total) {
    *total = static_cast<uint32_t>(ids.size());
    // The paging of LIMIT start,count: a negative start is 0, a count of 0 (or below)
    // with no bound.
    const size_t first = start > 0 ? static_cast<size_t>(start) : 0;
    if (first >= ids.size()) return;
    size_t last = ids.size();
    if (requested > 0 && static_cast<size_t>(requested) < last - first) last = first + static_cast<size_t>(requested);
    page->assign(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.begin() + static_cast<std::ptrdiff_t>(last));
}

bool CResultOrderCache::Page(sqlite3* db, const Version& version, const SqlString& orderSql, int32_t start, int32_t requested,
                             SqlVector<int64_t>* page, uint32_t* total) {
    page->clear();
    *total = 0;
    try {
        {
            OsLockGuard guard(m_lock);
            for (Entry& entry : m_entries) {
                if (!SameVersion(entry.version, version) || entry.sql != orderSql) continue;
                entry.lastUse = ++m_uses;
                Slice(entry.ids, start, requested, page, total);
                return true;
            }
        }
        // Read outside the lock: other readers go on meanwhile.
        Entry fresh(m_memory);
        fresh.version = version;
        CSqlStatement rows(db, orderSql.c_str());
        int step = rows.ok() ? SQLITE_ROW : rows.result();
        while (rows.ok() && (step = rows.Step()) == SQLITE_ROW) fresh.ids.push_back(sqlite3_column_int64(rows.get(), 0));
        if (step == SQLITE_NOMEM) return false;
        Slice(fresh.ids, start, requested, page, total);
        // A failed statement is not kept: the next request tries again.
        if (step != SQLITE_DONE || fresh.ids.size() > kMaxIds) return true;
        fresh.sql = orderSql;
        OsLockGuard guard(m_lock);
        fresh.lastUse = ++m_uses;
        if (m_entries.size() < kMaxEntries) {
            m_entries.push_back(std::move(fresh));
            return true;
        }
        Entry* oldest = &m_entries[0];
        for (Entry& entry : m_entries)
            if (entry.lastUse < oldest->lastUse) oldest = &entry;
        *oldest = std::move(fresh);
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
