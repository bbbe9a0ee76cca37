#pragma once
// The one thread class of the stack: runs one member function of its owner.
#include "core/platform/OsPrimitives.h"

class CWorkerThread {
public:
    typedef void (*Entry)(void* owner);

    CWorkerThread();
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // -1 for a missing owner or entry, a worker already running, or a thread the
    // system would not make (the worker is then idle again and Join returns at once).
    int Start(void* owner, Entry entry, bool joinable);

    // Runs owner->*Method on the worker's thread.
    template <class T, void (T::*Method)()>
    int Start(T* owner, bool joinable) {
        return Start(owner, [](void* o) { (static_cast<T*>(o)->*Method)(); }, joinable);
    }

    // Waits until a joinable worker's entry has returned; never waits for a
    // non-joinable one (its last act may free the object that embeds it).
    int Join();
    bool IsRunning();

private:
    static void ThreadProc(void* self);
    void MarkFinished();

    OsEvent m_done;
    OsThread m_thread;
    OsMutex m_lock;
    void* m_owner;
    Entry m_entry;
    bool m_joinable;
    bool m_running;
};
