/*
 * Runs one entry function on its own thread and lets another thread wait for its end. Start
 * records the entry, resets the done event and launches ThreadProc; for a joinable worker
 * MarkFinished then closes the thread, clears the running flag and sets the event that Join waits
 * for.
 */
#include "core/platform/CWorkerThread.h"

#include "core/base/UpnpResult.h"

CWorkerThread::CWorkerThread()
    : m_done(nullptr), m_thread(0), m_owner(nullptr), m_entry(nullptr), m_joinable(true),
      m_running(false) {
    OsEventCreate(&m_done, true, true);
    OsMutexInit(&m_lock);
}

CWorkerThread::~CWorkerThread() {
    Join();
    if (m_running) OsThreadClose(&m_thread);
    OsEventClose(&m_done);
    OsMutexDestroy(&m_lock);
}

int CWorkerThread::Start(void* owner, Entry entry, bool joinable) {
    OsLockGuard guard(m_lock);
    if (!owner || !entry || m_running) return UPNP_FAILED;
    m_owner = owner;
    m_entry = entry;
    m_joinable = joinable;
    OsEventReset(m_done);
    // The lock stays held until OsThreadStart has returned, so even an entry that ends at once
    // cannot reach the body of MarkFinished before Start is finished with m_thread.
    m_running = true;
    if (OsThreadStart(&m_thread, &CWorkerThread::ThreadProc, this) != UPNP_OK) {
        m_running = false;
        OsEventSet(m_done);
        return UPNP_FAILED;
    }
    return UPNP_OK;
}

void CWorkerThread::ThreadProc(void* self) {
    auto* worker = static_cast<CWorkerThread*>(self);
    if (!worker || !worker->m_owner || !worker->m_entry) return;
    // Read before the entry runs: afterwards a non-joinable worker may be gone.
    const bool joinable = worker->m_joinable;
    worker->m_entry(worker->m_owner);
    if (joinable) worker->MarkFinished();
}

void CWorkerThread::MarkFinished() {
    OsLockGuard guard(m_lock);
    if (m_running) OsThreadClose(&m_thread);
    m_running = false;
    OsEventSet(m_done);
}

int CWorkerThread::Join() {
    bool wait;
    {
        OsLockGuard guard(m_lock);
        // Only the decision is made under the lock; waiting with it held would block MarkFinished,
        // which needs it to set the event.
        wait = m_joinable && m_running;
    }
    if (wait) OsEventWait(m_done, kOsInfinite);
    // One pass through the lock: a MarkFinished in progress has completed after it.
    OsMutexLock(&m_lock);
    OsMutexUnlock(&m_lock);
    return UPNP_OK;
}

bool CWorkerThread::IsRunning() {
    OsLockGuard guard(m_lock);
    return m_running;
}
