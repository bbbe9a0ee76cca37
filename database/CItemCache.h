#pragma once
// Items read recently, by node id, kept until the store changes. A Browse of linked
// children reads each child and then, for its reference, the object it links to; a
// control point asks for the same page again and again. Items are immutable and their
// count is atomic, so one kept item may be handed to several requests at once.
#include <cstdint>

#include "IUpnpContentDirectoryItem.h"
#include "core/platform/OsPrimitives.h"
#include "database/CResultOrderCache.h"

class CItemCache {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using Version = CResultOrderCache::Version;

    CItemCache();
    ~CItemCache();
    CItemCache(const CItemCache&) = delete;
    CItemCache& operator=(const CItemCache&) = delete;

    // The item of node read at version, with a reference for the caller; NULL when none
    // is kept for that version.
    IUpnpContentDirectoryItem* Find(const Version& version, int64_t node);
    // Keeps item (it takes its own reference) as the item of node at version; items of
    // other versions are let go.
    void Keep(const Version& version, int64_t node, IUpnpContentDirectoryItem* item);
    void Clear();

private:
    struct Slot {
        int64_t node;
        IUpnpContentDirectoryItem* item;
    };
    // Let go of every item unless they belong to version (under the lock).
    void Settle(const Version& version);

    // A node has one slot: a page of children and the objects they link to fit.
    static constexpr uint32_t kSlots = 1024;

    OsMutex m_lock;
    Version m_version{0, 0};
    Slot m_slots[kSlots] = {};
};
