#pragma once
// The objects that the database already holds below one container, looked up by file
// path: a rescan's walk asks this once per directory instead of asking the database once
// per entry.
#include <vector>

#include "IUpnpDatabase.h"
#include "core/base/CQVStdAllocator.h"

class CKnownChildren {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using IUpnpDatabase = Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
    using IUpnpDatabaseObjectID = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;

    explicit CKnownChildren(const HostMemory& memory) : m_items(CQVStdAllocator<IUpnpContentDirectoryItem*>(memory)) {}
    ~CKnownChildren() { Clear(); }
    CKnownChildren(const CKnownChildren&) = delete;
    CKnownChildren& operator=(const CKnownChildren&) = delete;

    // Replaces what is known with the children of parent that carry a file path. When
    // they cannot all be had, nothing is known (every lookup then misses).
    void Load(IUpnpDatabase& database, IUpnpDatabaseObjectID& parent, int32_t roleId);
    // The child with exactly this path (no reference for the caller), or NULL.
    IUpnpContentDirectoryItem* Find(const char16_t* path) const;
    void Clear();

private:
    std::vector<IUpnpContentDirectoryItem*, CQVStdAllocator<IUpnpContentDirectoryItem*>> m_items;  // by path
};
