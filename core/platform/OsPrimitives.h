#pragma once
// The stack's only door to the operating system's locks, events, sleeps, threads and
// clock. Callers see opaque types; the POSIX side lives in OsPrimitives.cpp.
#include <cstdint>

// A recursive lock (callbacks re-enter their owner's lock).
struct OsMutex {
    alignas(16) unsigned char opaque[64];
};

// A manual- or auto-reset event. Each event also has a file descriptor that is
// readable exactly while the event is set, so socket waits can include it.
typedef struct OsEventObject* OsEvent;

// A started thread; 0 when none.
typedef uintptr_t OsThread;

constexpr uint32_t kOsInfinite = 0xFFFFFFFFu;  // wait without limit
constexpr uint32_t kOsWaitTimeout = 258;       // OsEventWait: anything but signalled

int OsMutexInit(OsMutex* lock);
void OsMutexLock(OsMutex* lock);
void OsMutexUnlock(OsMutex* lock);
void OsMutexDestroy(OsMutex* lock);

// Returns 0, or 1 when no event could be made (*event is then NULL).
int OsEventCreate(OsEvent* event, bool manualReset, bool initiallySet);
void OsEventSet(OsEvent event);
void OsEventReset(OsEvent event);
// 0 when the event was signalled, kOsWaitTimeout in every other case.
uint32_t OsEventWait(OsEvent event, uint32_t milliseconds);
void OsEventClose(OsEvent* event);
// Readable while the event is set; -1 for a NULL event.
int OsEventPollFd(OsEvent event);

// Starts proc(arg) on a new thread. 0, or -1 when no thread could be made.
int OsThreadStart(OsThread* thread, void (*proc)(void*), void* arg);
int OsThreadClose(OsThread* thread);

void OsSleep(uint32_t milliseconds);

// Milliseconds of a monotonic clock.
int64_t GetTickCountMs();

// Holds a lock for one scope.
class OsLockGuard {
public:
    explicit OsLockGuard(OsMutex& lock) : m_lock(lock) { OsMutexLock(&m_lock); }
    ~OsLockGuard() { OsMutexUnlock(&m_lock); }
    OsLockGuard(const OsLockGuard&) = delete;
    OsLockGuard& operator=(const OsLockGuard&) = delete;

private:
    OsMutex& m_lock;
};
