#pragma once
// A scan's detected entries, held until they are added together: the content database
// writes them in one transaction instead of one per file. A database that offers no such
// write gets them one at a time, in the same order.
#include <cstddef>
#include <cstdint>

#include "IUpnpDatabase.h"
#include "UpnpXmlElement.h"
#include "core/base/CQVStdAllocator.h"
#include "core/base/HostBuffer.h"
#include "database/CSqlLiteDataBaseWrapper.h"
#include "library/CObjectRecords.h"

class CScanBatch {
public:
    using IUpnpDatabase = Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
    using IUpnpDatabaseObjectID = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

    // Enough to make the commit's cost small beside the adds, few enough that browsing
    // sees a large scan fill in steps.
    static constexpr size_t kCapacity = 64;

    CScanBatch(const HostMemory& memory, IUpnpDatabase* database, int32_t roleId);
    ~CScanBatch() { Clear(); }
    CScanBatch(const CScanBatch&) = delete;
    CScanBatch& operator=(const CScanBatch&) = delete;

    // Takes the entry's path and its records (both left empty); holds a reference to
    // parent, an object already in the database. Never call when Full.
    void Add(IUpnpDatabaseObjectID* parent, HostBuffer<char16_t>& entry, CObjectRecords& records, bool isDirectory);
    bool Full() const { return m_count == kCapacity; }

    bool Empty() const { return m_count == 0; }

    // Adds what is held and empties the batch. For each object added, in order:
    // added(id, entry, isDirectory), the id's reference and the path handed over.
    template <class OnAdded>
    void Write(OnAdded added) {
        WriteAll();
        for (size_t i = 0; i < m_count; ++i) {
            if (!m_objects[i].id) continue;
            HostBuffer<char16_t> entry = AdoptHostBuffer(m_entries[i].path, m_memory);
            m_entries[i].path = nullptr;
            IUpnpDatabaseObjectID* id = m_objects[i].id;
            m_objects[i].id = nullptr;
            added(id, entry, m_entries[i].isDirectory);
        }
        Clear();
    }

private:
    struct Entry {
        char16_t* path;
        UpnpXmlElement* records;
        uint32_t count;
        bool isDirectory;
    };
    void WriteAll();
    void Clear();

    HostMemory m_memory;
    IUpnpDatabase* m_database;
    int32_t m_roleId;
    CSqlLiteDataBaseWrapper* m_batchWriter;  // the same database, when it writes batches
    size_t m_count = 0;
    Entry m_entries[kCapacity] = {};
    CSqlLiteDataBaseWrapper::NewObject m_objects[kCapacity] = {};
};
