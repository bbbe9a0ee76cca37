#pragma once
// The database's reader/writer lock: any number of readers together, one writer alone,
// and a writer that waits keeps new readers out (a steady stream of Browse requests
// must not starve the scanner). Not re-entrant. Readers that meet no writer take and
// leave it with one atomic operation each, without a system call or a lock of their
// own, so requests on many cores do not queue on it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CRWLock {
public:
    CRWLock() = default;
    ~CRWLock() = default;
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // True while a writer holds the lock or waits for the readers to leave.
    bool WriterPending();

private:
    static constexpr uint32_t kWriter = 0x80000000u;  // held, or waiting for the readers
    std::atomic<uint32_t> m_state{0};                 // kWriter | number of readers
    std::mutex m_writers;                             // orders competing writers
    std::mutex m_wait;                                // for the two waits below
    std::condition_variable m_noReaders;              // the last reader left a waiting writer
    std::condition_variable m_noWriter;               // the writer let go
};
