#pragma once
// The database's reader/writer lock: any number of readers together, one writer alone,
// and a writer that waits keeps new readers out (a steady stream of Browse requests
// must not starve the scanner). Not re-entrant.
#include <cstdint>

#include "core/platform/OsPrimitives.h"

class CRWLock {
public:
    CRWLock();
    ~CRWLock();
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // True while a writer holds the lock or waits for the readers to leave.
    bool WriterPending();

private:
    OsMutex m_writerLock;   // orders competing writers
    OsMutex m_readerLock;   // guards the reader count and the no-writer decision
    OsEvent m_noWriter;     // set while no writer holds or awaits the lock
    OsEvent m_noReaders;    // set while the reader count is 0
    uint32_t m_readers;
};
