#include "database/CReaderConnections.h"

#include <algorithm>
#include <thread>

#include "core/base/HostStrings.h"

namespace {
// Leases the current thread holds: a query inside another's lease must not wait for a
// reader its own caller may be holding.
thread_local int t_leases = 0;

int ReadersFor(int asked) {
    if (asked <= 0) asked = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    return std::min(asked, CReaderConnections::kMaxReaders);
}

// The engine's data version after a read: what the connection has seen of the file.
int DataVersion(sqlite3* db) {
    sqlite3_exec(db, "select count(*) from variables;", nullptr, nullptr, nullptr);
    int version = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}
}  // namespace

CReaderConnections::CReaderConnections(const HostMemory& memory, int (*prepare)(sqlite3*), int readers)
    : m_memory(memory), m_prepare(prepare), m_capacity(ReadersFor(readers)) {}

CReaderConnections::~CReaderConnections() {
    Close();
    HostFreeText(m_memory, &m_path);
}

void CReaderConnections::SetPath(const char* utf8Path) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a copy there are simply no readers: every query shares the writer.
    if (!HostReplaceText(m_memory, &m_path, utf8Path)) HostFreeText(m_memory, &m_path);
    m_opened = false;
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

bool CReaderConnections::OpenAll() {
    if (m_opened) return true;
    // All at once, on the first query (the schema is in place by then): a reader opened
    // later, in the middle of a load, would cost its query the opening.
    for (int i = 0; i < m_capacity; ++i) {
        Reader*& reader = m_readers[i];
        if (reader) continue;
        // Without the first, tried again on the next query; without a later one, fewer.
        if (!(reader = Open())) return (m_opened = i > 0);
        // Each starts from what it sees at its opening, so that its first query does not
        // count as news of another connection's commit; the first keeps no version, so
        // a commit made before the readers opened is still noticed once.
        if (i > 0) reader->seen = DataVersion(reader->db);
    }
    return (m_opened = true);
}

CReaderConnections::Lease CReaderConnections::Take(sqlite3* shared, CStatementCache* sharedStatements,
                                                   std::atomic<int>* sharedSeen) {
    const Lease sharedLease{shared, sharedStatements, sharedSeen, false};
    if (t_leases > 0) return sharedLease;
    std::unique_lock<std::mutex> guard(m_lock);
    if (!OpenAll()) return sharedLease;
    for (;;) {
        for (Reader* reader : m_readers) {
            if (!reader || reader->leased) continue;
            reader->leased = true;
            ++t_leases;
            return Lease{reader->db, &reader->statements, &reader->seen, true};
        }
        m_given.wait(guard);
        if (!m_opened) return sharedLease;  // closed meanwhile
    }
}

void CReaderConnections::Give(const Lease& lease) {
    if (!lease.own) return;
    if (t_leases > 0) --t_leases;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Reader* reader : m_readers)
            if (reader && reader->db == lease.db) reader->leased = false;
    }
    m_given.notify_one();
}

void CReaderConnections::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Reader*& reader : m_readers) {
        if (!reader) continue;
        reader->statements.Clear();
        sqlite3_close(reader->db);
        delete reader;
        reader = nullptr;
    }
    m_opened = false;
    m_given.notify_all();
}
