#pragma once
// The content database object: the one engine connection to the database file, its
// reader/writer lock and its observers.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "IUpnpDatabase.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/CQVStdAllocator.h"
#include "core/base/HostBuffer.h"
#include "core/platform/CRWLock.h"
#include "database/CAddLookups.h"
#include "database/CItemCache.h"
#include "database/CReaderConnections.h"
#include "database/CResultOrderCache.h"
#include "database/CStatementCache.h"
#include "database/SqlConnection.h"

class CItemEnumerator;

class CSqlLiteDataBaseWrapper
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpDatabase> {
public:
    using IUpnpDatabaseObjectID = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;
    using IUpnpDatabaseObserver = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver;
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using IUpnpContentDirectoryItemEnumerator =
        Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    explicit CSqlLiteDataBaseWrapper(UpnpGetApiFunc getApi);
    ~CSqlLiteDataBaseWrapper() override;

    IUpnpDatabaseObjectID* CreateObjectID(const char* id) override;
    int32_t AddObject(IUpnpDatabaseObjectID* parent, const UpnpXmlElement* elements, int32_t count,
                      IUpnpDatabaseObjectID** newId, int32_t roleId) override;
    int32_t UpdateObject(IUpnpDatabaseObjectID* object, const UpnpXmlElement* current,
                         const UpnpXmlElement* replacement, int32_t count, int32_t roleId) override;
    int32_t DeleteItem(IUpnpContentDirectoryItem* item, int32_t roleId) override;
    int32_t DeleteObjects(const UpnpNameValuePair* filters, int32_t count, int32_t roleId) override;
    int32_t GetVariable(char* buffer, uint32_t* inOutLength, const char* name,
                        int32_t reserved) override;
    IUpnpContentDirectoryItemEnumerator* Query(const UpnpNameValuePair* filters, int32_t count,
                                               int32_t roleId, const char* searchCriteria,
                                               const char* sortCriteria, int32_t startingIndex,
                                               int32_t requestedCount,
                                               uint32_t* totalMatches) override;
    uint32_t GetMatchCount(const UpnpNameValuePair* filters, int32_t count, int32_t roleId,
                           const char* searchCriteria) override;
    int32_t GetOrCreateRole(const char* roleName, const char* homeDirectory,
                            int32_t* roleId) override;
    void AddObserver(IUpnpDatabaseObserver* observer) override;
    void RemoveObserver(IUpnpDatabaseObserver* observer) override;

    // Opens (or creates and builds) the file; 0, 1 for a refused upgrade, else a failure.
    int Open(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver);
    int Close();

    // The clock of the SystemUpdateID notification window (GetTickCountMs by default).
    void SetClock(int64_t (*clock)());

    // One object of AddObjects: what AddObject takes, and what became of it.
    struct NewObject {
        IUpnpDatabaseObjectID* parent;
        const UpnpXmlElement* elements;
        int32_t count;
        IUpnpDatabaseObjectID* id;  // set by AddObjects: with a reference for the caller, or NULL
        int32_t result;             // set by AddObjects: AddObject's result for this object
    };
    // AddObject for several objects in one write transaction (a scan's many files cost one
    // commit, not one each), in order. Each object is added or fails on its own;
    // observers hear of the added ones after the commit, in order. UPNP_OK when the
    // transaction was committed, else every result says why nothing was added.
    int32_t AddObjects(NewObject* objects, size_t count);

    int QueryInt64(const char* sql, int64_t* out);
    int QueryText(const char* sql, char* buffer, uint32_t* inOutLength);
    char* QueryTextDup(const char* sql);

private:
    // The UTF-8 form of a non-empty, well-formed UTF-16 path in the object's memory, or
    // an empty buffer.
    HostBuffer<char> PathToUtf8(const char16_t* path);
    int OpenLocked(const char16_t* path, IUpnpDatabaseObserver* upgradeObserver);
    // Whether id names a node whose object may be changed (or added under), checked
    // under the write lock the caller holds for its change, so that nothing is deleted
    // between the check and the write: 0 with *node, -2 no such node or object, -3
    // restricted, -1 when the check cannot run.
    int CheckWritable(IUpnpDatabaseObjectID* id, int64_t* node);
    // The connection with the statement cache its writes run through.
    SqlConnection Connection() { return SqlConnection(m_connection, &m_statements); }
    // Inside the change's own transaction: the change and its SystemUpdateID are
    // committed together (the result is not used: the change stands without it). A
    // batch of adds raises it once by the number of objects added.
    void RaiseSystemUpdateID(int64_t changes = 1);
    // After the commit, with the database lock released: tells the observers the new
    // value at most once per kNotifyIntervalMs.
    void NotifySystemUpdateID();
    // The durability every open chooses and the indexes of the lookups writes make.
    void PrepareConnection();
    void NotifyItemChanged(IUpnpContentDirectoryItem* item, int32_t change);
    // NotifyItemChanged with an item made from the elements of an add or an update.
    void NotifyWritten(IUpnpDatabaseObjectID* parentId, IUpnpDatabaseObjectID* id,
                       const UpnpXmlElement* elements, int32_t count, int32_t change);
    // Query's work under the read lock: false when memory ran out on the way.
    bool FillQueryResult(CItemEnumerator* items, const UpnpNameValuePair* filters, int32_t count, int32_t roleId,
                         const char* searchCriteria, const char* sortCriteria, int32_t startingIndex,
                         int32_t requestedCount, uint32_t* totalMatches) noexcept;
    int FindRole(const char* roleName, int32_t* roleId);
    // The page of a result whose order may be kept between requests, under the read
    // lock the caller holds: false when memory ran out.
    bool FillFromOrder(const SqlConnection& db, std::atomic<int>* seenVersion, CItemEnumerator* items,
                       const SelectStatements& statements, int32_t startingIndex, int32_t requestedCount,
                       uint32_t* totalMatches);
    // The rows of the ids in order (those still there), by the statement of one id.
    // nodeVersion: the ids are node ids, and items kept at that version may be used.
    bool FillRowsOfIds(const SqlConnection& db, CItemEnumerator* items, const char* rowOfId, const int64_t* ids,
                       size_t count, const CResultOrderCache::Version* nodeVersion);
    // The version of the store that kept orders and items are valid for, as seen from db.
    CResultOrderCache::Version CurrentVersion(const SqlConnection& db, std::atomic<int>* seenVersion);
    // Readies a reader's connection: the temporary views queries read.
    static int PrepareReader(sqlite3* db);
    // AddObject and UpdateObject, which may throw std::bad_alloc.
    int AddObjectRows(NewObject* objects, size_t count);
    // Releases the ids made so far and gives every object the result; returns it.
    static int NoneAdded(NewObject* objects, size_t count, int result);
    // One object's parent check and rows inside the open transaction: 0 with *id (one
    // reference), else the failure. *wrote: it failed after writing, and its rows stay
    // unless savepoint was set (then they are taken back alone, and lookups cleared).
    int AddOneObject(const SqlConnection& db, const NewObject& object, bool savepoint, CAddLookups& lookups,
                     IUpnpDatabaseObjectID** id, bool* wrote);
    // AddOneObject for each object in order, in the open transaction. False, at the first
    // failure after a write, when the objects have no savepoints: the transaction must
    // then be rolled back.
    // writeNodePaths: the node-path trigger is off, the adds write those rows.
    bool AddEachObject(const SqlConnection& db, NewObject* objects, size_t count, bool savepoints,
                       bool writeNodePaths);
    int UpdateObjectRows(IUpnpDatabaseObjectID* object, const UpnpXmlElement* current,
                         const UpnpXmlElement* replacement, int32_t count);
    // The deletion itself, under the write lock: 0 or -1.
    int DeleteObjectsLocked(const UpnpNameValuePair* filters, int32_t count);

    static constexpr int64_t kNotifyIntervalMs = 1000;
    static constexpr int kBusyTimeoutMs = 5000;

    sqlite3* m_connection;
    CRWLock m_lock;
    // Guards the observer list and the notification window. Taken by Add/RemoveObserver
    // and around every notification, never while m_lock is held (observers are called
    // after the change's lock is released), so an observer's own locks never wait on the
    // database lock. Recursive: an observer may change the database from its call.
    OsMutex m_observerLock;
    std::vector<IUpnpDatabaseObserver*, CQVStdAllocator<IUpnpDatabaseObserver*>> m_observers;
    int64_t m_lastNotifyMs;
    CQVStdAllocator<char> m_allocator;
    CStatementCache m_statements;  // finalized before the connection closes
    CResultOrderCache m_orders;    // emptied when the connection closes
    CReaderConnections m_readers;  // closed before the connection
    CItemCache m_items;            // emptied when the connection closes
    std::atomic<int> m_sharedSeen{0};            // the data version m_connection's queries saw last
    std::atomic<uint64_t> m_outsideChanges{0};   // commits a reader noticed, made on other connections
    // Raised under the write lock by every operation that may change the store: a kept
    // order read before it is no longer used.
    uint64_t m_changes = 0;
    int64_t (*m_clock)();
};
