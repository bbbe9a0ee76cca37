#pragma once
// The objects that references link to, kept for the Browse and Search answers that
// list them: a page of linked children would otherwise read every target once more per
// request. What is kept belongs to one SystemUpdateID value (the store raises it with
// every change) and to one count of change notices; any other empties it first.
// Shared by every connection thread behind its own leaf lock; lookups hand out a
// reference of the caller's own.
#include <atomic>
#include <cstdint>

#include "IUpnpContentDirectoryItem.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"

class CReferenceTargetCache {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

    explicit CReferenceTargetCache(const HostMemory& memory);
    ~CReferenceTargetCache();
    CReferenceTargetCache(const CReferenceTargetCache&) = delete;
    CReferenceTargetCache& operator=(const CReferenceTargetCache&) = delete;

    // The change notices counted so far: a request reads it before the store, and what
    // it read is kept only when no notice came meanwhile.
    uint64_t Notices() const { return m_notices.load(); }
    // The object of that id kept under generation, with a reference for the caller;
    // NULL when none is.
    IUpnpContentDirectoryItem* Find(const char* generation, const char* id);
    // Keeps item (its own reference) as the object of id, unless a notice has come since
    // notices was read; nothing is kept for an empty generation or a long id.
    void Keep(const char* generation, uint64_t notices, const char* id, IUpnpContentDirectoryItem* item);
    // The store changed: everything kept goes.
    void Flush();

private:
    struct Slot {
        char* id;
        IUpnpContentDirectoryItem* item;
    };
    // Under the lock: empties every slot unless they belong to generation.
    bool Settle(const char* generation);
    void Clear();
    static uint32_t SlotOf(const char* id);

    // Pages of children and the targets they link to fit, for several clients at once.
    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kGenerationSize = 32;

    HostMemory m_memory;
    OsMutex m_lock;
    std::atomic<uint64_t> m_notices{0};
    char m_generation[kGenerationSize] = {};
    Slot m_slots[kSlots] = {};
};
