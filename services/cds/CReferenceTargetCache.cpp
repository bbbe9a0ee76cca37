#include "services/cds/CReferenceTargetCache.h"

#include <cstring>

using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

CReferenceTargetCache::CReferenceTargetCache(const HostMemory& memory) : m_memory(memory) { OsMutexInit(&m_lock); }

CReferenceTargetCache::~CReferenceTargetCache() {
    Clear();
    OsMutexDestroy(&m_lock);
}

uint32_t CReferenceTargetCache::SlotOf(const char* id) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = id; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return hash % kSlots;
}

void CReferenceTargetCache::Clear() {
    for (Slot& slot : m_slots) {
        if (slot.id) m_memory.free(slot.id);
        if (slot.item) slot.item->Release();
        slot = Slot{};
    }
}

bool CReferenceTargetCache::Settle(const char* generation) {
    if (!generation || !generation[0] || std::strlen(generation) >= kGenerationSize) return false;
    if (std::strcmp(generation, m_generation) == 0) return true;
    Clear();
    std::memcpy(m_generation, generation, std::strlen(generation) + 1);
    return true;
}

IUpnpContentDirectoryItem* CReferenceTargetCache::Find(const char* generation, const char* id) {
    if (!id) return nullptr;
    OsLockGuard guard(m_lock);
    if (!Settle(generation)) return nullptr;
    const Slot& slot = m_slots[SlotOf(id)];
    if (!slot.item || std::strcmp(slot.id, id) != 0) return nullptr;
    slot.item->AddRef();
    return slot.item;
}

void CReferenceTargetCache::Keep(const char* generation, uint64_t notices, const char* id,
                                 IUpnpContentDirectoryItem* item) {
    if (!id || !item) return;
    const size_t length = std::strlen(id);
    if (length >= UINT32_MAX) return;
    char* copy = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return;
    std::memcpy(copy, id, length + 1);
    OsLockGuard guard(m_lock);
    // Read before a change whose notice has come since: it may be what the change replaced.
    if (notices != m_notices.load() || !Settle(generation)) {
        m_memory.free(copy);
        return;
    }
    Slot& slot = m_slots[SlotOf(id)];
    if (slot.id) m_memory.free(slot.id);
    if (slot.item) slot.item->Release();
    item->AddRef();
    slot = Slot{copy, item};
}

void CReferenceTargetCache::Flush() {
    OsLockGuard guard(m_lock);
    ++m_notices;
    Clear();
}
