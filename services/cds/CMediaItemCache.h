#pragma once
// The most recently served objects, so that repeated requests for the same media skip
// the database. Shared by every connection thread behind its own leaf lock; each lookup
// hands out a reference of the caller's own, so an entry pushed out while a request
// streams stays valid until that request ends.
#include <cstddef>
#include <cstdint>

#include "IUpnpContentDirectoryItem.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"

class CMediaItemCache {
public:
    static constexpr uint32_t kEntries = 32;
    // Hits before this position leave the order as it is: moving them would cost more
    // than it saves.
    static constexpr uint32_t kStillPositions = 9;

    explicit CMediaItemCache(const HostMemory& memory);
    ~CMediaItemCache();
    CMediaItemCache(const CMediaItemCache&) = delete;
    CMediaItemCache& operator=(const CMediaItemCache&) = delete;

    // The item of that whole id with a reference for the caller, or NULL.
    Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* Find(const char* id, size_t idLength);
    // Puts the item (one reference of the cache's own) in front; the last entry leaves.
    // Nothing happens when the id cannot be copied.
    void Insert(const char* id, size_t idLength, Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item);
    // Empties every entry: the database changed under them.
    void Flush();
    // The id at a position, for tests; NULL for an empty entry.
    const char* IdAt(uint32_t position);

private:
    struct Entry {
        char* id;
        Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item;
    };
    void FreeEntry(Entry* entry);

    HostMemory m_memory;
    OsMutex m_lock;
    Entry m_entries[kEntries] = {};
};
