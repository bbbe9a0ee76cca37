/*
 * Keeps a list of resolved folder paths and answers whether a real path lies under one of them.
 * Refresh builds a new list from the database without holding the lock, then swaps it in under the
 * lock, so Contains sees either the whole old list or the whole new one. Until a Refresh has
 * succeeded the list is empty and Contains refuses every path.
 */
#include "services/cds/CServedFolders.h"

#include <cstring>
#include <string>

#include "IUpnpFileSystemCommander.h"
#include "core/base/TryAppend.h"
#include "core/platform/CFileSystemHelper.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CServedFolders::CServedFolders(const HostMemory& memory)
    : m_memory(memory), m_roots(CQVStdAllocator<char16_t*>(memory)) {
    OsMutexInit(&m_lock);
}

CServedFolders::~CServedFolders() {
    FreeRoots(&m_roots);
    OsMutexDestroy(&m_lock);
}

void CServedFolders::FreeRoots(RootList* roots) {
    for (char16_t* root : *roots) m_memory.free(root);
    roots->clear();
}

bool CServedFolders::Refresh(IUpnpDatabase* database) {
    // A commander reads the shared folders back from the database as it is made: the
    // one record of them, whichever commander shared them.
    IUpnpFileSystemCommander* commander = GetUpnpFileSystemCommander(m_memory.getApi, database);
    if (!commander) return false;
    RootList roots(m_roots.get_allocator());
    CFileSystemHelper helper(m_memory.getApi);
    const uint32_t count = commander->GetFolderCount();
    for (uint32_t i = 0; i < count; ++i) {
        HostBuffer<char16_t> real = helper.ResolveRealPath(commander->GetFolder(i));
        // The list takes the path over only once the append has succeeded; otherwise the buffer
        // still owns it and frees it.
        if (real && TryAppend(roots, real.get())) real.release();
    }
    commander->Release();
    OsLockGuard guard(m_lock);
    m_roots.swap(roots);
    FreeRoots(&roots);
    return true;
}

// Code units are compared as they are, so a path that differs from a root in letter case alone is
// not held.
bool CServedFolders::Contains(const char16_t* realPath) {
    if (!realPath) return false;
    using Traits = std::char_traits<char16_t>;
    const size_t length = Traits::length(realPath);
    OsLockGuard guard(m_lock);
    for (const char16_t* root : m_roots) {
        size_t rootLength = Traits::length(root);
        if (rootLength > length || Traits::compare(root, realPath, rootLength) != 0) continue;
        if (rootLength == length) return true;
        // "/srv/media" holds "/srv/media/a", never "/srv/media2/a"; the root "/" holds all.
        if (realPath[rootLength] == u'/' || (rootLength > 0 && root[rootLength - 1] == u'/')) return true;
    }
    return false;
}

uint32_t CServedFolders::GetCount() {
    OsLockGuard guard(m_lock);
    return static_cast<uint32_t>(m_roots.size());
}
