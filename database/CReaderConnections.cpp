#include "database/CReaderConnections.h"

#include "core/base/HostStrings.h"

CReaderConnections::CReaderConnections(const HostMemory& memory, int (*prepare)(sqlite3*))
    : m_memory(memory), m_prepare(prepare) {
    OsMutexInit(&m_lock);
}

CReaderConnections::~CReaderConnections() {
    Close();
    HostFreeText(m_memory, &m_path);
    OsMutexDestroy(&m_lock);
}

void CReaderConnections::SetPath(const char* utf8Path) {
    OsLockGuard guard(m_lock);
    // Without a copy there are simply no readers: every query shares the writer.
    if (!HostReplaceText(m_memory, &m_path, utf8Path)) HostFreeText(m_memory, &m_path);
}

CReaderConnections::Reader* CReaderConnections::Open() {
    if (!m_path) return nullptr;
    Reader* reader = new (m_memory) Reader(m_memory);
    if (!reader) return nullptr;
    // Read-only: nothing a query runs can change the file.
    if (sqlite3_open_v2(m_path, &reader->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        (sqlite3_busy_timeout(reader->db, kBusyTimeoutMs), m_prepare(reader->db) != SQLITE_OK)) {
        sqlite3_close(reader->db);
        delete reader;
        return nullptr;
    }
    return reader;
}

CReaderConnections::Lease CReaderConnections::Take(sqlite3* shared, CStatementCache* sharedStatements,
                                                   std::atomic<int>* sharedSeen) {
    OsLockGuard guard(m_lock);
    for (Reader*& reader : m_readers) {
        if (!reader) reader = Open();
        if (!reader) break;
        if (reader->leased) continue;
        reader->leased = true;
        return Lease{reader->db, &reader->statements, &reader->seen, true};
    }
    return Lease{shared, sharedStatements, sharedSeen, false};
}

void CReaderConnections::Give(const Lease& lease) {
    if (!lease.own) return;
    OsLockGuard guard(m_lock);
    for (Reader* reader : m_readers)
        if (reader && reader->db == lease.db) reader->leased = false;
}

void CReaderConnections::Close() {
    OsLockGuard guard(m_lock);
    for (Reader*& reader : m_readers) {
        if (!reader) continue;
        reader->statements.Clear();
        sqlite3_close(reader->db);
        delete reader;
        reader = nullptr;
    }
}
