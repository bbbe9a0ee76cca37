#pragma once
// The common part of every service of the stack: its own descriptor, the IUpnpService
// lifecycle the host and the root device drive, SOAP answers, GENA subscriptions, and
// the event queue with its sender thread. A concrete service adds its reference count,
// its actions (HandleRequest) and its initial event.
//
// Locks: the lifecycle lock (Start and Stop whole), then the service lock (state, URLs,
// subscriptions), then the queue lock (event queue); always in that order. The log sink
// has a leaf lock of its own. All are recursive.
//
// A concrete service calls Stop in its own destructor: the sender thread calls the
// service's virtual operations and must be gone before the concrete part is.
#include <cstdint>
#include <vector>

#include "INetHttpMessage.h"
#include "INetSocket.h"
#include "IUpnpAVActionHandler.h"
#include "IUpnpDevice.h"
#include "IUpnpService.h"
#include "UpnpXmlElement.h"
#include "core/net/CAddressDiscoverer.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/description/CUpnpServiceDescriptor.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"
#include "core/net/SocketAddressParts.h"
#include "core/http/CUpnpLogSink.h"

// One event subscriber.
struct UpnpSubscription {
    char* sid;                          // "uuid:" and 36 characters
    SocketAddressCopy callbackAddress;  // where NOTIFY requests go
    char* callbackPath;                 // their request target
    uint32_t timeoutSeconds;            // granted by the last SUBSCRIBE or renewal
    uint32_t nextSeq;                   // SEQ of the next event
    int64_t lastRenewMs;                // clock at the last SUBSCRIBE or renewal
    // Its events wait in the queue until then (GetTickCountMs): held while its SUBSCRIBE
    // answer has not gone out (kHeldForAnswer), then a short while more, so that the
    // subscriber knows its SID before the first NOTIFY that names it arrives.
    int64_t heldUntilMs;
    // Its initial event (SEQ 0, every evented variable) has not been queued yet: events
    // to all subscribers pass it over meanwhile, and one that did is answered by a
    // second full event once the initial one is queued.
    bool initialPending;
    bool changedWhilePending;
};

// One queued NOTIFY: the whole request is composed when it is queued, and sent (resumed
// where a send stopped) on a connection of its own.
struct UpnpNotifyItem {
    // Only the sender thread moves an item, one step per look (AdvanceItem); any phase
    // ends in the item being dropped once 30,000 ms have passed since it was queued, the
    // service stops, or its connection fails. Before it is taken into flight it waits in
    // the queue while its subscriber's events are held (notBeforeMs) or another event of
    // the same subscriber is ahead of it.
    enum Phase {
        // Queued or just taken into flight: request composed, sentBytes 0, socket not
        // opened. Dropped when its subscriber has gone; else the connect is started and
        // the item moves to kConnecting.
        kIdle,
        // Connect started or part of the request sent (0 <= sentBytes < requestLength),
        // socket in the wait set for writing. Dropped when its subscriber has gone; when
        // the socket takes the last byte the item moves to kAwaitingReply.
        kConnecting,
        // The whole request went out (sentBytes == requestLength), socket in the wait set
        // for reading; the subscriber is no longer checked. Dropped, delivered, on the
        // first answer bytes, the end of the connection, or kReplyWaitMs after sentMs; a
        // time-out here logs nothing.
        kAwaitingReply,
    };
    char* sid;
    SocketAddressCopy callbackAddress;
    char* callbackPath;
    uint32_t seq;
    Quorvan::Nevrasca::INetSocket* socket;
    char* request;
    uint32_t requestLength;
    uint32_t sentBytes;
    int64_t queuedMs;
    int64_t notBeforeMs;  // GetTickCountMs; the subscriber's heldUntilMs when queued
    int64_t sentMs;       // when the request went out whole
    Phase phase;
};

class CUpnpService : public CUpnpServiceDescriptor,
                     public Quorvan::Nevrasca::UpnpStack::IUpnpService,
                     public CAddressDiscoverer {
public:
    // NOTIFYs in flight: one for every subscriber the service may have, and these more
    // for deliveries that outlive their subscription (a subscriber that left or
    // subscribed again), so that no subscriber ever waits for another's slot.
    static constexpr size_t kSpareNotifySlots = CSocketThreadHelper::kMaxSockets;  // 62
    static constexpr int64_t kNotifyLimitMs = 30000;
    // How long a NOTIFY that went out whole waits for its answer before the subscriber's
    // next event may go: a subscriber that reads and never answers still gets each event
    // at most this much after the one before.
    static constexpr int64_t kReplyWaitMs = 2000;
    // How long after its SUBSCRIBE answer has gone a new subscriber's events wait.
    static constexpr int64_t kInitialEventDelayMs = 100;
    static constexpr int64_t kHeldForAnswer = INT64_MAX;
    static constexpr int32_t kSendPiece = 1448;
    static constexpr uint32_t kDefaultMaxSubscriptions = 64;
    // Also the longest the sender sleeps: expired subscribers go within about this long,
    // and a clock a test moves is looked at again.
    static constexpr int64_t kPurgeIntervalMs = 1000;
    // Queued events looked at per sender pass.
    static constexpr size_t kQueueScanLimit = 1024;

    CUpnpService(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner);
    ~CUpnpService() override;

    // Writes the LastChange document and queues it as the one property "LastChange" for
    // the subscriber with that SID (none: nothing is queued). 0; -6 while stopped; -1
    // when the document cannot be written.
    virtual int32_t SendLastChange(const char* namespaceUri, const char* instanceId,
                                   const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* variables,
                                   int32_t count, const char* sid);
    // Called once per new subscription, after its 200 went out, with no lock held and
    // with copies that live for the call: the service sends its initial event to sid.
    virtual void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                                  const char* sid, const sockaddr* callbackAddress,
                                  const char* callbackPath) = 0;

    // The stack's own service behind a service pointer a host handed over, or NULL for
    // a service the host made itself (only pointers of live services are known).
    static CUpnpService* FromService(Quorvan::Nevrasca::UpnpStack::IUpnpService* service);

    // One request the root device has already parsed (message from data). The default
    // hands the raw request to HandleRequest, which parses it again.
    virtual int32_t HandleMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                                  Quorvan::Nevrasca::INetHttpMessage* message, const char* data,
                                  uint32_t length);
    // True when HandleRequest answers no GET or HEAD, so the device never offers it one.
    virtual bool DeclinesGetRequests() const { return false; }

    // IUpnpService (HandleRequest is the concrete service's)
    int32_t Init(const char* controlUrl, const char* eventSubUrl, const char* scpdUrl,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider) override;
    int32_t Start() override;
    void Stop() override;
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetDescriptor() override { return this; }
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override;
    const char* GetErrorDescription(int32_t code) override;
    int32_t SetOption(uint32_t id, const void* value, uint32_t size) override;

    // SOAP. One argument of a request body, in the service's memory (FreeText it); NULL
    // when it is not there.
    char* GetSoapArgument(const char* body, uint32_t length, const char* action, const char* argument);
    void FreeText(char* text);
    // Sends the response document (200, text/xml). 0, or -1 when it cannot be written
    // (nothing is sent then) or the connection could not send it (its peer has gone).
    int32_t SendSoapResponse(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                             const char* serviceType, const char* responseName,
                             const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* arguments,
                             int32_t count);

    // GENA. SUBSCRIBE, renewal and UNSUBSCRIBE of a parsed request; always answers
    // (any other method gets 501). 0, or -7 (nothing sent) without a connection or request.
    int32_t HandleEventSubscription(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                                    Quorvan::Nevrasca::INetHttpMessage* request, const char* data,
                                    uint32_t length);
    // Queues one event for the subscriber with that SID. 0 (also when there is no such
    // subscriber), or -1 when the property set cannot be written.
    int32_t NotifySubscriber(const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* properties,
                             int32_t count, const char* sid);
    // Drops expired subscribers, then queues one event for every other one.
    void NotifyAll(const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* properties, int32_t count);
    size_t GetSubscriptionCount();

protected:
    // The clock of subscriptions and deliveries; tests move it.
    virtual int64_t NowMs() { return GetTickCountMs(); }

    Quorvan::Nevrasca::UpnpStack::IUpnpDevice* GetOwner() const { return m_owner; }
    Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* GetHostProvider() const { return m_provider; }
    void SetActionHandler(Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* handler) {
        m_actionHandler = handler;
    }
    Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* GetActionHandler() const { return m_actionHandler; }

    // With the service lock held.
    bool ParseSubscribeRequest(Quorvan::Nevrasca::INetHttpMessage* request, UpnpSubscription* record,
                               const sockaddr* peer, const sockaddr* local);
    UpnpSubscription* FindSubscription(const char* sid);
    void RemoveSubscription(const char* sid);
    void PurgeExpiredSubscriptions();

    // A log line; with an address it starts with its text ("% 16s\t").
    void LogAbout(const sockaddr* address, int32_t level, const void* data, uint32_t dataLength,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));

    // Makes the service known to FromService under another of its IUpnpService bases
    // (the public face of a concrete service); once, from the constructor.
    void RegisterFace(Quorvan::Nevrasca::UpnpStack::IUpnpService* face);

private:
    using SubscriptionList = std::vector<UpnpSubscription, CQVStdAllocator<UpnpSubscription>>;
    using ItemList = std::vector<UpnpNotifyItem*, CQVStdAllocator<UpnpNotifyItem*>>;
    using SidList = std::vector<const char*, CQVStdAllocator<const char*>>;

    // What one GENA request came to: the status and headers to answer, and what the
    // service does once the answer has gone and its lock is released.
    struct SubscriptionAnswer;
    // With the service lock held; each fills the answer.
    void Subscribe(Quorvan::Nevrasca::INetHttpMessage* request, const sockaddr* peer, const sockaddr* local,
                   SubscriptionAnswer& answer);
    void Renew(Quorvan::Nevrasca::INetHttpMessage* request, const char* sid, const sockaddr* peer,
               const sockaddr* local, SubscriptionAnswer& answer);
    void Unsubscribe(const char* sid, SubscriptionAnswer& answer);
    bool MakeSid(UpnpSubscription* record, const char* callback, size_t callbackLength);
    void FreeSubscription(UpnpSubscription& record);
    UpnpNotifyItem* NewNotifyItem(const UpnpSubscription& subscriber, const char* body, int bodyLength);
    bool ComposeNotify(UpnpNotifyItem* item, const char* body, int bodyLength);
    void FreeNotifyItem(UpnpNotifyItem* item);

    // After a new subscriber's SUBSCRIBE answer has gone: its events go from a short
    // while later on.
    void ReleaseHeldEvents(const char* sid);
    // After its initial event was made: whether events to all came meanwhile.
    bool EndInitialEvent(const char* sid);

    // Sender thread
    void NotifySenderThread();
    // With both locks held. Returns the earliest notBeforeMs of the held items it passed
    // over (kHeldForAnswer when none).
    int64_t TakeQueuedItems(ItemList& inFlight, SidList& busy);
    // How long the sender may sleep before an item in flight, a held item or the purge
    // is due.
    uint32_t SenderWaitMs(const ItemList& inFlight, int64_t lastPurge, int64_t heldUntil);
    // One look at an item in flight; true when it is done with (dropped).
    bool AdvanceItem(UpnpNotifyItem* item, bool stopped);
    bool ConnectItem(UpnpNotifyItem* item);
    bool SendNotifyRequest(UpnpNotifyItem* item);
    void DropItem(UpnpNotifyItem* item);

    Quorvan::Nevrasca::UpnpStack::IUpnpDevice* m_owner;
    SubscriptionList m_subscriptions;
    OsMutex m_lifecycleLock;
    OsMutex m_serviceLock;
    OsMutex m_queueLock;
    CUpnpLogSink m_log;
    CWorkerThread m_sender;
    ItemList m_queue;
    Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* m_actionHandler = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* m_provider = nullptr;
    CSocketThreadHelper m_waitSet;
    uint32_t m_maxSubscriptions = kDefaultMaxSubscriptions;
    // Entries of the list FromService looks in: the service itself and its face.
    struct RegistryNode {
        Quorvan::Nevrasca::UpnpStack::IUpnpService* key = nullptr;
        CUpnpService* service = nullptr;
        RegistryNode* next = nullptr;
    };
    static void Enlist(RegistryNode* node);
    static void Delist(RegistryNode* node);
    RegistryNode m_selfEntry;
    RegistryNode m_faceEntry;
};
