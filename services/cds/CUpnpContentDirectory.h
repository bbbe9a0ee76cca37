#pragma once
// The ContentDirectory:1 service of a MediaServer: Browse and Search answered from the
// content database as DIDL-Lite, the fixed capabilities, SystemUpdateID (answered and
// sent to subscribers as the database reports changes), and the host's configuration
// of thumbnails, transcoders and further resources.
//
// It also serves the media behind the URLs its DIDL-Lite lists: an item's file (byte
// ranges), a host transcoder's output (time ranges) and the host's thumbnails.
//
// Connection threads answer actions at once: the configuration is set before Start
// and only read afterwards; every answer is built in the connection's own buffers.
// The served items are cached across connections and the cache is dropped whenever
// the database changes.
//
// Clients may also edit the content (CContentEditing) and copy resources in and out
// through the host's transfers (CTransferTable, with its reaper thread running while
// the service is started).
#include <atomic>
#include <cstdint>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabaseObserver.h"
#include "IUpnpTransfer.h"
#include "core/base/HostBuffer.h"
#include "services/cds/CContentEditing.h"
#include "services/cds/CMediaItemCache.h"
#include "services/cds/CReferenceTargetCache.h"
#include "services/cds/CServedFolders.h"
#include "services/cds/CTransferTable.h"
#include "services/cds/MediaRequestTarget.h"
#include "services/framework/CUpnpServiceOf.h"

struct DidlResourceSources;

class CUpnpContentDirectory
    : public CUpnpServiceOf<Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectory>,
      public Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver,
      public Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier {
public:
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
    static constexpr const char* kServiceId = "urn:upnp-org:serviceId:ContentDirectory";
    static constexpr const char* kSortCapabilities =
        "dc:title,dc:publisher,dc:description,dc:date,upnp:class,upnp:artist,upnp:genre,upnp:album";
    static constexpr uint32_t kMaxContentPrefix = 1024;
    static constexpr const char* kContentPrefix = "/media_content/";
    static constexpr const char* kThumbnailPrefix = "/media_thumbnail/";
    // ServeMedia's answer for a path that is not the service's (nothing sent).
    static constexpr int32_t kNotMediaPath = -4;
    // Files are read through a buffer of this size.
    static constexpr uint32_t kFileBufferSize = 1024 * 1024;
    // GetActionIndex: the actions in this order, then kOtherAction for any other text.
    enum : uint32_t {
        kGetSearchCapabilities = 0,
        kGetSortCapabilities,
        kGetSystemUpdateID,
        kBrowse,
        kSearch,
        kCreateObject,
        kDestroyObject,
        kUpdateObject,
        kImportResource,
        kExportResource,
        kStopTransferResource,
        kGetTransferProgress,
        kDeleteResource,
        kCreateReference,
        kOtherAction,
    };

    CUpnpContentDirectory(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner,
                          Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database);
    ~CUpnpContentDirectory() override;

    // Becomes the database's observer and stores the type and id texts
    // (CreateCheckedService); false without a database or memory.
    bool InitServiceStrings();
    static uint32_t GetActionIndex(const char* soapAction);

    // IUpnpService; Start and Stop also run the transfer reaper.
    int32_t Start() override;
    void Stop() override;
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override;
    const char* GetErrorDescription(int32_t code) override;
    int32_t HandleMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                          Quorvan::Nevrasca::INetHttpMessage* message, const char* data, uint32_t length) override;
    // GET and HEAD are offered to the service: its media URLs.
    bool DeclinesGetRequests() const override { return false; }

    // A GET or HEAD: kNotMediaPath when the path is not one of the service's media URLs
    // (nothing sent), else 0 once a response went out (the stream, or an error status).
    int32_t ServeMedia(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                       Quorvan::Nevrasca::INetHttpMessage* request, const char* data, uint32_t length);
    CMediaItemCache& GetItemCache() { return m_itemCache; }

    // IUpnpContentDirectory
    int32_t SetThumbnailProvider(Quorvan::Nevrasca::UpnpStack::IUpnpThumbnailProvider* provider) override;
    int32_t AddTranscoder(Quorvan::Nevrasca::UpnpStack::IUpnpTranscoder* transcoder) override;
    void SetListTranscodedResources(bool first) override { m_transcodedFirst = first; }
    int32_t SetResourceProvider(Quorvan::Nevrasca::UpnpStack::IUpnpResourceProvider* provider) override;
    void SetAlwaysQueryResourceProvider(bool first) override { m_providerFirst = first; }
    void AddContentPrefix(const char* prefix) override;
    uint32_t GetContentPrefixCount() const { return static_cast<uint32_t>(m_contentPrefixes.size()); }

    // IUpnpDatabaseObserver
    void OnSystemUpdateId(const char* value) override;
    void OnItemChanged(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item, int32_t change) override;
    bool OnUpgrade(int32_t) override { return false; }

    // IUpnpTransferStatusNotifier
    void OnTransferFinished(uint32_t transferId, const char* const* resources, uint32_t count) override;
    // The clock the transfer table reaps by (tests move it; NULL: the stack's).
    void SetTransferClock(CTransferTable::Clock clock) { m_transfers.SetClock(clock); }
    size_t GetTransferCount() { return m_transfers.GetCount(); }

    // CUpnpService
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;

protected:
    int32_t AnswerAction(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* soapAction,
                         const char* body, uint32_t bodyLength) override;

private:
    template <class T>
    using HostVector = std::vector<T, CQVStdAllocator<T>>;

    // The answers: 0 once a response or a fault went out; -1 when nothing was sent
    // (the device then answers fault 501).
    int32_t SendFixedAnswer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* responseName,
                            const char* argument, const char* value);
    int32_t SendSystemUpdateId(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection);
    int32_t SendBrowseResponse(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                               uint32_t bodyLength, bool search);
    // The database's SystemUpdateID, or "" when it cannot be read.
    HostBuffer<char> ReadSystemUpdateId(uint32_t capacity);
    // The ConnectionManager of the owner device (the last one added), or NULL.
    Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* FindConnectionManager();
    void FillResourceSources(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                             DidlResourceSources* sources);

    // Media serving (the steps of ServeMedia).
    struct MediaAnswer;
    // Drops the cache and rereads the served folders once the database has changed.
    void SyncWithDatabase();
    void MarkDatabaseChanged();
    Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* FindMediaItem(const MediaRequestTarget& target);
    void OpenThumbnail(MediaAnswer* answer);
    void OpenTranscoded(MediaAnswer* answer, const TranscodeRequest& transcode);
    void OpenFile(MediaAnswer* answer);
    // The item's file, resolved, when it lies in a served folder; else empty.
    HostBuffer<char16_t> ServedRealPath(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item);
    void SendMedia(MediaAnswer* answer);
    void LogMedia(MediaAnswer* answer, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AnswerMediaStatus(MediaAnswer* answer, int32_t status);

    Quorvan::Nevrasca::UpnpStack::IUpnpThumbnailProvider* m_thumbnailProvider = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpResourceProvider* m_resourceProvider = nullptr;
    HostVector<Quorvan::Nevrasca::UpnpStack::IUpnpTranscoder*> m_transcoders;
    bool m_transcodedFirst = false;
    bool m_providerFirst = false;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database;
    bool m_observing = false;
    HostVector<char*> m_contentPrefixes;
    CMediaItemCache m_itemCache;
    CReferenceTargetCache m_targets;
    CServedFolders m_servedFolders;
    // The SystemUpdateID the cache and the folders were read under; m_changed is set by
    // every change notice, so that the next request reads the database again.
    OsMutex m_syncLock;
    char m_generation[32] = {};
    std::atomic<bool> m_changed{true};
    CContentEditing m_editing;
    CTransferTable m_transfers;
};
