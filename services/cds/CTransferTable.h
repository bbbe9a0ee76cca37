#pragma once
// The ContentDirectory's resource transfers: ImportResource, ExportResource,
// StopTransferResource and GetTransferProgress, the table of running and recently ended
// transfers, the end of an import written into the database, and the reaper thread that
// drops ended transfers 30 s after their end.
//
// The host's transfer objects move the bytes. Only sources and destinations this server
// can vouch for reach the host: an import reads an http:// source into an import URI
// that this service handed out; an export writes one of this server's own served files
// to an http:// destination.
//
// Locks: the transfer lock guards the table and the handed-out URIs; no answer is sent
// while it is held. The end of an import writes the database under it, so that a
// progress request that says COMPLETED comes after the object is up to date.
#include <cstdint>
#include <functional>
#include <map>

#include "IUpnpClientHandler.h"
#include "IUpnpContentDirectoryItem.h"
#include "IUpnpDatabase.h"
#include "IUpnpHostProvider.h"
#include "IUpnpTransfer.h"
#include "core/base/HostBuffer.h"
#include "core/device/CUpnpService.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"

class CTransferTable {
public:
    using Clock = int64_t (*)();
    // The real path of an object's file when it may be served, else empty.
    using ServedPath = std::function<HostBuffer<char16_t>(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem*)>;

    static constexpr int64_t kKeepEndedMs = 30000;
    static constexpr uint32_t kReaperPassMs = 100;
    // Import URIs remembered; the oldest is forgotten beyond this.
    static constexpr size_t kMaxImportUris = 4096;
    // How long a stopped transfer may take to report its end when the service goes.
    static constexpr int64_t kEndReportGraceMs = 10000;

    // As CContentEditing's.
    CTransferTable(CUpnpService& service, Quorvan::Nevrasca::UpnpStack::IUpnpService* face,
                   Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database, const HostMemory& memory);
    // Stops every transfer and waits for their ends (StopAll), then lets them go.
    ~CTransferTable();
    CTransferTable(const CTransferTable&) = delete;
    CTransferTable& operator=(const CTransferTable&) = delete;

    // Tests move time; NULL restores the stack's clock.
    void SetClock(Clock clock);
    // The reaper: started unless it runs, stopped and joined.
    void StartReaper();
    void StopReaper();
    // Asks every running transfer to stop and waits until each has reported its end
    // (one that stopped running without a report is given kEndReportGraceMs).
    void StopAll();

    // An import URI the service handed out in a CreateObject result.
    void RememberImportUri(const char* uri);

    // The handlers: 0 once a response or a fault went out; negative when nothing was sent.
    int32_t ImportResource(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                           uint32_t length, Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider,
                           Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* notifier);
    // prefixes: the paths under which the service serves its objects' files.
    int32_t ExportResource(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                           uint32_t length, Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider,
                           Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* notifier,
                           const char* contentPrefix, const char* const* extraPrefixes, size_t extraCount,
                           const ServedPath& servedPath);
    int32_t StopTransferResource(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                                 uint32_t length);
    int32_t GetTransferProgress(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                                uint32_t length);
    // From the host's transfer thread.
    void OnTransferFinished(uint32_t id, const char* const* resources, uint32_t count);

    size_t GetCount();

    // True for "http://" followed by a host (letter case of the scheme ignored) and no
    // control character anywhere.
    static bool IsHttpUri(const char* uri);
    // The decoded local path of a "file:///" URI (leading '/' kept, %-escapes decoded),
    // or empty: another scheme, a host part, a bad or NUL escape, or a ".." segment.
    static HostBuffer<char> FilePathOfUri(const HostMemory& memory, const char* uri);

private:
    struct Record {
        Quorvan::Nevrasca::UpnpStack::IUpnpTransfer* transfer;  // one reference
        int64_t endedAt;                                         // INT64_MAX until the end is reported
        char* destination;                                       // an import's; NULL for an export
    };
    using Table = std::map<uint32_t, Record, std::less<uint32_t>, CQVStdAllocator<std::pair<const uint32_t, Record>>>;

    void TransferCleanupThread();
    void ReapEnded(int64_t now);
    // Under the transfer lock: the object that announced the import takes the file.
    void RecordImport(const char* destination, const char* const* resources, uint32_t count);
    // Starts the host's transfer and keeps it. 0, or the fault to answer.
    int32_t StartTransfer(Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider, int32_t direction,
                          const char* source, const char* destination,
                          Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* notifier, uint32_t* id);
    bool WasHandedOut(const char* uri);
    // True while a transfer into that destination has not ended.
    bool IsImporting(const char* destination);
    bool ReadTransferId(const char* body, uint32_t length, const char* action, uint32_t* id);
    HostBuffer<char> Argument(const char* body, uint32_t length, const char* action, const char* name);
    int32_t Fault(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, int32_t code);
    int32_t SendTransferId(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* response,
                           uint32_t id);
    void FreeRecord(Record& record);

    CUpnpService& m_service;
    Quorvan::Nevrasca::UpnpStack::IUpnpService* m_face;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database;
    HostMemory m_memory;
    Clock m_clock;  // under the transfer lock
    OsMutex m_lock;
    Table m_table;
    std::vector<char*, CQVStdAllocator<char*>> m_importUris;
    OsEvent m_stop = nullptr;
    CWorkerThread m_reaper;
};
