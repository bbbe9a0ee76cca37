#include "database/CSqlLiteDataBaseWrapper.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/TextConversion.h"
#include "database/CDatabaseObjectID.h"
#include "database/CRWLockGuard.h"
#include "database/DatabaseVersion.h"
#include "database/SqlExecution.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver;

namespace {
// Temporary views exist only on the connection that made them: made on every open.
const char kCreateFullObjectView[] =
    "create temp view if not exists W_FullObject as select n.node_id as item_id, n.parent_node_id as parent_id,                                           "
    "o.upnp_class_id as upnp_class_id, o.dc_title as dc_title,                                           "
    "f.path as path, f.mime_type_id as mime_type_id,                                           "
    "o.dlna_object_id as object_id, m.mime_type as mime_type_text, n.ref_id as node_ref_id                                           "
    "from nodes n join dlna_objects o                                           "
    "on n.dlna_object_id = o.dlna_object_id                                           "
    "left outer join dlna_files f                                           "
    "on n.dlna_object_id = f.dlna_object_id                                           "
    "left join mime_types m on m.mime_type_id = f.mime_type_id ;";

const char kCreateAttributesView[] =
    "create temp view if not exists W_Attributes as                                           "
    "select a.dlna_object_id, n.name, a.value from dlna_element_attrib a join elem_attr_names n on n.name_id = a.name_id";

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}
}  // namespace

QV_UPNP_EXPORT IUpnpDatabase* GetUpnpDatabaseInterface(UpnpGetApiFunc getApi, const char16_t* dbPath,
                                                       IUpnpDatabaseObserver* upgradeObserver) {
    if (!dbPath) return nullptr;
    CSqlLiteDataBaseWrapper* database = NewHostObject<CSqlLiteDataBaseWrapper>(getApi, getApi);
    if (!database) return nullptr;
    if (database->Open(dbPath, upgradeObserver) != 0) {
        database->Release();
        return nullptr;
    }
    return database;
}

CSqlLiteDataBaseWrapper::CSqlLiteDataBaseWrapper(UpnpGetApiFunc getApi)
    : m_connection(nullptr),
      m_observers(CQVStdAllocator<IUpnpDatabaseObserver*>(getApi)),
      m_lastNotifyMs(0),
      m_allocator(getApi) {}

CSqlLiteDataBaseWrapper::~CSqlLiteDataBaseWrapper() { Close(); }

int CSqlLiteDataBaseWrapper::Close() {
    if (m_connection) {
        sqlite3_close(m_connection);
        m_connection = nullptr;
    }
    return 0;
}

char* CSqlLiteDataBaseWrapper::PathToUtf8(const char16_t* path) {
    if (!path || !*path) return nullptr;
    uint32_t units = 0;
    while (path[units]) ++units;
    uint32_t size = GetUtf8SizeOfUtf16(path);
    if (size < 2) return nullptr;
    auto* utf8 = static_cast<char*>(m_allocator.Malloc()(size));
    if (!utf8) return nullptr;
    std::memset(utf8, 0, size);
    int32_t written = ConvertUtf16ToUtf8(path, reinterpret_cast<uint8_t*>(utf8), units,
                                         m_allocator.Malloc(), m_allocator.Free());
    // Anything short of the whole path would open some other file.
    if (written <= 0 || static_cast<uint32_t>(written) != size - 1) {
        m_allocator.Free()(utf8);
        return nullptr;
    }
    return utf8;
}

int CSqlLiteDataBaseWrapper::Open(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver) {
    CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
    Close();
    return OpenLocked(path, upgradeObserver);
}

int CSqlLiteDataBaseWrapper::OpenLocked(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver) {
    char* utf8 = PathToUtf8(path);
    if (!utf8) return -1;
    int result = sqlite3_open(utf8, &m_connection);
    m_allocator.Free()(utf8);
    if (result != SQLITE_OK) return result;
    result = InitOrUpgrade(m_connection, upgradeObserver);
    if (!SqlSucceeded(result)) return result;
    result = ExecSql(m_connection, kCreateFullObjectView);
    if (result != SQLITE_OK) return result;
    result = ExecSql(m_connection, kCreateAttributesView);
    if (result != SQLITE_OK) return result;
    // Every open starts SystemUpdateID again.
    ExecSql(m_connection, "update variables set var_value = (0) where var_name = 'SystemUpdateID'");
    return 0;
}

int CSqlLiteDataBaseWrapper::QueryInt64(const char* sql, int64_t* out) {
    return ::QueryInt64(m_connection, sql, out);
}

int CSqlLiteDataBaseWrapper::QueryText(const char* sql, char* buffer, uint32_t* inOutLength) {
    return ::QueryText(m_connection, sql, buffer, inOutLength);
}

char* CSqlLiteDataBaseWrapper::QueryTextDup(const char* sql) {
    return ::QueryTextDup(m_connection, sql);
}

CSqlLiteDataBaseWrapper::IUpnpDatabaseObjectID* CSqlLiteDataBaseWrapper::CreateObjectID(const char* id) {
    return CDatabaseObjectID::Create(m_allocator.GetApi(), id);
}

void CSqlLiteDataBaseWrapper::AddObserver(IUpnpDatabaseObserver* observer) {
    if (!observer) return;
    try {
        m_observers.push_back(observer);
    } catch (const std::bad_alloc&) {
        // The host's memory is exhausted: the observer is simply not told.
    }
}

void CSqlLiteDataBaseWrapper::RemoveObserver(IUpnpDatabaseObserver* observer) {
    auto found = std::find(m_observers.begin(), m_observers.end(), observer);
    if (observer && found != m_observers.end()) m_observers.erase(found);
}

int32_t CSqlLiteDataBaseWrapper::GetVariable(char* buffer, uint32_t* inOutLength, const char* name,
                                             int32_t) {
    if (!buffer || !inOutLength || *inOutLength == 0 || !name) return 0;
    if (!EqualsIgnoringAsciiCase(name, "SystemUpdateID")) return 0;
    CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
    if (!m_connection) return -1;
    CSqlText sql(sqlite3_mprintf("select var_value from variables where var_name = %Q;", name));
    return ::QueryText(m_connection, sql.get(), buffer, inOutLength);
}

// Adding, updating, deleting, queries and roles are not part of this build yet: they
// fail cleanly rather than touch the file.
int32_t CSqlLiteDataBaseWrapper::AddObject(IUpnpDatabaseObjectID*, const UpnpXmlElement*, int32_t,
                                           IUpnpDatabaseObjectID**, int32_t) {
    return -1;
}

int32_t CSqlLiteDataBaseWrapper::UpdateObject(IUpnpDatabaseObjectID*, const UpnpXmlElement*,
                                              const UpnpXmlElement*, int32_t, int32_t) {
    return -1;
}

int32_t CSqlLiteDataBaseWrapper::DeleteItem(IUpnpContentDirectoryItem*, int32_t) { return -1; }

int32_t CSqlLiteDataBaseWrapper::DeleteObjects(const UpnpNameValuePair*, int32_t, int32_t) {
    return -1;
}

CSqlLiteDataBaseWrapper::IUpnpContentDirectoryItemEnumerator* CSqlLiteDataBaseWrapper::Query(
    const UpnpNameValuePair*, int32_t, int32_t, const char*, const char*, int32_t, int32_t,
    uint32_t*) {
    return nullptr;
}

uint32_t CSqlLiteDataBaseWrapper::GetMatchCount(const UpnpNameValuePair*, int32_t, int32_t,
                                                const char*) {
    return 0;
}

int32_t CSqlLiteDataBaseWrapper::GetOrCreateRole(const char*, const char*, int32_t*) { return -1; }
