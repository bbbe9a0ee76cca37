#pragma once
// The control point: a listener of one device discoverer, and the owner of one HTTP
// connection per outgoing request (a job) and per accepted NOTIFY connection.
//
// Locks, in this order: the API lock (Init, Start, Stop, the request operations that
// walk the discoverer's devices, SetLogger), the connection lock (the handler list,
// jobs, request contexts' counts), the subscription lock (the subscription list and
// every field of its records). Device records are read only inside the discoverer's
// device lock or during its notification call. Listeners are called with none of the
// last two held.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "INetHttpMessage.h"
#include "INetSocket.h"
#include "IUpnpControlPoint.h"
#include "UpnpXmlElement.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/HostBuffer.h"
#include "core/http/CUpnpLogSink.h"
#include "core/http/IUpnpClientOwner.h"
#include "core/net/CAddressDiscoverer.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"

class CEventSubscription;
class CUpnpContentObject;

class CUpnpControlPoint : public Quorvan::Nevrasca::UpnpStack::IUpnpControlPoint,
                          public IUpnpClientOwner,
                          public CAddressDiscoverer,
                          public CNetRefCounted {
public:
    static constexpr uint32_t kMinSubscriptionTimeout = 30;
    static constexpr uint32_t kAcceptWaitMs = 100;
    static constexpr uint32_t kConnectWaitMs = 30000;
    static constexpr int32_t kSendPiece = 1448;
    // Accepted NOTIFY connections at once; more are closed as they come.
    static constexpr uint32_t kMaxAcceptedConnections = 64;
    // The duration every SUBSCRIBE and renewal asks for. A subscription is renewed when
    // half of the time granted (at most this) has passed since its last request went out.
    static constexpr uint32_t kRequestedTimeoutSeconds = 30;
    // An attempt that got no usable answer is made again this long after it started.
    static constexpr uint32_t kRetryDelayMs = 30000;
    // A publisher may send its initial NOTIFY before our connection has read the SID in
    // its answer: an unknown SID waits this long while a first SUBSCRIBE is on its way.
    static constexpr uint32_t kPendingSidWaitMs = 2000;

    // Job kinds: what a connection sends and how its answer is read.
    enum JobKind : int32_t {
        kServerDescription = 0,
        kRendererDescription = 1,
        kBrowseOrSearch = 2,
        kAction = 4,
        kBrowseAndWait = 5,
        kSubscription = 6,
    };

    CUpnpControlPoint(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* discoverer);
    ~CUpnpControlPoint() override;
    // The export's work: NULL without discoverer, memory or registration.
    static CUpnpControlPoint* Create(UpnpGetApiFunc getApi,
                                     Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* discoverer);

    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }

    // IUpnpFlowConsumer
    int32_t GetConsumerType() override { return Quorvan::Nevrasca::UpnpStack::UPNP_CONSUMER_CONTROL_POINT; }
    void OnSearchRequest(const char*, uint16_t, const char*,
                         const Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest*) override {}
    void OnDeviceNotification(int32_t otherKind, Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* device) override;

    // IUpnpControlPoint
    int32_t Init(const char* bindAddress, uint16_t port) override;
    int32_t Start() override;
    int32_t Stop() override;
    void AddListener(Quorvan::Nevrasca::UpnpStack::IUpnpControlPointListener* listener) override;
    int32_t SendContentDirectoryRequest(const char* url, const char* objectId, const char* searchCriteria,
                                        const char* sortCriteria, int32_t startingIndex, int32_t requestedCount,
                                        void* context, uint32_t scopeId, uint32_t restrict) override;
    int32_t RequestRendererDescriptions(void* context, uint32_t scopeId, uint32_t restrict) override;
    int32_t InvokeAction(void* context, const char* url, const char* serviceType, const char* actionName,
                         const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* arguments, int32_t count) override;
    int32_t SendRequestAndWait(const char* url, const char* objectId,
                               Quorvan::Nevrasca::UpnpStack::IUpnpContentObject** result) override;
    int32_t Subscribe(const char* const* eventUrls, uint32_t count) override;
    int32_t Unsubscribe(const char* const* eventUrls, uint32_t count) override;
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override;
    void SetSubscriptionTimeout(uint32_t seconds) override;

    // IUpnpClientOwner
    void OnClientConnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*) override {}
    void OnClientDisconnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) override;
    void OnDataRequest(const char16_t*, Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*) override {}
    bool RunRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, CSocketThreadHelper* waitSet) override;
    bool OnHttpMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, const char* data,
                       uint32_t length) override;
    const char* GetServerString() override { return m_userAgent; }
    uint32_t GetIdleTimeout() override { return m_subscriptionTimeout.load(); }

    // The NOTIFY listeners' local addresses, for tests and callback URLs; NULL when absent.
    const sockaddr* GetListenerAddress(bool ipv6) const;
    // Live connections (jobs and accepted ones).
    size_t GetConnectionCount();
    // Subscription records, and the SID of the one for eventUrl (empty when none).
    size_t GetSubscriptionCount();
    std::string GetSubscriptionSid(const char* eventUrl);
    // Tests shorten the wait before a failed attempt is repeated.
    void SetRetryDelay(uint32_t milliseconds) { m_retryDelayMs = milliseconds; }

private:
    struct RequestContext;
    struct RequestJob;

    void WorkerThread();
    void AcceptOne(Quorvan::Nevrasca::INetSocket* listener);
    void CloseListeners();
    void StopConnections();
    void Notify(void* context, int32_t code, void* data, uint32_t size, int32_t status, const char* text);

    RequestContext* NewRequestContext(void* context);
    void ReleaseRequestContext(RequestContext* context);
    RequestJob* NewJob(int32_t kind, RequestContext* context, const char* url);
    void FreeRequestJob(RequestJob* job);
    // Starts a connection for job (connection lock held); on failure frees the job and
    // drops its hold on the context. False then.
    bool StartJob(RequestJob* job);
    Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* FindPendingRequest(const char* url, int32_t kind,
                                                                          void* context);
    void QueueDescriptionFetch(Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* device, RequestContext* context);
    int32_t FetchDescriptions(void* context, uint32_t scopeId, uint32_t restrict, bool renderers);
    const char* SelectReachableLocation(Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* device,
                                        uint32_t restrict, uint32_t scopeId);

    // Event subscriptions. QueueSubscription runs with the connection and subscription
    // locks held, FindSubscriptionBySid and IsFirstSubscribePending with the latter.
    void QueueSubscription(CEventSubscription* record, int32_t genaKind);
    void CheckSubscriptions();
    void EndSubscriptionJob(RequestJob* job);
    void FreeSubscriptions();
    CEventSubscription* FindSubscriptionBySid(const char* sid);
    bool IsFirstSubscribePending();
    bool BuildCallbackUrl(Quorvan::Nevrasca::INetSocket* connection, const char* eventUrl, char* out, uint32_t size);
    int32_t WriteGenaRequest(CSocketThreadHelper* waitSet, RequestJob* job);
    bool OnSubscribeResponse(Quorvan::Nevrasca::INetHttpMessage* answer, RequestJob* job);
    bool OnEventNotification(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                             Quorvan::Nevrasca::INetHttpMessage* message, bool parsed, const char* data,
                             uint32_t length);
    void ParseEventNotification(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, const char* data,
                                uint32_t length, Quorvan::Nevrasca::UpnpStack::UpnpXmlElement** elements,
                                uint32_t* count);

    bool ConnectJob(RequestJob* job, CSocketThreadHelper* waitSet);
    HostBuffer<char> ComposeRequest(RequestJob* job);
    void ReadAnswer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, RequestJob* job, const char* data,
                    uint32_t length, uint32_t headerLength);
    void ReportFailedAnswer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, RequestJob* job,
                            const char* data, uint32_t length, int32_t status, uint32_t headerLength,
                            int64_t contentLength, bool chunked);
    void ParseBrowseResponse(const char* body, uint32_t length, RequestJob* job);
    static void TakeObject(void* self, CUpnpContentObject* object);
    char* DocumentUrl(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, const char* url);

    HostMemory m_memory;
    char* m_userAgent = nullptr;
    OsMutex m_apiLock;
    OsMutex m_connectionLock;
    OsMutex m_subscriptionLock;
    CWorkerThread m_worker;
    std::atomic<int32_t> m_state{1};  // 1 stopped, 0 running
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*,
                CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*>>
        m_handlers;
    uint32_t m_acceptedConnections = 0;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* m_discoverer;
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpControlPointListener*,
                CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::IUpnpControlPointListener*>>
        m_listeners;
    Quorvan::Nevrasca::INetSocket* m_ipv4Listener = nullptr;
    Quorvan::Nevrasca::INetSocket* m_ipv6Listener = nullptr;
    CUpnpLogSink m_log;
    OsEvent m_noConnections = nullptr;
    CSocketThreadHelper m_waitSet;
    std::atomic<uint32_t> m_subscriptionTimeout{kMinSubscriptionTimeout};
    std::vector<CEventSubscription*, CQVStdAllocator<CEventSubscription*>> m_subscriptions;
    std::atomic<uint32_t> m_retryDelayMs{kRetryDelayMs};
    char* m_bindAddress = nullptr;
};
