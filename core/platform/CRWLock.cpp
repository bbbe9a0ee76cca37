#include "core/platform/CRWLock.h"

void CRWLock::ReadLock() {
    uint32_t state = m_state.load(std::memory_order_relaxed);
    for (;;) {
        if (!(state & kWriter)) {
            // Counted in only while no writer has announced itself: the writer's mark and
            // this count are one word, so exactly one of them comes first.
            if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return;
            continue;
        }
        std::unique_lock<std::mutex> guard(m_wait);
        m_noWriter.wait(guard, [this] { return !(m_state.load(std::memory_order_relaxed) & kWriter); });
        state = m_state.load(std::memory_order_relaxed);
    }
}

void CRWLock::ReadUnlock() {
    const uint32_t before = m_state.fetch_sub(1, std::memory_order_release);
    if (before != (kWriter | 1)) return;
    // The last reader, and a writer waits: it has checked the count under the wait lock
    // or waits on the condition, so taking that lock here loses no wake-up.
    { std::lock_guard<std::mutex> guard(m_wait); }
    m_noReaders.notify_one();
}

void CRWLock::WriteLock() {
    m_writers.lock();
    m_state.fetch_or(kWriter, std::memory_order_acquire);  // from here on new readers wait
    std::unique_lock<std::mutex> guard(m_wait);
    m_noReaders.wait(guard, [this] { return m_state.load(std::memory_order_acquire) == kWriter; });
}

void CRWLock::WriteUnlock() {
    {
        std::lock_guard<std::mutex> guard(m_wait);
        m_state.fetch_and(~kWriter, std::memory_order_release);
    }
    m_noWriter.notify_all();
    m_writers.unlock();
}

bool CRWLock::WriterPending() { return m_state.load(std::memory_order_acquire) & kWriter; }
