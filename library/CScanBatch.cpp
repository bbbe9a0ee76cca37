/*
 * Collects scanned entries with their records and parents, then adds them to the database together
 * and hands each new id back through Write. An entry's path and records belong to the batch from
 * Add until Write passes the path on or Clear frees them.
 */
#include "library/CScanBatch.h"

#include "core/base/UpnpResult.h"

// The database is held without a reference, so it must outlive the batch. The cast gives NULL for
// another implementation, which selects the one-by-one path.
CScanBatch::CScanBatch(const HostMemory& memory, IUpnpDatabase* database, int32_t roleId)
    : m_memory(memory),
      m_database(database),
      m_roleId(roleId),
      m_batchWriter(dynamic_cast<CSqlLiteDataBaseWrapper*>(database)) {}

void CScanBatch::Add(IUpnpDatabaseObjectID* parent, HostBuffer<char16_t>& entry, CObjectRecords& records,
                     bool isDirectory) {
    // When nothing is taken, the path and records stay with the caller.
    if (Full() || !parent) return;
    parent->AddRef();
    m_objects[m_count].parent = parent;
    Entry& slot = m_entries[m_count++];
    slot.records = records.Detach(&slot.count);
    slot.path = entry.release();
    slot.isDirectory = isDirectory;
}

void CScanBatch::WriteAll() {
    for (size_t i = 0; i < m_count; ++i) {
        // The elements are only lent to the object; m_entries still owns them and Clear frees
        // them.
        m_objects[i] = {m_objects[i].parent, m_entries[i].records, static_cast<int32_t>(m_entries[i].count), nullptr,
                        UPNP_FAILED};
    }
    if (m_count == 0) return;
    if (m_batchWriter) {
        m_batchWriter->AddObjects(m_objects, m_count);
        return;
    }
    for (size_t i = 0; i < m_count; ++i) {
        CSqlLiteDataBaseWrapper::NewObject& object = m_objects[i];
        object.result = m_database->AddObject(object.parent, object.elements, object.count, &object.id, m_roleId);
        // Write goes by the id alone, so a failed add must not leave one behind.
        if (object.result != UPNP_OK && object.id) {
            object.id->Release();
            object.id = nullptr;
        }
    }
}

void CScanBatch::Clear() {
    for (size_t i = 0; i < m_count; ++i) {
        if (m_objects[i].id) m_objects[i].id->Release();
        if (m_objects[i].parent) m_objects[i].parent->Release();
        m_objects[i] = CSqlLiteDataBaseWrapper::NewObject{};
        CObjectRecords::Free(m_memory, m_entries[i].records, m_entries[i].count);
        if (m_entries[i].path) m_memory.free(m_entries[i].path);
        m_entries[i] = Entry{};
    }
    m_count = 0;
}
