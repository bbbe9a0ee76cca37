// POSIX side of the OS primitives.
#include "core/platform/OsPrimitives.h"

#include <errno.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "core/base/UpnpResult.h"

// The native mutex is built in place inside the caller's opaque bytes, so a platform whose type
// outgrows them has to fail here instead of overwriting what follows the lock.
static_assert(sizeof(pthread_mutex_t) <= sizeof(OsMutex::opaque), "OsMutex too small");
static_assert(alignof(pthread_mutex_t) <= alignof(OsMutex), "OsMutex misaligned");

namespace {
pthread_mutex_t* Native(OsMutex* lock) { return reinterpret_cast<pthread_mutex_t*>(lock->opaque); }

timespec Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Gives an absolute time, as pthread_cond_timedwait expects. At 10.7 s, a wait of 1500 ms first
// makes 11 s and 1200000000 ns, which the carry turns into 12 s and 200000000 ns. One carry is
// enough because both nanosecond parts are below a full second.
timespec DeadlineAfter(uint32_t milliseconds) {
    timespec ts = Now();
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// One read takes the whole counter back to 0. The descriptor is non-blocking, so reading an empty
// one ends the loop with EAGAIN; only an interrupted call is repeated.
void DrainEventFd(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

void SignalEventFd(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

struct ThreadStart {
    void (*proc)(void*);
    void* arg;
};

// Owns the heap record from OsThreadStart. It is copied and freed before proc runs, so nothing is
// left to release however long proc takes or however it ends the thread.
void* ThreadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    start.proc(start.arg);
    return nullptr;
}
}  // namespace

struct OsEventObject {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manualReset;
    bool signalled;
    int fd;  // mirrors `signalled`: holds 1 while set, 0 while reset
};

int OsMutexInit(OsMutex* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(Native(lock), &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? UPNP_OK : UPNP_FAILED;
}

void OsMutexLock(OsMutex* lock) { pthread_mutex_lock(Native(lock)); }
void OsMutexUnlock(OsMutex* lock) { pthread_mutex_unlock(Native(lock)); }
void OsMutexDestroy(OsMutex* lock) { pthread_mutex_destroy(Native(lock)); }

int OsEventCreate(OsEvent* event, bool manualReset, bool initiallySet) {
    if (!event) return 1;
    *event = nullptr;
    auto* e = static_cast<OsEventObject*>(std::malloc(sizeof(OsEventObject)));
    if (!e) return 1;
    e->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (e->fd < 0) {
        std::free(e);
        return 1;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines come from Now(), which reads the monotonic clock, so the condition must measure on
    // that clock too; its default is the realtime clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    e->manualReset = manualReset;
    e->signalled = false;
    // No lock is taken here because the event has not yet been handed to the caller, so no other
    // thread can see it.
    if (initiallySet) {
        e->signalled = true;
        SignalEventFd(e->fd);
    }
    *event = e;
    return 0;
}

void OsEventSet(OsEvent e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    // Only the change from reset to set writes, so the counter stays at 1 however many times the
    // event is set.
    if (!e->signalled) {
        e->signalled = true;
        SignalEventFd(e->fd);
    }
    // A manual-reset event stays set, so every waiter may pass. An auto-reset event is used up by
    // the first waiter that gets through, so waking one is enough.
    if (e->manualReset)
        pthread_cond_broadcast(&e->cond);
    else
        pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void OsEventReset(OsEvent e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    if (e->signalled) {
        e->signalled = false;
        DrainEventFd(e->fd);
    }
    pthread_mutex_unlock(&e->mutex);
}

// A wait of 0 ms works as a poll: a set event is taken at once, otherwise the deadline has already
// come and the result is kOsWaitTimeout.
uint32_t OsEventWait(OsEvent e, uint32_t milliseconds) {
    if (!e) return kOsWaitTimeout;
    pthread_mutex_lock(&e->mutex);
    if (milliseconds == kOsInfinite) {
        while (!e->signalled) pthread_cond_wait(&e->cond, &e->mutex);
    } else {
        const timespec deadline = DeadlineAfter(milliseconds);
        // Wakeups can be spurious, or another waiter may have taken the signal, so the flag
        // decides. The deadline is absolute, so waiting again does not lengthen the total.
        while (!e->signalled) {
            if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    // Read after the loop, so a signal that arrives just as the time runs out still counts.
    const bool got = e->signalled;
    // Flag and descriptor are cleared under the same lock that tested them, so one signal of an
    // auto-reset event releases one waiter.
    if (got && !e->manualReset) {
        e->signalled = false;
        DrainEventFd(e->fd);
    }
    pthread_mutex_unlock(&e->mutex);
    return got ? 0 : kOsWaitTimeout;
}

// The caller must make sure that no thread still waits on the event or polls its descriptor.
void OsEventClose(OsEvent* event) {
    if (!event || !*event) return;
    OsEventObject* e = *event;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    close(e->fd);
    std::free(e);
    *event = nullptr;
}

int OsEventPollFd(OsEvent e) { return e ? e->fd : -1; }

int OsThreadStart(OsThread* thread, void (*proc)(void*), void* arg) {
    if (!thread || !proc) return UPNP_FAILED;
    *thread = 0;
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (!start) return UPNP_FAILED;
    *start = ThreadStart{proc, arg};
    // Threads are detached: their end is learnt through the owners' done events.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int rc = pthread_create(&id, &attr, &ThreadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The trampoline never ran, so the record still belongs to this function.
        std::free(start);
        return UPNP_FAILED;
    }
    *thread = static_cast<OsThread>(id);
    return UPNP_OK;
}

// Only clears the handle. It does not wait for the thread, which may still be running.
int OsThreadClose(OsThread* thread) {
    if (thread) *thread = 0;
    return UPNP_OK;
}

void OsSleep(uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into left, so a sleep cut short by a signal resumes
    // with the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int64_t GetTickCountMs() {
    const timespec ts = Now();
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
