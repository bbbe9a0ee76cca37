#pragma once
// The media server's library manager behind IUpnpFileSystemCommander: the shared folders,
// the detectors, and the walks that scan folders into the content database and bring
// what it holds up to date.
#include <atomic>
#include <cstdint>
#include <vector>

#include "IUpnpFileSystemCommander.h"
#include "core/base/CNetRefCounted.h"
#include "core/platform/OsPrimitives.h"

class CObjectRecords;

class CFileSystemCommander
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander> {
public:
    using IMediaDetector = Quorvan::Nevrasca::UpnpStack::IMediaDetector;
    using INetStream = Quorvan::Nevrasca::INetStream;
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using IUpnpContentDirectoryItemEnumerator = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;
    using IUpnpDatabase = Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
    using IUpnpDatabaseObjectID = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;
    using IUpnpFileSystemObserver = Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemObserver;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

    CFileSystemCommander(UpnpGetApiFunc getApi, IUpnpDatabase* database);
    ~CFileSystemCommander() override;

    // The export's steps after construction: the built-in detectors, then the "All
    // Folders" container and the shared folders below it. False: the commander is unusable.
    bool Initialize();

    void SetMimeFilter(const char** mimeTypes, int32_t count) override;
    int32_t Rescan(const char16_t* path) override;
    int32_t AddFolder(const char16_t* path) override;
    int32_t RemoveFolder(const char16_t* path) override;
    void AbortScan() override;
    const char16_t* GetFolder(uint32_t index) override;
    uint32_t GetFolderCount() override;
    int64_t GetFileSize(const char16_t* path) override;
    bool Exists(const char16_t* path) override;
    bool IsDirectory(const char16_t* path) override;
    IMediaDetector* DetectFile(const char16_t* path) override;
    INetStream* OpenFile(const char16_t* path) override;
    int32_t AddDetector(IMediaDetector* detector) override;
    uint32_t CountFiles(const char16_t* path) override;
    int32_t AddObserver(IUpnpFileSystemObserver* observer) override;
    int32_t RemoveObserver(IUpnpFileSystemObserver* observer) override;

    // File detection; under the lock (the detectors keep per-file state).
    bool IsSkippedFile(const char16_t* path);
    // The same test on an open stream (NULL: skipped), read from where it stands.
    static bool IsSkippedStream(INetStream* stream);
    IMediaDetector* FindDetectorByMime(const char* mime);  // no reference for the caller
    IMediaDetector* FindDetector(const char16_t* path);    // one reference for the caller
    // The same on an open stream (NULL: none), each detector from its start.
    IMediaDetector* FindDetector(INetStream* stream);
    bool IsMimeAllowed(const char* mime);
    // A detection with the scan-time MIME filter, as records; none when the file is not
    // detected or not allowed.
    void DetectRecords(const char16_t* path, CObjectRecords& records);
    void DetectRecords(INetStream* stream, CObjectRecords& records);

private:
    // A walk stops once AbortScan has been called after it started.
    using AbortMark = uint32_t;
    AbortMark StartWalk() const { return m_abortCount.load(); }
    bool Aborted(AbortMark mark) const { return m_abortCount.load() != mark; }

    bool RegisterBuiltInDetectors();
    bool FindAllFolders();
    void ReloadSharedFolders();
    void NotifyObservers(const char16_t* path);

    // The first object (with a reference) that a query with one filter finds, or NULL.
    IUpnpContentDirectoryItem* FindFirst(const char* name, const char* value, int32_t roleId, int32_t count);
    IUpnpDatabaseObjectID* CreateFolderContainer(const char16_t* canonicalPath);
    uint32_t ScanFolder(const char16_t* path, bool skipExisting, AbortMark mark);
    int32_t SyncFolder(const char16_t* path, AbortMark mark);
    int32_t RefreshObjects(const char* utf8Path, AbortMark mark);
    void RefreshFile(IUpnpContentDirectoryItem* item, const char16_t* path);

    // Shared folders: index of the first one equal to path (unit by unit), or -1.
    int32_t FindSharedFolder(const char16_t* path) const;
    bool AppendSharedFolder(const char16_t* path);
    void RemoveSharedFolder(const char16_t* path);

    template <class T>
    using HostVector = std::vector<T, CQVStdAllocator<T>>;

    HostVector<IMediaDetector*> m_detectors;
    HostMemory m_memory;
    IUpnpDatabase* m_database;
    std::atomic<uint32_t> m_abortCount{0};
    HostVector<char16_t*> m_sharedFolders;
    int32_t m_scannerRoleId = 0;
    int32_t m_userRoleId = 0;
    IUpnpDatabaseObjectID* m_allFoldersId = nullptr;
    HostVector<char*> m_mimeFilter;
    HostVector<IUpnpFileSystemObserver*> m_observers;
    OsMutex m_lock;
    OsMutex m_observerLock;  // a leaf: held only to read or change m_observers
};
