#include "core/platform/CRWLock.h"

CRWLock::CRWLock() : m_noWriter(nullptr), m_noReaders(nullptr), m_readers(0) {
    OsMutexInit(&m_writerLock);
    OsMutexInit(&m_readerLock);
    OsEventCreate(&m_noWriter, true, true);
    OsEventCreate(&m_noReaders, true, true);
}

CRWLock::~CRWLock() {
    OsMutexLock(&m_readerLock);
    OsMutexUnlock(&m_readerLock);
    OsEventSet(m_noWriter);
    OsMutexDestroy(&m_writerLock);
    OsMutexDestroy(&m_readerLock);
    OsEventClose(&m_noWriter);
    OsEventClose(&m_noReaders);
    m_readers = 0;
}

void CRWLock::ReadLock() {
    for (;;) {
        OsEventWait(m_noWriter, kOsInfinite);
        // A writer resets the no-writer event under the reader lock, so checking it again
        // here decides once and for all who came first.
        OsLockGuard guard(m_readerLock);
        if (OsEventWait(m_noWriter, 0) == 0) {
            ++m_readers;
            OsEventReset(m_noReaders);
            return;
        }
    }
}

void CRWLock::ReadUnlock() {
    OsLockGuard guard(m_readerLock);
    if (m_readers > 0 && --m_readers == 0) OsEventSet(m_noReaders);
}

void CRWLock::WriteLock() {
    OsLockGuard writers(m_writerLock);
    OsEventWait(m_noWriter, kOsInfinite);  // the previous writer has finished
    {
        OsLockGuard guard(m_readerLock);
        OsEventReset(m_noWriter);  // from here on new readers wait
    }
    OsEventWait(m_noReaders, kOsInfinite);
}

void CRWLock::WriteUnlock() { OsEventSet(m_noWriter); }

bool CRWLock::WriterPending() { return OsEventWait(m_noWriter, 0) != 0; }
