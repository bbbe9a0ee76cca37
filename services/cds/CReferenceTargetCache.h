#pragma once
// The objects that references link to, kept for the Browse and Search answers that
// list them: a page of linked children would otherwise read every target once more per
// request. Each entry carries the SystemUpdateID value (the store raises it with every
// change) and the count of change notices of the request that read it, and is found
// only by a request that saw the same two. Every connection thread looks here for
// each linked child, so the slots are spread over several leaf locks, which lookups
// share (the same page asked for on many connections finds the same slots); lookups
// hand out a reference of the caller's own.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "IUpnpContentDirectoryItem.h"
#include "core/base/CQVStdAllocator.h"

class CReferenceTargetCache {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

    // What a request saw of the store before it read it.
    struct Stamp {
        const char* generation;  // the SystemUpdateID; NULL or "": nothing is kept
        uint64_t notices;
    };

    explicit CReferenceTargetCache(const HostMemory& memory);
    ~CReferenceTargetCache();
    CReferenceTargetCache(const CReferenceTargetCache&) = delete;
    CReferenceTargetCache& operator=(const CReferenceTargetCache&) = delete;

    // The stamp of a request that read the SystemUpdateID generation just now.
    Stamp StampFor(const char* generation) const { return Stamp{generation, m_notices.load()}; }
    // The object of that id kept under stamp, with a reference for the caller; NULL when
    // none is.
    IUpnpContentDirectoryItem* Find(const Stamp& stamp, const char* id);
    // Keeps item (its own reference) as the object of id under stamp.
    void Keep(const Stamp& stamp, const char* id, IUpnpContentDirectoryItem* item);
    // A change notice: nothing kept before it is found again.
    void Flush() { ++m_notices; }

private:
    static constexpr uint32_t kGenerationSize = 32;
    struct Slot {
        char* id;
        IUpnpContentDirectoryItem* item;
        uint64_t notices;
        char generation[kGenerationSize];
    };
    static bool Usable(const Stamp& stamp);
    static uint32_t SlotOf(const char* id);
    std::shared_mutex& LockOf(uint32_t slot) { return m_locks[slot % kLocks]; }

    // Pages of children and the targets they link to fit, for several clients at once.
    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kLocks = 64;

    HostMemory m_memory;
    std::atomic<uint64_t> m_notices{0};
    std::shared_mutex m_locks[kLocks];
    Slot m_slots[kSlots] = {};
};
