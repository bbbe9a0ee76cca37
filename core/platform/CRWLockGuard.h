/*
 * Takes the lock in the constructor, shared or exclusive by mode, and releases it the same way on
 * every exit from the scope.
 */
#pragma once
// Holds a CRWLock in one mode for a scope.
#include "core/platform/CRWLock.h"

class CRWLockGuard {
public:
    enum Mode { kRead, kWrite };

    CRWLockGuard(CRWLock& lock, Mode mode) : m_lock(lock), m_mode(mode) {
        if (m_mode == kRead) m_lock.ReadLock();
        else m_lock.WriteLock();
    }
    ~CRWLockGuard() {
        if (m_mode == kRead) m_lock.ReadUnlock();
        else m_lock.WriteUnlock();
    }
    CRWLockGuard(const CRWLockGuard&) = delete;
    CRWLockGuard& operator=(const CRWLockGuard&) = delete;

private:
    // Held by reference, so the lock must outlive the guard.
    CRWLock& m_lock;
    Mode m_mode;
};
