/*
 * Holds up to 32 items in an array ordered by recent use, under one mutex. Find scans from the
 * front and takes the caller's reference before the lock is dropped. Insert shifts the entries
 * back one place and lets the last one go.
 */
#include "services/cds/CMediaItemCache.h"

#include <cstring>

using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

CMediaItemCache::CMediaItemCache(const HostMemory& memory) : m_memory(memory) { OsMutexInit(&m_lock); }

CMediaItemCache::~CMediaItemCache() {
    Flush();
    OsMutexDestroy(&m_lock);
}

void CMediaItemCache::FreeEntry(Entry* entry) {
    if (entry->id) m_memory.free(entry->id);
    if (entry->item) entry->item->Release();
    *entry = Entry{};
}

IUpnpContentDirectoryItem* CMediaItemCache::Find(const char* id, size_t idLength) {
    OsLockGuard guard(m_lock);
    // The first entry without an id ends the scan: inserts fill from the front and Flush empties
    // everything, so no gaps arise.
    for (uint32_t i = 0; i < kEntries && m_entries[i].id; ++i) {
        const Entry entry = m_entries[i];
        // Whole ids: "12" never matches an entry "123".
        if (!entry.item || std::strlen(entry.id) != idLength || std::memcmp(entry.id, id, idLength) != 0) continue;
        entry.item->AddRef();
        // A hit at position 12 shifts entries 0 to 11 back and goes first; one at position 8 stays
        // put.
        if (i >= kStillPositions) {
            std::memmove(&m_entries[1], &m_entries[0], i * sizeof(Entry));
            m_entries[0] = entry;
        }
        return entry.item;
    }
    return nullptr;
}

void CMediaItemCache::Insert(const char* id, size_t idLength, IUpnpContentDirectoryItem* item) {
    if (!item) return;
    char* copy = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(idLength + 1)));
    if (!copy) return;
    std::memcpy(copy, id, idLength);
    copy[idLength] = '\0';
    item->AddRef();
    OsLockGuard guard(m_lock);
    // Must precede the shift, which overwrites this entry's pointers.
    FreeEntry(&m_entries[kEntries - 1]);
    std::memmove(&m_entries[1], &m_entries[0], (kEntries - 1) * sizeof(Entry));
    m_entries[0] = Entry{copy, item};
}

void CMediaItemCache::Flush() {
    OsLockGuard guard(m_lock);
    for (Entry& entry : m_entries) FreeEntry(&entry);
}

const char* CMediaItemCache::IdAt(uint32_t position) {
    OsLockGuard guard(m_lock);
    return position < kEntries ? m_entries[position].id : nullptr;
}
