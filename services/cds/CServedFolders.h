#pragma once
// The places media may be served from: the shared folders (and single shared files) as
// the database records them, each resolved to its real path. A file is served only when
// its own real path lies under one of them, so no stored path, link or ".." can reach
// another file of the machine.
#include <cstdint>
#include <vector>

#include "IUpnpDatabase.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/OsPrimitives.h"

class CServedFolders {
public:
    explicit CServedFolders(const HostMemory& memory);
    ~CServedFolders();
    CServedFolders(const CServedFolders&) = delete;
    CServedFolders& operator=(const CServedFolders&) = delete;

    // Reads the shared folders back from the database and resolves them; a folder that
    // no longer resolves is left out. False (the old list kept) when the database's
    // folders cannot be read.
    bool Refresh(Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database);
    // True when realPath (already resolved) is a served root itself or lies below one.
    bool Contains(const char16_t* realPath);
    uint32_t GetCount();

private:
    using RootList = std::vector<char16_t*, CQVStdAllocator<char16_t*>>;
    void FreeRoots(RootList* roots);

    HostMemory m_memory;
    OsMutex m_lock;
    RootList m_roots;
};
