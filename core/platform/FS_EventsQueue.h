#pragma once
// The queue of directory-change events behind IUpnpFileSystemEvents: each event names a
// directory to rescan, and events merge so the queue never holds one directory together
// with a directory below it. The directory-change source derives from it and fills it.
#include <cstdint>
#include <deque>

#include "IUpnpFileSystemEvents.h"
#include "core/base/CNetRefCounted.h"
#include "core/platform/OsPrimitives.h"

class FS_EventsQueue : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemEvents> {
public:
    using FS_Event = Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemEvents::FS_Event;

    // An event in the host's memory that owns a copy of its path.
    class FS_EventImpl : public FS_Event, public CHostPlacement {
    public:
        // NULL for a NULL path or when memory is short.
        static FS_EventImpl* Create(const char16_t* path, UpnpGetApiFunc getApi);
        // The same from the first `units` units of path (a terminator is added).
        static FS_EventImpl* Create(const char16_t* path, uint32_t units, UpnpGetApiFunc getApi);
        ~FS_EventImpl() override;
        const char16_t* GetPath() override { return m_path; }

    private:
        FS_EventImpl(const HostMemory& memory, char16_t* path) : m_memory(memory), m_path(path) {}

        HostMemory m_memory;
        char16_t* m_path;
    };

    explicit FS_EventsQueue(UpnpGetApiFunc getApi);
    ~FS_EventsQueue() override;

    void AddWatch(const char16_t*) override {}
    void RemoveWatch(const char16_t*) override {}
    void Start() override {}
    void Stop() override {}
    FS_Event* PopEvent() override;
    void FreeEvent(FS_Event* event) override;

    // Queues the event (the queue owns it from here) unless a queued event covers it;
    // queued events that it covers are dropped. NULL: nothing.
    virtual void PushEvent(FS_Event* event);

    // The path of a equals the path of b or lies below it; one trailing '/' of either is
    // ignored, units compare exactly.
    static bool IsUnder(const char16_t* a, const char16_t* b);
    static bool IsUnder(FS_Event* a, FS_Event* b) { return IsUnder(a->GetPath(), b->GetPath()); }

protected:
    // Drops every queued event that `drop` (called with the path) selects.
    template <class Predicate>
    void PurgeEvents(Predicate drop) {
        OsLockGuard guard(m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (drop((*it)->GetPath())) {
                delete *it;
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }

    const HostMemory& Memory() const { return m_queueMemory; }

private:
    HostMemory m_queueMemory;
    std::deque<FS_Event*, CQVStdAllocator<FS_Event*>> m_queue;
    OsMutex m_queueLock;
};
