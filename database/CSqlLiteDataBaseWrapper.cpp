#include "database/CSqlLiteDataBaseWrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/base/HostBuffer.h"
#include "core/base/TextConversion.h"
#include "core/base/UpnpResult.h"
#include "core/platform/CRWLockGuard.h"
#include "database/BrowseSearchQueries.h"
#include "database/CDatabaseObjectID.h"
#include "database/CItemEnumerator.h"
#include "database/CItemInfo.h"
#include "database/CTransaction.h"
#include "database/DatabaseVersion.h"
#include "database/DefaultTree.h"
#include "database/PropertyRows.h"
#include "database/SqlExecution.h"
#include "database/UpnpItemChange.h"
#include "didl/UpnpClassCode.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver;

namespace {
// Temporary views exist only on the connection that made them: made on every open.
const char kCreateFullObjectView[] =
    "create temp view if not exists W_FullObject as select n.node_id as item_id, n.parent_node_id as parent_id,                                           "
    "o.upnp_class_id as upnp_class_id, o.dc_title as dc_title,                                           "
    "f.path as path, f.mime_type_id as mime_type_id,                                           "
    "o.dlna_object_id as object_id, m.mime_type as mime_type_text, n.ref_id as node_ref_id,                                           "
    "o.restricted as restricted                                           "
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
    if (database->Open(dbPath, upgradeObserver) != UPNP_OK) {
        database->Release();
        return nullptr;
    }
    return database;
}

CSqlLiteDataBaseWrapper::CSqlLiteDataBaseWrapper(UpnpGetApiFunc getApi)
    : m_connection(nullptr),
      m_observers(CQVStdAllocator<IUpnpDatabaseObserver*>(getApi)),
      m_lastNotifyMs(0),
      m_allocator(getApi),
      m_statements(m_allocator.Memory()),
      m_orders(m_allocator.Memory()),
      m_readers(m_allocator.Memory(), PrepareReader),
      m_clock(GetTickCountMs) {
    OsMutexInit(&m_observerLock);
}

CSqlLiteDataBaseWrapper::~CSqlLiteDataBaseWrapper() {
    Close();
    OsMutexDestroy(&m_observerLock);
}

int CSqlLiteDataBaseWrapper::Close() {
    if (m_connection) {
        m_readers.Close();
        m_statements.Clear();
        m_orders.Clear();
        m_items.Clear();
        sqlite3_close(m_connection);
        m_connection = nullptr;
    }
    return UPNP_OK;
}

HostBuffer<char> CSqlLiteDataBaseWrapper::PathToUtf8(const char16_t* path) {
    const HostMemory& memory = m_allocator.Memory();
    if (!path || !*path) return AdoptHostBuffer<char>(nullptr, memory);
    uint32_t units = 0;
    while (path[units]) ++units;
    uint32_t size = GetUtf8SizeOfUtf16(path);
    if (size < 2) return AdoptHostBuffer<char>(nullptr, memory);
    HostBuffer<char> utf8 = MakeHostBuffer(memory, size);
    if (!utf8) return utf8;
    std::memset(utf8.get(), 0, size);
    int32_t written =
        ConvertUtf16ToUtf8(path, reinterpret_cast<uint8_t*>(utf8.get()), units, memory.malloc, memory.free);
    // Anything short of the whole path would open some other file.
    if (written <= 0 || static_cast<uint32_t>(written) != size - 1) utf8.reset();
    return utf8;
}

int CSqlLiteDataBaseWrapper::Open(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver) {
    CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
    Close();
    return OpenLocked(path, upgradeObserver);
}

int CSqlLiteDataBaseWrapper::OpenLocked(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver) {
    HostBuffer<char> utf8 = PathToUtf8(path);
    if (!utf8) return UPNP_FAILED;
    ++m_changes;
    int result = sqlite3_open(utf8.get(), &m_connection);
    if (result != SQLITE_OK) return result;
    m_readers.SetPath(utf8.get());
    utf8.reset();
    // Another process (a backup, the sqlite3 shell) may hold the file's lock for a
    // moment: a write waits for it, within a bound, rather than being refused at once.
    sqlite3_busy_timeout(m_connection, kBusyTimeoutMs);
    // Temporary tables and the journals that let one statement or one object of a batch
    // be undone stay in memory: on a file they cost a write for every page a batch
    // touches. Set first: a change of it drops the temporary views made below.
    ExecSql(m_connection, "PRAGMA temp_store = MEMORY;");
    result = InitOrUpgrade(m_connection, upgradeObserver);
    if (!SqlSucceeded(result)) return result;
    result = ExecSql(m_connection, kCreateFullObjectView);
    if (result != SQLITE_OK) return result;
    result = ExecSql(m_connection, kCreateAttributesView);
    if (result != SQLITE_OK) return result;
    PrepareConnection();
    // Every open starts SystemUpdateID again. A store it cannot write to is refused: with
    // the write-ahead log, another connection's write lock no longer keeps the probe
    // above from reading, and the stack needs a store it can write.
    return ExecSql(m_connection, "update variables set var_value = (0) where var_name = 'SystemUpdateID'");
}

void CSqlLiteDataBaseWrapper::PrepareConnection() {
    // Write-ahead logging with NORMAL syncs: a commit appends to the log and syncs only
    // at checkpoints; a power loss can lose the last commits but never corrupts the file.
    // Made on every open: the sync level holds for one connection only, and a reopened
    // store must not sync on every commit. Where the log cannot be used (no shared memory
    // for it), the rollback journal stays and every commit syncs in full.
    CSqlText mode(::QueryTextDup(m_connection, "PRAGMA journal_mode = WAL;"));
    const bool logged = mode.get() && EqualsIgnoringAsciiCase(mode.get(), "wal");
    ExecSql(m_connection, logged ? "PRAGMA synchronous = NORMAL;" : "PRAGMA synchronous = FULL;");
    // Version 3 with more indexes: value containers are found by parent and title, files
    // by their path (rescans, deletes by path), objects by class (searches), and the
    // value an object is sorted by from the index alone (browse pages). The class texts,
    // one row each, in their order: a search ordered by class reads the objects class by
    // class, each class in id order from its index, with nothing left to sort (the
    // classes are never written after the file is made; a file whose texts repeat keeps
    // its sorted searches). A file without them is still a version-3 file; a failure
    // here only leaves those lookups slow.
    ExecSql(m_connection,
            "CREATE INDEX IF NOT EXISTS idx_object_title ON dlna_objects (dc_title);"
            "CREATE INDEX IF NOT EXISTS idx_file_path ON dlna_files (path);"
            "CREATE INDEX IF NOT EXISTS idx_object_class ON dlna_objects (upnp_class_id);"
            "CREATE INDEX IF NOT EXISTS idx_attrib_obj_name_value ON dlna_element_attrib (dlna_object_id, name_id, value);");
    ExecSql(m_connection, "CREATE UNIQUE INDEX IF NOT EXISTS idx_class_text ON upnp_classes (upnp_class);");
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
    OsLockGuard guard(m_observerLock);
    try {
        m_observers.push_back(observer);
    } catch (const std::bad_alloc&) {
        // The host's memory is exhausted: the observer is simply not told.
    }
}

void CSqlLiteDataBaseWrapper::RemoveObserver(IUpnpDatabaseObserver* observer) {
    // Waits for a notification in progress: once this returns, the observer is not called.
    OsLockGuard guard(m_observerLock);
    auto found = std::find(m_observers.begin(), m_observers.end(), observer);
    if (observer && found != m_observers.end()) m_observers.erase(found);
}

int32_t CSqlLiteDataBaseWrapper::GetVariable(char* buffer, uint32_t* inOutLength, const char* name,
                                             int32_t) {
    if (!buffer || !inOutLength || *inOutLength == 0 || !name) return UPNP_OK;
    if (!EqualsIgnoringAsciiCase(name, "SystemUpdateID")) return UPNP_OK;
    CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
    if (!m_connection) return UPNP_FAILED;
    // The name as passed: the comparison above ignores case, the stored row does not.
    CSqlText sql(sqlite3_mprintf("select var_value from variables where var_name = %Q;", name));
    return ::QueryText(m_connection, sql.get(), buffer, inOutLength);
}

namespace {
const char kSystemUpdateIdQuery[] = "select var_value from variables where var_name = 'SystemUpdateID';";

// Every node of every object with a node below a node of a target object, and every
// node of the target objects (the target selection twice).
const char kSubtreeNodes[] =
    "select do.* from nodes do where dlna_object_id in                                       "
    "(select distinct n.dlna_object_id from nodes n join node_path np on                                       "
    "np.id = n.node_id join node_path np1 on np.path like np1.path || '-%%' join nodes n1 on n1.[node_id] = np1.id "
    "where N1.[dlna_object_id] in (%s)                                      union %s)";

// Removes the nodes of a selection (columns of nodes) with their objects, files and
// properties.
const char kDeleteSelectedNodes[] =
    "drop table if exists temp.todelete;                                     "
    "create temp table todelete as %s;                                     "
    "delete from dlna_element_attrib where dlna_object_id in (select dlna_object_id from temp.todelete);                                     "
    "delete from dlna_element_attribute_map where attribute_id not in (select attribute_id from dlna_element_attrib);                                     "
    "delete from dlna_element_attribute_map where element_id not in (select attribute_id from dlna_element_attrib);                                     "
    "delete from dlna_files where dlna_object_id in (select dlna_object_id from temp.todelete);                                     "
    "delete from node_path where id in (select node_id from temp.todelete);                                     "
    "delete from nodes where node_id in (select node_id from temp.todelete);                                     "
    "delete from dlna_objects where dlna_object_id in (select dlna_object_id from temp.todelete);";

// The selection goes in as an argument: it holds '%' signs of its own.
int DeleteSelectedNodes(sqlite3* db, const char* selection) {
    if (!selection) return UPNP_FAILED;
    int result = ExecSqlf(db, kDeleteSelectedNodes, selection);
    ExecSql(db, "drop table if exists temp.todelete;");
    return result;
}

const char* FindFilter(const UpnpNameValuePair* filters, int32_t count, const char* name, bool* present) {
    const char* value = nullptr;
    *present = false;
    for (int32_t i = 0; filters && i < count; ++i) {
        if (!filters[i].name || std::strcmp(filters[i].name, name) != 0) continue;
        *present = true;
        value = filters[i].value;
    }
    return value;
}

bool IsRootFilter(const UpnpNameValuePair* filters, int32_t count) {
    return filters && count == 1 && filters[0].name && filters[0].value && std::strcmp(filters[0].name, "@id") == 0 &&
           std::strcmp(filters[0].value, "0") == 0;
}

bool SameText(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Position by position: the same texts and the same attribute values (names are not
// compared).
bool AttributeListsEqual(const UpnpXmlElement* current, const UpnpXmlElement* replacement, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& a = current[i];
        const UpnpXmlElement& b = replacement[i];
        if (a.attributeCount != b.attributeCount || !SameText(a.text, b.text)) return false;
        for (uint32_t j = 0; j < a.attributeCount; ++j) {
            if (!a.attributes || !b.attributes) return a.attributes == b.attributes;
            if (!SameText(a.attributes[j].value, b.attributes[j].value)) return false;
        }
    }
    return true;
}

bool HasElementText(const UpnpXmlElement* elements, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (elements[i].name && elements[i].text && std::strcmp(elements[i].name, name) == 0) return true;
    return false;
}

// The property whose value container a class change must keep: a genre between track
// and movie, an album between track and image.
const char* CarriedProperty(int64_t from, int64_t to) {
    const auto between = [from, to](UpnpClassCode a, UpnpClassCode b) {
        return (from == a && to == b) || (from == b && to == a);
    };
    if (between(UPNP_CLASS_MOVIE, UPNP_CLASS_MUSIC_TRACK)) return "upnp:genre";
    if (between(UPNP_CLASS_IMAGE_ITEM, UPNP_CLASS_MUSIC_TRACK)) return "upnp:album";
    return nullptr;
}

// table and column are names of ours, a handful of texts: the statement stays cached.
int UpdateColumn(const SqlConnection& db, const char* table, const char* column, int64_t value, int64_t objectId) {
    CSqlText sql(sqlite3_mprintf("update %s set %s = ?1 where dlna_object_id = ?2;", table, column));
    return RunStatement(db, sql.get(), value, objectId);
}

// The object of a node and its stored class: 0, or -2 when the node has no object.
int FindObjectOfNode(const SqlConnection& db, int64_t node, int64_t* objectId, int64_t* currentClass) {
    if (QueryInt64Bound(db, objectId, "select dlna_object_id from nodes where node_id = ?1;", node) != 0)
        return UPNP_NOT_FOUND;
    QueryInt64Bound(db, currentClass, "select upnp_class_id from dlna_objects where dlna_object_id = ?1;",
                    *objectId);
    return UPNP_OK;
}

// An item lives in one place: its links go, the primary node stays.
int KeepOnlyPrimaryNode(const SqlConnection& db, int64_t objectId) {
    return RunStatement(db,
        "DELETE FROM nodes WHERE node_id IN (SELECT node_id FROM nodes WHERE dlna_object_id = ?1 EXCEPT "
        "SELECT min(node_id) FROM nodes WHERE dlna_object_id = ?1);",
        objectId);
}

// After a class change the object stays in the value container of the property both
// classes are sorted by, also when the replacement does not give that property again.
void KeepCarriedValueLink(const SqlConnection& db, int64_t node, int64_t objectId, int64_t fromClass, int32_t toClass,
                          const UpnpXmlElement* replacement, int32_t count) {
    const char* carried = CarriedProperty(fromClass, toClass);
    if (!carried || HasElementText(replacement, count, carried)) return;
    CSqlText stored(QueryTextDupf(db,
        "select value from dlna_element_attrib where dlna_object_id = %lld and name_id in (select name_id "
        "from elem_attr_names where name = '%q');",
        static_cast<long long>(objectId), carried));
    if (!stored.get()) return;
    UpnpXmlElement element{const_cast<char*>(carried), const_cast<char*>(stored.get()), nullptr, 0};
    AddVirtualContainerLinks(db, node, objectId, toClass, &element, nullptr);
}

// Moves the object to another class: its class column and the links its class decides.
int ChangeClass(const SqlConnection& db, int64_t node, int64_t objectId, int64_t fromClass, int64_t toClass,
                const UpnpXmlElement* replacement, int32_t count) {
    int result = SQLITE_OK;
    if (toClass >= UPNP_CLASS_AUDIO_ITEM) {
        result = KeepOnlyPrimaryNode(db, objectId);
        if (!SqlSucceeded(result)) return result;
    }
    result = UpdateColumn(db, "dlna_objects", "upnp_class_id", toClass, objectId);
    if (!SqlSucceeded(result)) return result;
    const int32_t classId = static_cast<int32_t>(toClass);
    result = UpdateClassFilters(db, node, objectId, classId);
    if (!SqlSucceeded(result)) return result;
    result = LinkToOtherParents(db, node, objectId, classId);
    if (!SqlSucceeded(result)) return result;
    KeepCarriedValueLink(db, node, objectId, fromClass, classId, replacement, count);
    return SQLITE_OK;
}

// The columns of dlna_objects and dlna_files that the record gives; flags it does not
// give keep their stored values.
int UpdateObjectColumns(const SqlConnection& db, int64_t objectId, const ObjectRecord& record) {
    const struct {
        bool given;
        int64_t value;
        const char* column;
    } flags[] = {{record.hasRestricted, record.restricted, "restricted"},
                 {record.hasSearchable, record.searchable, "searchable"},
                 {record.hasWriteStatus, record.writeStatus, "upnp_write_status"}};
    int result = SQLITE_OK;
    for (const auto& flag : flags) {
        if (!flag.given) continue;
        result = UpdateColumn(db, "dlna_objects", flag.column, flag.value, objectId);
        if (!SqlSucceeded(result)) return result;
    }
    if (record.mimeTypeId != -1) {
        result = UpdateColumn(db, "dlna_files", "mime_type_id", record.mimeTypeId, objectId);
        if (!SqlSucceeded(result)) return result;
    }
    if (record.title) {
        result = RunStatement(db, "update dlna_objects set dc_title = ?1 where dlna_object_id = ?2;", record.title,
                              objectId);
    }
    return result;
}

// A path gives an object without a file its file row; an existing row keeps its path.
int AddMissingFileRow(const SqlConnection& db, int64_t objectId, const ObjectRecord& record) {
    if (!record.path) return SQLITE_OK;
    int64_t fileRow = 0;
    const int found =
        QueryInt64Bound(db, &fileRow, "select dlna_object_id from dlna_files where dlna_object_id = ?1", objectId);
    if (found == UPNP_FAILED) return UPNP_FAILED;
    if (found == UPNP_NOT_FOUND && !SqlSucceeded(InsertFileRow(db, objectId, record.mimeTypeId, record.path)))
        return UPNP_FAILED;
    return SQLITE_OK;
}

// Every row an update changes, inside the caller's transaction: SQLITE_OK or the first
// failure.
int WriteUpdatedRows(const SqlConnection& db, int64_t node, int64_t objectId, int64_t currentClass, const ObjectRecord& record,
                     const UpnpXmlElement* current, const UpnpXmlElement* replacement, int32_t count) {
    int result = SQLITE_OK;
    if (record.classId != -1 && record.classId != currentClass) {
        result = ChangeClass(db, node, objectId, currentClass, record.classId, replacement, count);
        if (!SqlSucceeded(result)) return result;
    }
    result = UpdateObjectColumns(db, objectId, record);
    if (!SqlSucceeded(result)) return result;
    result = AddMissingFileRow(db, objectId, record);
    if (!SqlSucceeded(result)) return result;
    StoreElements(db, objectId, node, record.classId != -1 ? record.classId : currentClass, current, replacement,
                  count);
    return SQLITE_OK;
}
}  // namespace

void CSqlLiteDataBaseWrapper::SetClock(int64_t (*clock)()) { m_clock = clock ? clock : GetTickCountMs; }

int CSqlLiteDataBaseWrapper::CheckWritable(IUpnpDatabaseObjectID* id, int64_t* node) {
    if (!ParseNodeId(id->GetString(), node)) return UPNP_NOT_FOUND;
    CSqlStatement statement(Connection(),
                            "select o.restricted from nodes n join dlna_objects o on o.dlna_object_id = "
                            "n.dlna_object_id where n.node_id = ?1;");
    if (!statement.ok()) return UPNP_FAILED;
    sqlite3_bind_int64(statement.get(), 1, *node);
    int step = statement.Step();
    if (step == SQLITE_DONE) return UPNP_NOT_FOUND;
    // Fails closed: a check that cannot run never lets a change through.
    if (step != SQLITE_ROW) return UPNP_FAILED;
    return sqlite3_column_int64(statement.get(), 0) != 0 ? UPNP_REFUSED : UPNP_OK;
}

void CSqlLiteDataBaseWrapper::RaiseSystemUpdateID(int64_t changes) {
    RunStatement(Connection(), "UPDATE variables SET var_value = var_value+?1 WHERE var_name = 'SystemUpdateID';",
                 changes);
}

void CSqlLiteDataBaseWrapper::NotifySystemUpdateID() {
    OsLockGuard observers(m_observerLock);
    int64_t now = m_clock();
    if (now - m_lastNotifyMs < kNotifyIntervalMs) return;
    char value[1024];
    uint32_t length = sizeof value;
    int read = UPNP_FAILED;
    {
        // Read when it is sent, so a later notice never carries an older value.
        CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
        if (m_connection) read = ::QueryText(m_connection, kSystemUpdateIdQuery, value, &length);
    }
    // By index: an observer may remove itself from its call.
    for (size_t i = 0; read == UPNP_OK && i < m_observers.size(); ++i) m_observers[i]->OnSystemUpdateId(value);
    m_lastNotifyMs = now;
}

void CSqlLiteDataBaseWrapper::NotifyItemChanged(IUpnpContentDirectoryItem* item, int32_t change) {
    if (!item) return;
    OsLockGuard observers(m_observerLock);
    for (size_t i = 0; i < m_observers.size(); ++i) m_observers[i]->OnItemChanged(item, change);
}

void CSqlLiteDataBaseWrapper::NotifyWritten(IUpnpDatabaseObjectID* parentId, IUpnpDatabaseObjectID* id,
                                            const UpnpXmlElement* elements, int32_t count, int32_t change) {
    if (!parentId) return;
    CItemInfo* item = CItemInfo::CreateItemFromAttributes(m_allocator.GetApi(), parentId, id, elements,
                                                          static_cast<uint32_t>(count));
    NotifyItemChanged(item, change);
    if (item) item->Release();
}

int32_t CSqlLiteDataBaseWrapper::AddObject(IUpnpDatabaseObjectID* parent, const UpnpXmlElement* elements,
                                           int32_t count, IUpnpDatabaseObjectID** newId, int32_t) {
    if (!parent || !elements || count < 0 || !newId) return UPNP_FAILED;
    NewObject object{parent, elements, count, nullptr, UPNP_FAILED};
    AddObjects(&object, 1);
    *newId = object.id;
    return object.result;
}

int CSqlLiteDataBaseWrapper::NoneAdded(NewObject* objects, size_t count, int result) {
    for (size_t i = 0; i < count; ++i) {
        if (objects[i].id) objects[i].id->Release();
        objects[i].id = nullptr;
        objects[i].result = result;
    }
    return result;
}

int32_t CSqlLiteDataBaseWrapper::AddObjects(NewObject* objects, size_t count) {
    if (count > 0 && !objects) return UPNP_FAILED;
    for (size_t i = 0; i < count; ++i) objects[i].id = nullptr;
    NoneAdded(objects, count, UPNP_FAILED);
    // Running out of memory is a failed add (the transaction rolls back), never an
    // exception out of the interface.
    try {
        return AddObjectRows(objects, count);
    } catch (const std::bad_alloc&) {
        return NoneAdded(objects, count, UPNP_FAILED);
    }
}

int CSqlLiteDataBaseWrapper::AddOneObject(const SqlConnection& db, const NewObject& object, bool savepoint,
                                          CAddLookups& lookups, IUpnpDatabaseObjectID** id, bool* wrote) {
    *wrote = false;
    if (!object.parent || !object.elements || object.count < 0) return UPNP_FAILED;
    int64_t parentNode = -1;
    const bool knownWritable = ParseNodeId(object.parent->GetString(), &parentNode) &&
                               lookups.writableParents.find(parentNode) != lookups.writableParents.end();
    if (!knownWritable) {
        const int checked = CheckWritable(object.parent, &parentNode);
        if (checked != UPNP_OK) return checked;
        lookups.writableParents.emplace(parentNode, true);
    }
    ObjectRecord record;
    ParseAttributeList(db, object.elements, object.count, &record, &lookups);
    if (!record.title || record.classId < 0) return UPNP_FAILED;
    // Past this point a failure leaves rows behind unless they are taken back.
    if (savepoint && RunStatement(db, "SAVEPOINT add_object;") != SQLITE_OK) return UPNP_FAILED;
    int64_t node = -1;
    int result = InsertObjectRows(db, parentNode, record, object.elements, object.count, &node, &lookups);
    CDatabaseObjectID* created = result == UPNP_OK ? CDatabaseObjectID::Create(m_allocator.GetApi(), node) : nullptr;
    if (!created) {
        *wrote = true;
        if (savepoint) {
            RunStatement(db, "ROLLBACK TO add_object;");
            RunStatement(db, "RELEASE add_object;");
            lookups.Clear();
        }
        return result == UPNP_OK ? UPNP_FAILED : result;
    }
    if (savepoint) RunStatement(db, "RELEASE add_object;");
    *id = created;
    return UPNP_OK;
}

namespace {
// The node-path trigger as the file stores it, and the only trigger of the schema.
const char kStoredNodePathTrigger[] =
    "CREATE TRIGGER [node_add_child] AFTER INSERT ON nodes FOR EACH ROW BEGIN  insert into node_path (id, path) "
    "SELECT NEW.node_id, path ||'-'|| NEW.node_id from node_path where id = NEW.parent_node_id; END";

// A batch at least this long writes its node paths itself: switching the trigger off and
// on again makes the connection prepare its statements anew, which only a batch repays.
constexpr size_t kOwnNodePathsBatch = 8;

// Switches the connection's triggers off for a scope when the schema's only trigger is
// the node-path one: a trigger that reads the table it writes copies its select into a
// temporary table for every node, and the add path writes the same row for less.
class NodePathTriggerOff {
public:
    explicit NodePathTriggerOff(sqlite3* db) : m_db(db) {
        CSqlText triggers(::QueryTextDup(db, "select group_concat(sql, ';') from sqlite_master where type = 'trigger';"));
        if (!triggers.get() || std::strcmp(triggers.get(), kStoredNodePathTrigger) != 0) return;
        int enabled = 1;
        m_off = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) == SQLITE_OK && enabled == 0;
    }
    ~NodePathTriggerOff() {
        int enabled = 0;
        if (m_off) sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &enabled);
    }
    NodePathTriggerOff(const NodePathTriggerOff&) = delete;
    NodePathTriggerOff& operator=(const NodePathTriggerOff&) = delete;
    bool Off() const { return m_off; }

private:
    sqlite3* m_db;
    bool m_off = false;
};
}  // namespace

bool CSqlLiteDataBaseWrapper::AddEachObject(const SqlConnection& db, NewObject* objects, size_t count,
                                            bool savepoints, bool writeNodePaths) {
    CAddLookups lookups(m_allocator.Memory());
    lookups.writeNodePaths = writeNodePaths;
    for (size_t i = 0; i < count; ++i) {
        bool wrote = false;
        objects[i].result = AddOneObject(db, objects[i], savepoints, lookups, &objects[i].id, &wrote);
        if (wrote && !savepoints) return false;
        // The engine ended the transaction itself (a full disk, say): what follows would
        // commit statement by statement.
        if (sqlite3_get_autocommit(db)) return false;
    }
    return true;
}

int CSqlLiteDataBaseWrapper::AddObjectRows(NewObject* objects, size_t count) {
    {
        CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
        if (!m_connection) return UPNP_FAILED;
        ++m_changes;
        const SqlConnection db = Connection();
        // First without a savepoint per object: adds that fail past their first write are
        // rare, and then the whole transaction is rolled back and written again, each
        // object in a savepoint of its own, so that only the failed ones are left out.
        bool committed = false;
        std::unique_ptr<NodePathTriggerOff> trigger;
        if (count >= kOwnNodePathsBatch) trigger = std::make_unique<NodePathTriggerOff>(m_connection);
        const bool writeNodePaths = trigger && trigger->Off();
        for (const bool savepoints : {false, true}) {
            CTransaction transaction(m_connection, true);
            if (!transaction.IsActive()) break;
            if (!AddEachObject(db, objects, count, savepoints, writeNodePaths)) {
                NoneAdded(objects, count, UPNP_FAILED);
                continue;
            }
            size_t added = 0;
            for (size_t i = 0; i < count; ++i) added += objects[i].id ? 1 : 0;
            if (added > 0) RaiseSystemUpdateID(static_cast<int64_t>(added));
            committed = transaction.Commit();
            break;
        }
        if (!committed) return NoneAdded(objects, count, UPNP_FAILED);
    }
    bool anyAdded = false;
    for (size_t i = 0; i < count; ++i) anyAdded = anyAdded || objects[i].id;
    if (anyAdded) NotifySystemUpdateID();
    for (size_t i = 0; i < count; ++i) {
        const NewObject& object = objects[i];
        if (object.id) NotifyWritten(object.parent, object.id, object.elements, object.count, UPNP_ITEM_ADDED);
    }
    return UPNP_OK;
}

int32_t CSqlLiteDataBaseWrapper::UpdateObject(IUpnpDatabaseObjectID* object, const UpnpXmlElement* current,
                                              const UpnpXmlElement* replacement, int32_t count, int32_t) {
    try {
        return UpdateObjectRows(object, current, replacement, count);
    } catch (const std::bad_alloc&) {
        return UPNP_FAILED;
    }
}

int CSqlLiteDataBaseWrapper::UpdateObjectRows(IUpnpDatabaseObjectID* object, const UpnpXmlElement* current,
                                              const UpnpXmlElement* replacement, int32_t count) {
    if (!current || !replacement || count == 0) return m_connection ? UPNP_OK : UPNP_FAILED;
    if (count < 0 || !object) return UPNP_FAILED;
    if (AttributeListsEqual(current, replacement, count)) return m_connection ? UPNP_OK : UPNP_FAILED;
    ObjectRecord record;
    {
        CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
        if (!m_connection) return UPNP_FAILED;
        ++m_changes;
        int64_t node = -1;
        int result = CheckWritable(object, &node);
        if (result != UPNP_OK) return result;
        const SqlConnection db = Connection();
        result = ParseAttributeList(db, replacement, count, &record);
        if (result != UPNP_OK) return result;
        int64_t objectId = -1, currentClass = -1;
        if (FindObjectOfNode(db, node, &objectId, &currentClass) != UPNP_OK) return UPNP_NOT_FOUND;
        CTransaction transaction(m_connection);
        if (!transaction.IsActive()) return UPNP_FAILED;
        result = WriteUpdatedRows(db, node, objectId, currentClass, record, current, replacement, count);
        if (!SqlSucceeded(result)) return result;
        RaiseSystemUpdateID();
        if (!transaction.Commit()) return UPNP_FAILED;
    }
    NotifySystemUpdateID();
    CDatabaseObjectID* parentId = CDatabaseObjectID::Create(m_allocator.GetApi(), record.parentId);
    NotifyWritten(parentId, object, replacement, count, UPNP_ITEM_UPDATED);
    if (parentId) parentId->Release();
    return UPNP_OK;
}

int32_t CSqlLiteDataBaseWrapper::DeleteItem(IUpnpContentDirectoryItem* item, int32_t roleId) {
    if (!item || !item->GetObjectID()) return UPNP_FAILED;
    NotifyItemChanged(item, UPNP_ITEM_DELETING);
    UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>(item->GetObjectID()->GetString())};
    return DeleteObjects(&filter, 1, roleId);
}

int32_t CSqlLiteDataBaseWrapper::DeleteObjects(const UpnpNameValuePair* filters, int32_t count, int32_t) {
    if (DeleteObjectsLocked(filters, count) != UPNP_OK) return UPNP_FAILED;
    NotifySystemUpdateID();
    return UPNP_OK;
}

int CSqlLiteDataBaseWrapper::DeleteObjectsLocked(const UpnpNameValuePair* filters, int32_t count) {
    CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
    if (!m_connection) return UPNP_FAILED;
    ++m_changes;
    bool hasId = false, hasPath = false;
    const char* id = FindFilter(filters, count, "@id", &hasId);
    const char* path = FindFilter(filters, count, "vovizi:filepath", &hasPath);
    if (hasId ? !id : !path) return UPNP_FAILED;
    CSqlText targets(hasId ? sqlite3_mprintf("select dlna_object_id from nodes where node_id = %Q", id)
                           : sqlite3_mprintf("select dlna_object_id from dlna_files where path=%Q", path));
    if (!targets.get()) return UPNP_FAILED;
    CSqlText subtree(sqlite3_mprintf(kSubtreeNodes, targets.get(), targets.get()));
    CTransaction transaction(m_connection);
    if (!transaction.IsActive()) return UPNP_FAILED;
    if (!SqlSucceeded(DeleteSelectedNodes(m_connection, subtree.get()))) return UPNP_FAILED;
    CSqlText empty(SelectEmptyValueContainers(-1));
    if (!SqlSucceeded(DeleteSelectedNodes(m_connection, empty.get()))) return UPNP_FAILED;
    RaiseSystemUpdateID();
    return transaction.Commit() ? UPNP_OK : UPNP_FAILED;
}

namespace {
// One query's connection, leased for the whole query; a connection of its own reads in
// one transaction (one snapshot, one lock of the file for all its statements) when the
// query has more than one statement to run.
class LeasedReader {
public:
    LeasedReader(CReaderConnections& pool, sqlite3* shared, CStatementCache* statements, std::atomic<int>* seen,
                 bool oneSnapshot)
        : m_pool(pool), m_lease(pool.Take(shared, statements, seen)) {
        if (m_lease.own && oneSnapshot) m_reading = RunStatement(Connection(), "BEGIN") == SQLITE_OK;
    }
    ~LeasedReader() {
        if (m_reading) RunStatement(Connection(), "COMMIT");
        m_pool.Give(m_lease);
    }
    LeasedReader(const LeasedReader&) = delete;
    LeasedReader& operator=(const LeasedReader&) = delete;
    SqlConnection Connection() const { return SqlConnection(m_lease.db, m_lease.statements); }
    std::atomic<int>* SeenVersion() const { return m_lease.seenVersion; }

private:
    CReaderConnections& m_pool;
    CReaderConnections::Lease m_lease;
    bool m_reading = false;
};

// The first column of a count statement's row, or 0 when the engine refuses it.
uint32_t CountMatches(sqlite3* db, const char* sql) {
    int64_t counted = 0;
    // A statement the engine refuses counts nothing, as it selects nothing.
    return ::QueryInt64(db, sql, &counted) == UPNP_OK ? static_cast<uint32_t>(counted) : 0;
}
}  // namespace

int CSqlLiteDataBaseWrapper::PrepareReader(sqlite3* db) {
    const int result = ExecSql(db, kCreateFullObjectView);
    return result != SQLITE_OK ? result : ExecSql(db, kCreateAttributesView);
}

CSqlLiteDataBaseWrapper::IUpnpContentDirectoryItemEnumerator* CSqlLiteDataBaseWrapper::Query(
    const UpnpNameValuePair* filters, int32_t count, int32_t roleId, const char* searchCriteria,
    const char* sortCriteria, int32_t startingIndex, int32_t requestedCount, uint32_t* totalMatches) {
    CItemEnumerator* items = CItemEnumerator::Create(m_allocator.GetApi());
    if (!items) return nullptr;
    // Out of memory anywhere on the way is an error, not a shorter answer.
    if (!FillQueryResult(items, filters, count, roleId, searchCriteria, sortCriteria, startingIndex, requestedCount,
                         totalMatches)) {
        items->Release();
        return nullptr;
    }
    return items;
}

bool CSqlLiteDataBaseWrapper::FillQueryResult(CItemEnumerator* items, const UpnpNameValuePair* filters,
                                              int32_t count, int32_t roleId, const char* searchCriteria,
                                              const char* sortCriteria, int32_t startingIndex,
                                              int32_t requestedCount, uint32_t* totalMatches) noexcept {
    CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
    if (IsRootFilter(filters, count)) {
        CItemInfo* root = CItemInfo::CreateRootItem(m_allocator.GetApi());
        const bool added = root && items->AddItem(root);
        if (root) root->Release();
        return added;
    }
    if (totalMatches) *totalMatches = 0;
    if (!m_connection) return true;
    // The whole answer on one connection and, when it is a reader's own, one snapshot:
    // its count and its rows see the same store.
    // An object asked for by its id is mostly one kept item: no transaction for it.
    const bool byId = count == 1 && filters && filters[0].name && std::strcmp(filters[0].name, "@id") == 0;
    LeasedReader reader(m_readers, m_connection, &m_statements, &m_sharedSeen, !byId);
    const SqlConnection db = reader.Connection();
    try {
        SelectStatements statements(m_allocator);
        if (!BuildSelectQuery(db, m_allocator, filters, count, roleId, searchCriteria, sortCriteria, startingIndex,
                              requestedCount, &statements))
            return true;
        if (statements.byId) {
            const CResultOrderCache::Version version = CurrentVersion(db, reader.SeenVersion());
            if (!FillRowsOfIds(db, items, statements.rowOfId.c_str(), &statements.id, 1, &version)) return false;
            if (totalMatches) *totalMatches = items->GetCount();
            return true;
        }
        if (!statements.order.empty())
            return FillFromOrder(db, reader.SeenVersion(), items, statements, startingIndex, requestedCount,
                                 totalMatches);
        if (totalMatches) *totalMatches = CountMatches(db, statements.count.c_str());
        CSqlStatement rows(db.db, statements.rows.c_str());
        CSqlStatement attributes(db, CItemInfo::kAttributeQuery);
        if (!rows.ok() || !attributes.ok()) return rows.result() != SQLITE_NOMEM && attributes.result() != SQLITE_NOMEM;
        int step = SQLITE_ROW;
        while ((step = rows.Step()) == SQLITE_ROW) {
            CItemInfo* item = CItemInfo::CreateItemFromRow(m_allocator.GetApi(), rows.get(), attributes.get());
            const bool added = item && items->AddItem(item);
            if (item) item->Release();
            if (!added) return false;
        }
        return step != SQLITE_NOMEM;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CSqlLiteDataBaseWrapper::FillFromOrder(const SqlConnection& db, std::atomic<int>* seenVersion,
                                            CItemEnumerator* items, const SelectStatements& statements,
                                            int32_t startingIndex, int32_t requestedCount, uint32_t* totalMatches) {
    const CResultOrderCache::Version version = CurrentVersion(db, seenVersion);
    SqlVector<int64_t> page(m_allocator);
    uint32_t total = 0;
    if (!m_orders.Page(db.db, version, statements.order, statements.count, startingIndex, requestedCount, &page,
                       &total))
        return false;
    if (totalMatches) *totalMatches = total;
    return FillRowsOfIds(db, items, statements.rowOfId.c_str(), page.data(), page.size(),
                         statements.idsAreNodes ? &version : nullptr);
}

CResultOrderCache::Version CSqlLiteDataBaseWrapper::CurrentVersion(const SqlConnection& db,
                                                                   std::atomic<int>* seenVersion) {
    // A read first, so that the engine has looked for commits of other connections
    // before it reports its data version; a version this connection has not seen
    // means a commit that kept orders and items may not know of.
    RunStatement(db, "select count(*) from variables;");
    int dataVersion = 0;
    sqlite3_file_control(db.db, "main", SQLITE_FCNTL_DATA_VERSION, &dataVersion);
    if (seenVersion->exchange(dataVersion) != dataVersion) ++m_outsideChanges;
    return {m_changes, m_outsideChanges.load()};
}

bool CSqlLiteDataBaseWrapper::FillRowsOfIds(const SqlConnection& db, CItemEnumerator* items, const char* rowOfId,
                                            const int64_t* ids, size_t count,
                                            const CResultOrderCache::Version* nodeVersion) {
    CSqlStatement row(db, rowOfId);
    CSqlStatement attributes(db, CItemInfo::kAttributeQuery);
    if (!row.ok() || !attributes.ok()) return row.result() != SQLITE_NOMEM && attributes.result() != SQLITE_NOMEM;
    for (size_t i = 0; i < count; ++i) {
        if (IUpnpContentDirectoryItem* kept = nodeVersion ? m_items.Find(*nodeVersion, ids[i]) : nullptr) {
            const bool added = items->AddItem(kept);
            kept->Release();
            if (!added) return false;
            continue;
        }
        sqlite3_reset(row.get());
        sqlite3_bind_int64(row.get(), 1, ids[i]);
        const int step = row.Step();
        if (step == SQLITE_NOMEM) return false;
        if (step != SQLITE_ROW) continue;  // gone since the order was read: not in this page
        CItemInfo* item = CItemInfo::CreateItemFromRow(m_allocator.GetApi(), row.get(), attributes.get());
        const bool added = item && items->AddItem(item);
        if (added && nodeVersion) m_items.Keep(*nodeVersion, ids[i], item);
        if (item) item->Release();
        if (!added) return false;
    }
    return true;
}

uint32_t CSqlLiteDataBaseWrapper::GetMatchCount(const UpnpNameValuePair* filters, int32_t count, int32_t roleId,
                                                const char* searchCriteria) {
    if (IsRootFilter(filters, count)) return 1;
    CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
    if (!m_connection) return 0;
    LeasedReader reader(m_readers, m_connection, &m_statements, &m_sharedSeen, true);
    try {
        SelectStatements statements(m_allocator);
        if (!BuildSelectQuery(reader.Connection(), m_allocator, filters, count, roleId, searchCriteria, nullptr, -1,
                              -1, &statements))
            return 0;
        return CountMatches(reader.Connection(), statements.count.c_str());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CSqlLiteDataBaseWrapper::FindRole(const char* roleName, int32_t* roleId) {
    int64_t id = 0;
    int result = QueryInt64f(m_connection, &id, "select role_id from roles where role_name = %Q;", roleName);
    if (result == UPNP_OK && roleId) *roleId = static_cast<int32_t>(id);
    return result;
}

int32_t CSqlLiteDataBaseWrapper::GetOrCreateRole(const char* roleName, const char* homeDirectory,
                                                 int32_t* roleId) {
    if (!roleName || !homeDirectory) return UPNP_FAILED;
    {
        CRWLockGuard guard(m_lock, CRWLockGuard::kRead);
        if (!m_connection) return UPNP_FAILED;
        int found = FindRole(roleName, roleId);
        if (found != UPNP_NOT_FOUND) return found;
    }
    CRWLockGuard guard(m_lock, CRWLockGuard::kWrite);
    ++m_changes;
    // Another thread may have made it between the two locks.
    int found = FindRole(roleName, roleId);
    if (found != UPNP_NOT_FOUND) return found;
    if (!SqlSucceeded(ExecSqlf(m_connection, kInsertRoleAtRootChildSql, roleName, homeDirectory, homeDirectory)))
        return UPNP_FAILED;
    // No root child has that title: there is no role to report.
    if (sqlite3_changes(m_connection) == 0) return UPNP_NOT_FOUND;
    if (roleId) *roleId = static_cast<int32_t>(sqlite3_last_insert_rowid(m_connection));
    return UPNP_OK;
}
