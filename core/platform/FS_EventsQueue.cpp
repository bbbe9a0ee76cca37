/*
 * Keeps a first-in, first-out queue of path events and drops those that another one covers.
 * PushEvent takes ownership of its event and compares it with the queue through IsUnder; PopEvent
 * passes ownership to the caller, who ends it with FreeEvent. Both work under the queue lock, and
 * the destructor deletes whatever is still queued.
 */
#include "core/platform/FS_EventsQueue.h"

#include <cstring>

#include "core/base/TryAppend.h"

namespace {

uint32_t Units(const char16_t* text) {
    uint32_t n = 0;
    while (text[n] && n < UINT32_MAX) ++n;
    return n;
}

// The length of a path without one trailing '/'.
uint32_t TrimmedUnits(const char16_t* path) {
    const uint32_t n = Units(path);
    return n > 0 && path[n - 1] == u'/' ? n - 1 : n;
}

}  // namespace

FS_EventsQueue::FS_EventImpl* FS_EventsQueue::FS_EventImpl::Create(const char16_t* path, UpnpGetApiFunc getApi) {
    return path ? Create(path, Units(path), getApi) : nullptr;
}

FS_EventsQueue::FS_EventImpl* FS_EventsQueue::FS_EventImpl::Create(const char16_t* path, uint32_t units,
                                                                   UpnpGetApiFunc getApi) {
    // Keeps (units + 1) * sizeof(char16_t) from wrapping around in 32 bits.
    if (!path || units >= UINT32_MAX / sizeof(char16_t)) return nullptr;
    const HostMemory memory = HostMemory::From(getApi);
    auto* copy = static_cast<char16_t*>(memory.malloc((units + 1) * sizeof(char16_t)));
    if (!copy) return nullptr;
    std::memcpy(copy, path, units * sizeof(char16_t));
    copy[units] = 0;
    FS_EventImpl* event = new (memory) FS_EventImpl(memory, copy);
    // The copy belongs to the event only once that exists; until then it must be freed here.
    if (!event) memory.free(copy);
    return event;
}

FS_EventsQueue::FS_EventImpl::~FS_EventImpl() { m_memory.free(m_path); }

FS_EventsQueue::FS_EventsQueue(UpnpGetApiFunc getApi)
    : m_queueMemory(HostMemory::From(getApi)), m_queue(CQVStdAllocator<FS_Event*>(m_queueMemory)) {
    OsMutexInit(&m_queueLock);
}

FS_EventsQueue::~FS_EventsQueue() {
    for (FS_Event* event : m_queue) delete event;
    m_queue.clear();
    OsMutexDestroy(&m_queueLock);
}

FS_EventsQueue::FS_Event* FS_EventsQueue::PopEvent() {
    OsLockGuard guard(m_queueLock);
    if (m_queue.empty()) return nullptr;
    FS_Event* event = m_queue.front();
    m_queue.pop_front();
    return event;
}

void FS_EventsQueue::FreeEvent(FS_Event* event) { delete event; }

void FS_EventsQueue::PushEvent(FS_Event* event) {
    if (!event) return;
    OsLockGuard guard(m_queueLock);
    for (FS_Event* queued : m_queue) {
        if (IsUnder(event, queued)) {
            delete event;
            return;
        }
    }
    // The new event stands for everything beneath its path, so queued events under it go first.
    // erase returns the next position, which keeps the iterator valid.
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (IsUnder(*it, event)) {
            delete *it;
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    if (!TryAppend(m_queue, event)) delete event;
}

bool FS_EventsQueue::IsUnder(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    const uint32_t la = TrimmedUnits(a);
    const uint32_t lb = TrimmedUnits(b);
    // The length test keeps memcmp inside a. A match must end at a component border:
    // "/media/music" is under "/media", but "/media2" is not, as its unit 6 is '2'. The root "/"
    // trims to zero units, so every path starting with '/' is under it.
    if (la < lb || std::memcmp(a, b, lb * sizeof(char16_t)) != 0) return false;
    return la == lb || a[lb] == u'/';
}
