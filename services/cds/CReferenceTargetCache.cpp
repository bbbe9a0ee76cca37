/*
 * Each id hashes to a single slot, and keeping an object replaces whatever that slot held. Find
 * answers only when id, generation text and notice count all match, so outdated entries need no
 * sweep: they stay until overwritten or until the destructor releases them.
 */
#include "services/cds/CReferenceTargetCache.h"

#include <cstring>

using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

CReferenceTargetCache::CReferenceTargetCache(const HostMemory& memory) : m_memory(memory) {}

CReferenceTargetCache::~CReferenceTargetCache() {
    for (Slot& slot : m_slots) {
        if (slot.id) m_memory.free(slot.id);
        if (slot.item) slot.item->Release();
    }
}

bool CReferenceTargetCache::Usable(const Stamp& stamp) {
    // At most 31 characters, leaving room for the terminator; Keep copies the text into the slot
    // relying on this.
    return stamp.generation && stamp.generation[0] && std::strlen(stamp.generation) < kGenerationSize;
}

uint32_t CReferenceTargetCache::SlotOf(const char* id) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = id; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return hash % kSlots;
}

IUpnpContentDirectoryItem* CReferenceTargetCache::Find(const Stamp& stamp, const char* id) {
    if (!id || !Usable(stamp)) return nullptr;
    const uint32_t index = SlotOf(id);
    std::shared_lock<std::shared_mutex> guard(LockOf(index));
    const Slot& slot = m_slots[index];
    // An empty slot has a null id, so the item is tested before strcmp reads it.
    if (!slot.item || slot.notices != stamp.notices || std::strcmp(slot.generation, stamp.generation) != 0 ||
        std::strcmp(slot.id, id) != 0)
        return nullptr;
    // Taken under the shared lock, which bars Keep from replacing the slot and releasing the item
    // meanwhile.
    slot.item->AddRef();
    return slot.item;
}

void CReferenceTargetCache::Keep(const Stamp& stamp, const char* id, IUpnpContentDirectoryItem* item) {
    if (!id || !item || !Usable(stamp)) return;
    const size_t length = std::strlen(id);
    if (length >= UINT32_MAX) return;
    char* copy = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return;
    std::memcpy(copy, id, length + 1);
    // The slot's own reference, like the id copy, is obtained before locking, so the exclusive
    // section only swaps fields.
    item->AddRef();
    const uint32_t index = SlotOf(id);
    Slot old{};
    {
        std::lock_guard<std::shared_mutex> guard(LockOf(index));
        Slot& slot = m_slots[index];
        old = slot;
        slot.id = copy;
        slot.item = item;
        slot.notices = stamp.notices;
        std::memcpy(slot.generation, stamp.generation, std::strlen(stamp.generation) + 1);
    }
    // Let go outside the lock: the last reference frees the whole item.
    if (old.id) m_memory.free(old.id);
    if (old.item) old.item->Release();
}
