/*
 * A direct-mapped cache: a node's slot is its number modulo kSlots, so nodes 5 and 1029 push each
 * other out. Find and Keep work under m_lock and first let Settle empty the slots if the version
 * changed.
 */
#include "database/CItemCache.h"

CItemCache::CItemCache() { OsMutexInit(&m_lock); }

CItemCache::~CItemCache() {
    Clear();
    OsMutexDestroy(&m_lock);
}

void CItemCache::Settle(const Version& version) {
    if (m_version.changes == version.changes && m_version.outsideChanges == version.outsideChanges) return;
    for (Slot& slot : m_slots) {
        if (slot.item) slot.item->Release();
        slot = Slot{0, nullptr};
    }
    m_version = version;
}

CItemCache::IUpnpContentDirectoryItem* CItemCache::Find(const Version& version, int64_t node) {
    OsLockGuard guard(m_lock);
    Settle(version);
    Slot& slot = m_slots[static_cast<uint64_t>(node) % kSlots];
    if (!slot.item || slot.node != node) return nullptr;
    // Taken under the lock; otherwise another thread's Keep could release the item before the
    // caller holds it.
    slot.item->AddRef();
    return slot.item;
}

void CItemCache::Keep(const Version& version, int64_t node, IUpnpContentDirectoryItem* item) {
    if (!item) return;
    OsLockGuard guard(m_lock);
    Settle(version);
    Slot& slot = m_slots[static_cast<uint64_t>(node) % kSlots];
    // AddRef comes first, so keeping the item already in the slot cannot drop its last reference.
    item->AddRef();
    if (slot.item) slot.item->Release();
    slot = Slot{node, item};
}

void CItemCache::Clear() {
    OsLockGuard guard(m_lock);
    for (Slot& slot : m_slots) {
        if (slot.item) slot.item->Release();
        slot = Slot{0, nullptr};
    }
}
