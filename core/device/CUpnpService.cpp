/*
 * Runs one UPnP service: it answers SOAP actions, keeps its GENA subscribers and delivers their
 * events from a sender thread of its own. A SUBSCRIBE becomes a record in the subscription list.
 * An event for that record becomes a complete NOTIFY request in the queue, which the sender thread
 * moves into flight, sends over its own socket and drops once answered or failed. Where locks
 * nest, the order is lifecycle, service, queue. Several methods take a lock their caller already
 * holds, so the mutexes must be re-entrant. Init comes before Start, as it is refused while the
 * service is alive.
 */
#include "core/device/CUpnpService.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "NetAddress.h"
#include "NetMd5.h"
#include "core/base/AsciiCase.h"
#include "core/base/UpnpResult.h"
#include "core/http/SocketOpenFlags.h"
#include "core/soap/EventDocuments.h"
#include "core/soap/GenaCallback.h"
#include "core/base/HostStrings.h"
#include "core/soap/SoapArguments.h"
#include "core/soap/SoapDocuments.h"
#include "core/net/SubscriberAddress.h"
#include "core/base/TryAppend.h"
#include "core/soap/UpnpErrorTexts.h"
#include "core/platform/UpnpRandom.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;

namespace {

constexpr uint32_t kLogTextSize = 16384;
constexpr uint32_t kAddressTextSize = 128;
constexpr uint32_t kHostTextSize = 1024;
constexpr uint32_t kHeaderTextSize = 1024;
constexpr uint32_t kReplyBufferSize = 2048;
// How long one send of a NOTIFY waits for the socket to take more; what is left goes out
// in a later pass, so one slow subscriber holds up no other.
constexpr uint32_t kSendWaitMs = 10;

// The numeric text of an address (no port), or "" when it has none.
struct AddressText {
    explicit AddressText(const sockaddr* address) {
        if (!address || NetAddressToString(0, address, text, sizeof text) != 0) text[0] = 0;
    }
    char text[kAddressTextSize];
};

}  // namespace

CUpnpService::CUpnpService(UpnpGetApiFunc getApi, IUpnpDevice* owner)
    : CUpnpServiceDescriptor(getApi),
      m_owner(owner),
      m_subscriptions(CQVStdAllocator<UpnpSubscription>(Memory())),
      m_log(kLogTextSize),
      m_queue(CQVStdAllocator<UpnpNotifyItem*>(Memory())),
      // The sender bounds its flight itself (kSpareNotifySlots).
      m_waitSet(getApi, SIZE_MAX) {
    OsMutexInit(&m_lifecycleLock);
    OsMutexInit(&m_serviceLock);
    OsMutexInit(&m_queueLock);
    // The service enlists itself under its own address, so FromService finds it without a
    // RegisterFace call. The list nodes are members of the service, so enlisting needs no memory
    // and cannot fail.
    m_selfEntry.key = this;
    m_selfEntry.service = this;
    Enlist(&m_selfEntry);
}

CUpnpService::~CUpnpService() {
    // Stop returns early when the service is not alive, so Join follows in any case. Once it has
    // returned no sender can touch the queue or the subscriptions, and they are freed without
    // taking the locks.
    Stop();
    m_sender.Join();
    // Events queued while stopped were never handed to a sender.
    for (UpnpNotifyItem* item : m_queue) FreeNotifyItem(item);
    m_queue.clear();
    for (UpnpSubscription& record : m_subscriptions) FreeSubscription(record);
    m_subscriptions.clear();
    if (m_provider) m_provider->Release();
    // RegisterFace may never have been called. Delist then walks the list, finds no such node and
    // changes nothing.
    Delist(&m_faceEntry);
    Delist(&m_selfEntry);
    OsMutexDestroy(&m_queueLock);
    OsMutexDestroy(&m_serviceLock);
    OsMutexDestroy(&m_lifecycleLock);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

int32_t CUpnpService::Init(const char* controlUrl, const char* eventSubUrl, const char* scpdUrl,
                           IUpnpHostProvider* provider) {
    OsLockGuard lifecycle(m_lifecycleLock);
    OsLockGuard guard(m_serviceLock);
    if (!controlUrl || !eventSubUrl || !scpdUrl || !provider) return UPNP_BAD_ARGUMENT;
    // Connection threads compare request URIs with the URLs without a lock.
    if (GetState() == UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    // The new provider is referenced before the old one is released, so passing the provider
    // already in use cannot drop its last reference in between.
    provider->AddRef();
    if (m_provider) m_provider->Release();
    m_provider = provider;
    SetControlUrl(controlUrl);
    SetEventSubUrl(eventSubUrl);
    StoreScpdUrl(scpdUrl);
    Refresh(Memory().getApi);
    return UPNP_OK;
}

// A Start while the service is not in the gone state changes nothing and returns UPNP_OK. If the
// thread cannot be started the state stays gone, so a later Start tries again.
int32_t CUpnpService::Start() {
    OsLockGuard lifecycle(m_lifecycleLock);
    OsLockGuard guard(m_serviceLock);
    if (GetState() != UPNP_STATE_GONE) return UPNP_OK;
    // Must come before the thread starts: with the event of an earlier Stop still set, the new
    // sender would see it on its first pass and leave at once.
    m_waitSet.ResetStopEvent();
    if (!m_sender.IsRunning() &&
        m_sender.Start<CUpnpService, &CUpnpService::NotifySenderThread>(this, true) != 0) {
        LogAbout(nullptr, UPNP_LOG_ERROR, nullptr, 0, "%s: Service failed to start\n", GetServiceId() ? GetServiceId() : "");
        return UPNP_FAILED;
    }
    SetState(UPNP_STATE_ALIVE);
    // Called with the lifecycle and service locks held and the state already alive. Stop makes its
    // matching WithdrawService call under the lifecycle lock alone.
    if (m_owner) m_owner->AnnounceService(this);
    LogAbout(nullptr, UPNP_LOG_INFO, nullptr, 0, "%s: Service started\n", GetServiceId() ? GetServiceId() : "");
    return UPNP_OK;
}

void CUpnpService::Stop() {
    // Held throughout: a Start that came in between would find the old sender still
    // running, keep it, and lose it to this Stop's stop event.
    OsLockGuard lifecycle(m_lifecycleLock);
    {
        // The service lock covers just the change of state. The sender takes it on every pass, so
        // holding it across the Join below would deadlock the two threads.
        OsLockGuard guard(m_serviceLock);
        if (GetState() != UPNP_STATE_ALIVE) return;
        SetState(UPNP_STATE_GONE);
    }
    // The stop event makes the sender free the queue and drop what it has in flight. Subscriptions
    // are left in the list, so a subscriber that has not expired is still there after the next
    // Start.
    m_waitSet.SetStopEvent();
    m_sender.Join();
    if (m_owner) m_owner->WithdrawService(this);
    LogAbout(nullptr, UPNP_LOG_INFO, nullptr, 0, "%s: Service stopped\n", GetServiceId() ? GetServiceId() : "");
}

void CUpnpService::SetLogger(IUpnpLogger* logger, void* context) { m_log.Set(logger, context); }

const char* CUpnpService::GetErrorDescription(int32_t code) { return UpnpServiceErrorText(code); }

int32_t CUpnpService::SetOption(uint32_t id, const void* value, uint32_t size) {
    if (id != UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS) return UPNP_REFUSED;
    if (!value || size != sizeof(uint32_t)) return UPNP_BAD_ARGUMENT;
    OsLockGuard guard(m_serviceLock);
    // Copied bytewise because value may not be aligned for a uint32_t. A lower limit removes no
    // existing subscriber; it makes Subscribe refuse new ones until the count has fallen below it.
    std::memcpy(&m_maxSubscriptions, value, sizeof(uint32_t));
    return UPNP_OK;
}

void CUpnpService::LogAbout(const sockaddr* address, int32_t level, const void* data,
                            uint32_t dataLength, const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_log.LogV(address, level, data, dataLength, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------
// The services a device may reach without going through HandleRequest

namespace {

// The list of nodes of all services in the process, under a lock of its own. The head is untyped
// because RegistryNode belongs to CUpnpService; Enlist, Delist and FromService cast it back.
struct ServiceRegistry {
    ServiceRegistry() { OsMutexInit(&lock); }
    OsMutex lock;
    void* head = nullptr;
};

ServiceRegistry& Registry() {
    static ServiceRegistry* registry = new ServiceRegistry;  // outlives every service
    return *registry;
}

}  // namespace

void CUpnpService::Enlist(RegistryNode* node) {
    ServiceRegistry& registry = Registry();
    OsLockGuard guard(registry.lock);
    node->next = static_cast<RegistryNode*>(registry.head);
    registry.head = node;
}

void CUpnpService::Delist(RegistryNode* node) {
    ServiceRegistry& registry = Registry();
    OsLockGuard guard(registry.lock);
    // Walks the links rather than the nodes, so that removing the first node rewrites the head by
    // the same assignment as one further along.
    for (auto** link = reinterpret_cast<RegistryNode**>(&registry.head); *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

// A face is a second IUpnpService address under which FromService finds this service. The first
// one registered stays: a set key means the node is already in the list, and enlisting it twice
// would tie the list into a loop.
void CUpnpService::RegisterFace(IUpnpService* face) {
    if (!face || m_faceEntry.key) return;
    m_faceEntry.key = face;
    m_faceEntry.service = this;
    Enlist(&m_faceEntry);
}

// Compares addresses and does not call into the service, so it can be asked about a host's own
// implementation, for which it returns null.
CUpnpService* CUpnpService::FromService(IUpnpService* service) {
    if (!service) return nullptr;
    ServiceRegistry& registry = Registry();
    OsLockGuard guard(registry.lock);
    for (auto* node = static_cast<RegistryNode*>(registry.head); node; node = node->next)
        if (node->key == service) return node->service;
    return nullptr;
}

int32_t CUpnpService::HandleMessage(IUpnpClientHandler* connection, INetHttpMessage*, const char* data,
                                    uint32_t length) {
    return HandleRequest(connection, data, length);
}

// ---------------------------------------------------------------------------------------
// SOAP

char* CUpnpService::GetSoapArgument(const char* body, uint32_t length, const char* action,
                                    const char* argument) {
    // The leading :: selects the free function of the same name; without it the method would be
    // looked up instead. The text comes from the host's malloc, so the caller gives it back
    // through FreeText.
    return ::GetSoapArgument(body, length, action, argument, Memory().malloc);
}

void CUpnpService::FreeText(char* text) {
    if (text) Memory().free(text);
}

int32_t CUpnpService::SendSoapResponse(IUpnpClientHandler* connection, const char* serviceType,
                                       const char* responseName, const UpnpNameValuePair* arguments,
                                       int32_t count) {
    // UPNP_FAILED covers a missing connection, a document that could not be built and a send that
    // failed. In the first two cases nothing has been sent, so the request is still unanswered.
    if (!connection) return UPNP_FAILED;
    SoapDocument document = BuildSoapResponse(serviceType, responseName, arguments, count);
    if (!document) return UPNP_FAILED;
    LogAbout(connection->GetPeerSockAddr(), UPNP_LOG_REQUEST, nullptr, 0, "RESPONSE %s:\n%s\n", responseName,
             XmlOutputText(document));
    // A host may answer late, after the peer has gone: that is a failure, not an answer sent.
    return connection->SendResponse(200, XmlOutputText(document), XmlOutputLength(document), UPNP_XML_CONTENT_TYPE,
                                    -1, -1, nullptr, 0, false, false) == 0
               ? UPNP_OK
               : UPNP_FAILED;
}

// ---------------------------------------------------------------------------------------
// Subscriptions

struct CUpnpService::SubscriptionAnswer {
    // Holds what Subscribe, Renew and Unsubscribe decide under the service lock, for use after it
    // is released. The status starts as 412, so a helper that refuses a request can simply return.
    int32_t status = 412;
    char header[kHeaderTextSize] = "";
    // A new subscriber, copied for its initial event before the lock goes.
    char* newSid = nullptr;
    char* newPath = nullptr;
    SocketAddressCopy newAddress{};
    bool unsubscribed = false;

    // Writes the header lines of a granted subscription, for example "SID: uuid:..." and "TIMEOUT:
    // Second-1800", each with its line end. Subscribe and Renew share it, so a renewal is answered
    // with the same SID and the timeout just stored.
    void Grant(const UpnpSubscription& record) {
        std::snprintf(header, sizeof header, "%s: %s%s%s: Second-%" PRIu32 "%s", "SID", record.sid, "\r\n",
                      "TIMEOUT", record.timeoutSeconds, "\r\n");
        status = 200;
    }
};

// Works in three steps: decide under the lock, answer without it, then queue the initial event of
// a new subscriber. UPNP_OK means that an answer was attempted, also when it was 412, 500 or 501;
// UPNP_BAD_ARGUMENT means that nothing was sent.
int32_t CUpnpService::HandleEventSubscription(IUpnpClientHandler* connection, INetHttpMessage* request,
                                              const char*, uint32_t) {
    if (!connection || !request) return UPNP_BAD_ARGUMENT;
    const sockaddr* peer = connection->GetPeerSockAddr();
    const sockaddr* local = connection->GetLocalSockAddr();
    const int32_t method = request->GetMethod();
    // The text is the request's, not the record's, so it can still be passed to OnUnsubscribe
    // after Unsubscribe has freed the record.
    const char* sid = request->GetSid();
    SubscriptionAnswer answer;
    {
        OsLockGuard guard(m_serviceLock);
        if (method == NET_HTTP_SUBSCRIBE && sid)
            Renew(request, sid, peer, local, answer);
        else if (method == NET_HTTP_SUBSCRIBE)
            Subscribe(request, peer, local, answer);
        else if (method == NET_HTTP_UNSUBSCRIBE)
            Unsubscribe(sid, answer);
        else
            answer.status = 501;
        if (answer.status != 200) {
            LogAbout(peer, UPNP_LOG_ERROR, nullptr, 0, "Incorrect subscribe request\n");
            PurgeExpiredSubscriptions();
        }
    }
    // Sent without the service lock: a subscriber that stops reading would hold it for
    // the whole send wait and stall every event of the service.
    connection->SendResponse(answer.status, nullptr, 0, nullptr, -1, -1, answer.header, 0, false, false);

    // The hold must be lifted before the initial event is made, because NewNotifyItem copies
    // heldUntilMs into the item. An item made earlier would carry kHeldForAnswer and not come due.
    // The copies in answer are used because the record may be removed by another thread once the
    // lock is released.
    if (answer.status == 200 && answer.newSid) {
        ReleaseHeldEvents(answer.newSid);
        SendInitialEvent(m_owner, this, answer.newSid, answer.newAddress.Get(), answer.newPath);
        // A change that came while the initial event was being made may not be in it.
        if (EndInitialEvent(answer.newSid))
            SendInitialEvent(m_owner, this, answer.newSid, answer.newAddress.Get(), answer.newPath);
    }
    // Both copies are owned here whatever the status: Subscribe can leave one of them set when it
    // ends with 500.
    FreeText(answer.newSid);
    FreeText(answer.newPath);
    if (answer.unsubscribed && m_actionHandler) m_actionHandler->OnUnsubscribe(m_owner, this, sid);
    return UPNP_OK;
}

// A SUBSCRIBE without SID: 412 without CALLBACK or with one that is refused, 500 when
// the service is full or out of memory.
void CUpnpService::Subscribe(INetHttpMessage* request, const sockaddr* peer, const sockaddr* local,
                             SubscriptionAnswer& answer) {
    // Purging first keeps expired subscribers from counting against the limit tested below.
    PurgeExpiredSubscriptions();
    if (!request->GetCallback()) {
        answer.status = 412;
        return;
    }
    if (m_subscriptions.size() >= m_maxSubscriptions) {
        answer.status = 500;
        return;
    }
    UpnpSubscription record{};
    // On false the status stays 412 and the record owns nothing yet: its SID is made last among
    // the steps that can fail, and the path is stored after it.
    if (!ParseSubscribeRequest(request, &record, peer, local)) return;
    // Two marks keep a new subscriber quiet until it has its answer: initialPending makes
    // NotifyAll pass it over, and kHeldForAnswer keeps any item made for it out of flight.
    record.heldUntilMs = kHeldForAnswer;
    record.initialPending = true;
    answer.newSid = HostCopyText(Memory(), record.sid);
    answer.newPath = HostCopyText(Memory(), record.callbackPath);
    answer.newAddress = record.callbackAddress;
    // Appending copies the record with its pointers, so the list then owns the SID and the path.
    // If a copy or the append fails they still belong to the local record and are freed below.
    if (answer.newSid && answer.newPath && TryAppend(m_subscriptions, record)) {
        answer.Grant(record);
    } else {
        FreeSubscription(record);
        answer.status = 500;
    }
}

// A SUBSCRIBE with SID: 412 for an unknown SID or a refused new CALLBACK.
void CUpnpService::Renew(INetHttpMessage* request, const char* sid, const sockaddr* peer, const sockaddr* local,
                         SubscriptionAnswer& answer) {
    // Expiry is not tested here: a subscriber past its time that no purge has reached yet is still
    // found, and is renewed under its old SID.
    UpnpSubscription* record = FindSubscription(sid);
    if (record && ParseSubscribeRequest(request, record, peer, local)) answer.Grant(*record);
}

// 412 for an unknown (or missing) SID.
void CUpnpService::Unsubscribe(const char* sid, SubscriptionAnswer& answer) {
    if (!FindSubscription(sid)) return;
    // Items already queued for this SID are left alone. AdvanceItem drops them when it finds the
    // subscriber gone, unless the request has already been sent whole.
    RemoveSubscription(sid);
    answer.status = 200;
    answer.unsubscribed = true;
}

// Fills a new record or renews an existing one, told apart by whether it has a SID. Everything
// that can fail comes before the path, address and times are written, so a refused renewal leaves
// the old callback and expiry in force. The caller holds the service lock.
bool CUpnpService::ParseSubscribeRequest(INetHttpMessage* request, UpnpSubscription* record,
                                         const sockaddr* peer, const sockaddr* local) {
    const char* callback = request->GetCallback();
    // A renewal may come without CALLBACK; it then moves just the time and the timeout. Subscribe
    // has already turned away a new subscriber without one.
    if (!callback) {
        record->lastRenewMs = NowMs();
        record->timeoutSeconds = request->GetTimeout();
        return true;
    }
    SocketAddressCopy address{};
    char* path = nullptr;
    if (!ReadGenaCallback(callback, Memory(), &address, &path)) return false;
    // Done before the address is checked, so the check sees the address as it will be stored and
    // connected to.
    TakePeerScope(&address, peer);
    if (!IsAllowedCallbackAddress(GetInterfaceList(), address.Get(), peer, local)) {
        FreeText(path);
        return false;
    }
    const int64_t now = NowMs();
    if (!record->sid && !MakeSid(record, callback, std::strlen(callback))) {
        FreeText(path);
        return false;
    }
    // Has to be read before the new path is stored, as it picks the log text; afterwards the path
    // would be set in both cases.
    const bool update = record->callbackPath != nullptr;
    FreeText(record->callbackPath);
    record->callbackPath = path;
    record->callbackAddress = address;
    record->lastRenewMs = now;
    record->timeoutSeconds = request->GetTimeout();
    LogAbout(peer, UPNP_LOG_INFO, nullptr, 0, update ? "SUBSCRIBE_UPDATE: %s [%s]\n" : "SUBSCRIBE: %s [%s]\n", record->sid,
             path);
    return true;
}

// MD5 over the CALLBACK as received, the clock (8 bytes, little-endian) and 16 random
// bytes, printed as a UUID; drawn again on the rare collision.
bool CUpnpService::MakeSid(UpnpSubscription* record, const char* callback, size_t callbackLength) {
    // Exactly large enough: 5 characters of "uuid:", 32 hex digits, 4 dashes and the terminator
    // make 42.
    char sid[42];
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint8_t stamp[8];
        const uint64_t now = static_cast<uint64_t>(NowMs());
        for (int i = 0; i < 8; ++i) stamp[i] = static_cast<uint8_t>(now >> (8 * i));
        uint8_t random[16];
        if (!UpnpSecureRandom(random, sizeof random)) return false;
        NetMd5Context md5;
        NetMd5Init(&md5);
        NetMd5Update(&md5, callback, callbackLength);
        NetMd5Update(&md5, stamp, sizeof stamp);
        NetMd5Update(&md5, random, sizeof random);
        uint8_t digest[16];
        NetMd5Final(&md5, digest);
        char* out = sid + std::snprintf(sid, sizeof sid, "uuid:");
        for (int i = 0; i < 16; ++i) {
            // Each call writes two digits and a terminator, which the next digit or dash
            // overwrites. Dashes after bytes 3, 5, 7 and 9 give groups of 8, 4, 4, 4 and 12
            // digits.
            out += std::snprintf(out, 3, "%02x", digest[i]);
            if (i == 3 || i == 5 || i == 7 || i == 9) *out++ = '-';
        }
        *out = 0;
        // A collision draws a new clock value and new random bytes. After eight attempts the
        // SUBSCRIBE is refused rather than given a SID in use, since FindSubscription stops at the
        // first match.
        if (FindSubscription(sid)) continue;
        record->sid = HostCopyText(Memory(), sid);
        record->nextSeq = 0;
        return record->sid != nullptr;
    }
    return false;
}

// The result points into the list: it holds only under the service lock and until a record is
// added or removed. A null SID finds nothing, which is how Unsubscribe answers 412 to a request
// without one.
UpnpSubscription* CUpnpService::FindSubscription(const char* sid) {
    if (!sid) return nullptr;
    for (UpnpSubscription& record : m_subscriptions)
        if (record.sid && std::strcmp(record.sid, sid) == 0) return &record;
    return nullptr;
}

void CUpnpService::RemoveSubscription(const char* sid) {
    UpnpSubscription* record = FindSubscription(sid);
    if (!record) return;
    LogAbout(record->callbackAddress.Get(), UPNP_LOG_INFO, nullptr, 0, "UNSUBSCRIBE: %s [%s]\n", record->sid,
             record->callbackPath ? record->callbackPath : "");
    // Erasing a record does not free its texts, so that comes first. The index is the distance of
    // the record from the start of the array.
    FreeSubscription(*record);
    m_subscriptions.erase(m_subscriptions.begin() + (record - m_subscriptions.data()));
}

void CUpnpService::PurgeExpiredSubscriptions() {
    OsLockGuard guard(m_serviceLock);
    const int64_t now = NowMs();
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // A subscriber is kept for twice its timeout to allow for a late renewal: with 1800
        // seconds it goes once more than 3,600,000 ms have passed since the last one. The cast to
        // 64 bits comes first so that the product cannot overflow 32 bits.
        if (now - it->lastRenewMs > static_cast<int64_t>(it->timeoutSeconds) * 2000) {
            LogAbout(it->callbackAddress.Get(), UPNP_LOG_INFO, nullptr, 0, "Subscriber timed out: %s [%s]\n", it->sid,
                     it->callbackPath ? it->callbackPath : "");
            FreeSubscription(*it);
            it = m_subscriptions.erase(it);
        } else {
            ++it;
        }
    }
}

void CUpnpService::FreeSubscription(UpnpSubscription& record) {
    HostFreeText(Memory(), &record.sid);
    HostFreeText(Memory(), &record.callbackPath);
}

size_t CUpnpService::GetSubscriptionCount() {
    OsLockGuard guard(m_serviceLock);
    return m_subscriptions.size();
}

// ---------------------------------------------------------------------------------------
// Events

int32_t CUpnpService::NotifySubscriber(const UpnpNameValuePair* properties, int32_t count, const char* sid) {
    OsLockGuard guard(m_serviceLock);
    if (m_subscriptions.empty()) return UPNP_OK;
    XmlOutput body = BuildPropertySet(properties, count);
    if (!body) return UPNP_FAILED;
    LogAbout(nullptr, UPNP_LOG_REQUEST, nullptr, 0, "NOTIFY %s:\n%s\n", sid ? sid : "all", XmlOutputText(body));
    UpnpSubscription* subscriber = FindSubscription(sid);
    if (!subscriber) return UPNP_OK;
    subscriber->initialPending = false;  // the first event named to it is its initial one
    UpnpNotifyItem* item = NewNotifyItem(*subscriber, XmlOutputText(body), XmlOutputLength(body));
    // If the item for SEQ 4 cannot be made, the next one carries 5, so the subscriber can see from
    // the gap that it missed an event.
    ++subscriber->nextSeq;  // taken even when the item could not be made: a gap, not a repeat
    if (!item) return UPNP_OK;
    OsLockGuard queue(m_queueLock);
    if (!TryAppend(m_queue, item)) {
        FreeNotifyItem(item);
        return UPNP_OK;
    }
    // Set under the queue lock, under which the sender also empties the queue and resets the
    // event. An item is therefore either taken in that pass or leaves the event set for the next.
    m_waitSet.SetWakeEvent();
    return UPNP_OK;
}

// Gives each subscriber an item of its own through NotifySubscriber, as SEQ, SID and address
// differ. That call neither adds nor removes records, so the reference and the index stay good
// during the loop.
void CUpnpService::NotifyAll(const UpnpNameValuePair* properties, int32_t count) {
    OsLockGuard guard(m_serviceLock);
    PurgeExpiredSubscriptions();
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        UpnpSubscription& subscriber = m_subscriptions[i];
        if (subscriber.initialPending)
            subscriber.changedWhilePending = true;  // SEQ 0 stays the initial event
        else
            NotifySubscriber(properties, count, subscriber.sid);
    }
}

// Ends the quiet time of a new subscriber and tells whether NotifyAll passed it over meanwhile.
// For example, if a value changes after the initial event has read it, this returns true and the
// caller sends the full state once more.
bool CUpnpService::EndInitialEvent(const char* sid) {
    OsLockGuard guard(m_serviceLock);
    UpnpSubscription* record = FindSubscription(sid);
    if (!record) return false;
    record->initialPending = false;
    const bool changed = record->changedWhilePending;
    record->changedWhilePending = false;
    return changed;
}

// Wraps the LastChange document as the text of a single property and sends it to one subscriber.
// Both locks are taken here in the usual order and again inside NotifySubscriber. The document
// must outlive that call, because the property just points at its text.
int32_t CUpnpService::SendLastChange(const char* namespaceUri, const char* instanceId,
                                     const UpnpXmlElement* variables, int32_t count, const char* sid) {
    OsLockGuard guard(m_serviceLock);
    OsLockGuard queue(m_queueLock);
    if (GetState() != UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    XmlOutput document = BuildLastChange(namespaceUri, instanceId, variables, count);
    if (!document) return UPNP_FAILED;
    const UpnpNameValuePair property = {const_cast<char*>("LastChange"),
                                        const_cast<char*>(XmlOutputText(document))};
    return NotifySubscriber(&property, 1, sid) == UPNP_OK ? UPNP_OK : UPNP_FAILED;
}

UpnpNotifyItem* CUpnpService::NewNotifyItem(const UpnpSubscription& subscriber, const char* body,
                                            int bodyLength) {
    auto* item = static_cast<UpnpNotifyItem*>(Memory().malloc(sizeof(UpnpNotifyItem)));
    if (!item) return nullptr;
    // Clearing the item first lets FreeNotifyItem take one that is half made: parts not reached
    // are null and are skipped.
    std::memset(item, 0, sizeof *item);
    item->sid = HostCopyText(Memory(), subscriber.sid);
    item->callbackPath = HostCopyText(Memory(), subscriber.callbackPath);
    item->callbackAddress = subscriber.callbackAddress;
    // SEQ, address and release time are copied, so a later renewal or change of the record does
    // not alter an event already queued.
    item->seq = subscriber.nextSeq;
    item->queuedMs = NowMs();
    item->notBeforeMs = subscriber.heldUntilMs;
    item->phase = UpnpNotifyItem::kIdle;
    item->socket = NetCreateSocket(Memory().getApi);
    // ComposeNotify stands last because it reads the SID and the path, which the tests before it
    // have shown to be set.
    if (!item->sid || !item->callbackPath || !item->socket || !ComposeNotify(item, body, bodyLength)) {
        FreeNotifyItem(item);
        return nullptr;
    }
    return item;
}

// The whole NOTIFY request: head and property set.
bool CUpnpService::ComposeNotify(UpnpNotifyItem* item, const char* body, int bodyLength) {
    char address[kHostTextSize];
    if (NetAddressToString(0, item->callbackAddress.Get(), address, sizeof address) != 0) return false;
    address[std::strcspn(address, "%")] = 0;  // a zone means nothing to the peer
    const uint16_t port = SocketAddressPort(item->callbackAddress.Get());
    // Tested after the zone is cut off. An IPv6 address needs brackets so that its colons are not
    // taken for the one before the port.
    const bool ipv6 = NetIsIPv6Literal(address);
    char host[kHostTextSize + 16];
    // The default port is left out: port 80 gives just the host, 8080 gives host:8080. Port 0
    // counts as 80, as it does in ConnectItem.
    if (port == 80 || port == 0)
        std::snprintf(host, sizeof host, ipv6 ? "[%s]" : "%s", address);
    else
        std::snprintf(host, sizeof host, ipv6 ? "[%s]:%d" : "%s:%d", address, port);

    IUpnpDeviceDescriptor* device = m_owner ? m_owner->GetDescriptor() : nullptr;
    const char* agent = device && device->GetManufacturer(nullptr) ? device->GetManufacturer(nullptr) : "";
    // The 512 bytes are room for the fixed text and the numbers of the head; the parts that vary
    // in length are measured.
    const size_t size = std::strlen(agent) + std::strlen(item->sid) + static_cast<size_t>(bodyLength) +
                        std::strlen(host) + std::strlen(item->callbackPath) + 512;
    // The host's malloc takes a 32-bit size, so a larger one would be cut by the cast and the
    // buffer would come out too small.
    if (size > UINT32_MAX) return false;
    item->request = static_cast<char*>(Memory().malloc(static_cast<uint32_t>(size)));
    if (!item->request) return false;
    const int head = std::snprintf(
        item->request, size, "%s %s %s%s: %s\r\n%s: %s\r\n%s: %d\r\n%s: %s\r\n%s %s\r\n%s %s\r\n%s: %s\r\n%s %u\r\n%s: %s\r\n\r\n",
        "NOTIFY", item->callbackPath, "HTTP/1.1\r\n", "Host", host, "User-Agent", agent, "Content-Length",
        bodyLength, "Content-Type", UPNP_XML_CONTENT_TYPE, "NT:", "upnp:event", "NTS:", "upnp:propchange",
        "SID", item->sid, "SEQ:", item->seq, "Connection", "Close");
    // snprintf returns the length the head would have had, so this also catches a head that was
    // cut short. The body then overwrites the terminator; requestLength, not a zero byte, marks
    // the end of the request.
    if (head < 0 || static_cast<size_t>(head) + static_cast<size_t>(bodyLength) >= size) return false;
    std::memcpy(item->request + head, body, static_cast<size_t>(bodyLength));
    item->requestLength = static_cast<uint32_t>(head + bodyLength);
    return true;
}

void CUpnpService::FreeNotifyItem(UpnpNotifyItem* item) {
    if (!item) return;
    if (item->socket) item->socket->Destroy();
    FreeText(item->sid);
    FreeText(item->callbackPath);
    FreeText(item->request);
    Memory().free(item);
}

// Widely used publishers wait a little after the answer too: a subscriber may handle
// the answer only after a NOTIFY that came on another connection, and would refuse it.
void CUpnpService::ReleaseHeldEvents(const char* sid) {
    OsLockGuard guard(m_serviceLock);
    OsLockGuard queue(m_queueLock);
    const int64_t release = GetTickCountMs() + kInitialEventDelayMs;
    // The subscriber may have unsubscribed or been purged since its answer, and then there is
    // nothing to release.
    UpnpSubscription* record = FindSubscription(sid);
    // Nothing is queued for it yet: events to all pass it over until its initial event.
    if (record) record->heldUntilMs = release;
    m_waitSet.SetWakeEvent();
}

// ---------------------------------------------------------------------------------------
// Sender thread

// Sleeps until an event is queued (the wake event), a socket in flight is ready, the
// service stops, or the next deadline: an item's time limit or answer wait, the end of a
// held subscriber's wait, the purge.
void CUpnpService::NotifySenderThread() {
    // Items in flight belong to this thread alone, so they are advanced and freed without the
    // queue lock. Connecting and sending thus do not hold up a thread that queues events.
    ItemList inFlight{CQVStdAllocator<UpnpNotifyItem*>(Memory())};
    SidList busy{CQVStdAllocator<const char*>(Memory())};
    int64_t lastPurge = NowMs();
    uint32_t waitMs = 0;
    for (;;) {
        bool stopped = false;
        m_waitSet.Wait(waitMs, &stopped, nullptr, nullptr);
        // Asks the stop event itself, without waiting, whatever ended the wait above.
        stopped = m_waitSet.WaitStop(0);
        int64_t heldUntil = kHeldForAnswer;
        {
            OsLockGuard guard(m_serviceLock);
            OsLockGuard queue(m_queueLock);
            if (stopped) {
                // Nothing queued is sent any more.
                for (UpnpNotifyItem* item : m_queue) FreeNotifyItem(item);
                m_queue.clear();
            }
            heldUntil = TakeQueuedItems(inFlight, busy);
            // Reset under the queue lock after the queue has been looked through. What stays
            // behind is waiting for a release time, an earlier event of its subscriber, a free
            // slot or memory, not for this wake.
            m_waitSet.ResetWakeEvent();
            // Renderers never notify all; their expired subscribers go here.
            if (NowMs() - lastPurge >= kPurgeIntervalMs) {
                PurgeExpiredSubscriptions();
                lastPurge = NowMs();
            }
        }
        // On a stop, a pass that still has items in flight drops them all, since AdvanceItem
        // returns true for each. The next pass follows without waiting, finds none and leaves
        // here.
        if (stopped && inFlight.empty()) break;

        bool dropped = false;
        for (size_t i = 0; i < inFlight.size();) {
            UpnpNotifyItem* item = inFlight[i];
            if (AdvanceItem(item, stopped)) {
                // Freed before the pointer is erased from the list. The index is not moved on,
                // because the next item has slid into its place.
                DropItem(item);
                inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(i));
                dropped = true;
            } else {
                ++i;
            }
        }
        // A dropped item may have been holding back its subscriber's next event.
        waitMs = dropped ? 0 : SenderWaitMs(inFlight, lastPurge, heldUntil);
    }
}

uint32_t CUpnpService::SenderWaitMs(const ItemList& inFlight, int64_t lastPurge, int64_t heldUntil) {
    const int64_t now = NowMs();
    // Takes the nearest deadline: with the purge due in 5000 ms, an item's limit in 1200 and its
    // answer wait in 300, the result is 300. One already past gives 0. The cap at the purge
    // interval also bounds the wait if the clock has been set back.
    int64_t wait = lastPurge + kPurgeIntervalMs - now;
    for (const UpnpNotifyItem* item : inFlight) {
        wait = std::min(wait, item->queuedMs + kNotifyLimitMs - now);
        if (item->phase == UpnpNotifyItem::kAwaitingReply) wait = std::min(wait, item->sentMs + kReplyWaitMs - now);
    }
    // Release times are on the GetTickCountMs clock and the other deadlines on NowMs, so each
    // difference is taken on its own clock. kHeldForAnswer means that no release time is known.
    if (heldUntil != kHeldForAnswer) wait = std::min(wait, heldUntil - GetTickCountMs());
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min(wait, kPurgeIntervalMs)));
}

// Moves queued events into flight in queue order, but never a second one of a subscriber
// that has one in flight or waiting before it: its events arrive one after the other in
// SEQ order, and a subscriber that is slow to answer holds only one of the slots. There
// are slots for every subscriber the service may have.
int64_t CUpnpService::TakeQueuedItems(ItemList& inFlight, SidList& busy) {
    // Starts from kHeldForAnswer as the neutral value of the minimum, so that value must be later
    // than any real release time.
    int64_t heldUntil = kHeldForAnswer;
    busy.clear();
    // The caller holds the service and queue locks. If a SID cannot be noted as busy the scan ends
    // at once, as moving items without it could put two events of one subscriber in flight.
    for (UpnpNotifyItem* item : inFlight)
        if (!TryAppend(busy, item->sid)) return heldUntil;
    const auto isBusy = [&](const char* sid) {
        for (const char* other : busy)
            if (std::strcmp(other, sid) == 0) return true;
        return false;
    };
    const size_t slots = static_cast<size_t>(m_maxSubscriptions) + kSpareNotifySlots;
    const int64_t now = GetTickCountMs();
    size_t scanned = 0;
    // With A1, A2, B1 queued and nothing in flight, A1 is taken and marks A as busy, A2 stays and
    // B1 is taken. If A1 is held, A2 stays behind it as well. Skipped and taken items both count
    // towards the scan limit, which bounds the time spent under the locks.
    for (auto it = m_queue.begin(); it != m_queue.end() && inFlight.size() < slots && scanned < kQueueScanLimit;
         ++scanned) {
        const bool held = (*it)->notBeforeMs > now;
        if (held) heldUntil = std::min(heldUntil, (*it)->notBeforeMs);
        const bool wait = held || isBusy((*it)->sid);
        if (!TryAppend(busy, (*it)->sid)) return heldUntil;
        if (!wait && TryAppend(inFlight, *it)) {
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    return heldUntil;
}

// Carries an item as far as it will go without blocking: connect, send, wait for the answer. True
// means that the item is finished, whether delivered or failed, and the caller drops it; false
// means to call again in a later pass.
bool CUpnpService::AdvanceItem(UpnpNotifyItem* item, bool stopped) {
    const sockaddr* address = item->callbackAddress.Get();
    if (NowMs() - item->queuedMs >= kNotifyLimitMs) {
        // A request that went out whole has been delivered; only its answer is missing.
        if (item->phase != UpnpNotifyItem::kAwaitingReply)
            LogAbout(address, UPNP_LOG_WARNING, nullptr, 0, "Notify timed out: %s [%s]\n", item->sid, item->callbackPath);
        return true;
    }
    if (stopped) return true;
    // Delivered; only its answer is missing, and the subscriber's next event waits.
    if (item->phase == UpnpNotifyItem::kAwaitingReply && NowMs() - item->sentMs >= kReplyWaitMs) return true;
    // An unsent or partly sent event is given up once its subscriber is gone. The lock is held for
    // the lookup alone, not for the socket work that follows.
    if (item->phase != UpnpNotifyItem::kAwaitingReply) {
        OsLockGuard guard(m_serviceLock);
        if (!FindSubscription(item->sid)) {
            LogAbout(address, UPNP_LOG_WARNING, nullptr, 0, "Subscriber vanished before notify: %s [%s]\n", item->sid,
                     item->callbackPath);
            return true;
        }
    }

    INetSocket* socket = item->socket;
    if (item->phase == UpnpNotifyItem::kIdle) {
        if (!ConnectItem(item)) {
            LogAbout(socket->GetRemoteAddress(), UPNP_LOG_ERROR, nullptr, 0, "Connection failed when sending notify: %s [%s]\n",
                     item->sid, item->callbackPath);
            return true;
        }
        item->phase = UpnpNotifyItem::kConnecting;
    }
    if (item->phase == UpnpNotifyItem::kConnecting) {
        // The socket is non-blocking: 0 looks without waiting.
        const int32_t ready = socket->WaitReady(true, 0);
        // Not connected yet, or no room to write: the wait set is watching the socket for writing,
        // and queuedMs still limits the whole attempt.
        if (ready == NET_RESULT_NOTHING) return false;
        if (ready != NET_RESULT_DONE || !SendNotifyRequest(item)) {
            LogAbout(socket->GetRemoteAddress(), UPNP_LOG_ERROR, nullptr, 0, "Connection failed when sending notify: %s [%s]\n",
                     item->sid, item->callbackPath);
            return true;
        }
        if (item->sentBytes < item->requestLength) return false;  // the rest in a later pass
        item->phase = UpnpNotifyItem::kAwaitingReply;
        item->sentMs = NowMs();
        m_waitSet.AddSocket(socket, false);  // takes the place of its entry for writing
    }
    // The next event of this subscriber waits for the answer (or the end of the
    // connection), so that events arrive in SEQ order.
    if (socket->WaitReady(false, 0) == NET_RESULT_NOTHING) return false;
    char reply[kReplyBufferSize];
    uint32_t received = 0;
    // The answer is not examined. Data, an error or the end of the connection all finish the item
    // and let the subscriber's next event go; only a result saying that nothing has come yet keeps
    // it.
    const int32_t rc = socket->Receive(reply, sizeof reply, &received, 0);
    return rc != NET_RESULT_IN_PROGRESS && rc != NET_RESULT_NOTHING;
}

bool CUpnpService::ConnectItem(UpnpNotifyItem* item) {
    INetSocket* socket = item->socket;
    char host[kHostTextSize];
    // Unlike in ComposeNotify, a zone stays in the text here, as a link-local IPv6 address cannot
    // be reached without it.
    if (NetAddressToString(0, item->callbackAddress.Get(), host, sizeof host) != 0) return false;
    uint16_t port = SocketAddressPort(item->callbackAddress.Get());
    if (port == 0) port = 80;
    if (socket->Open(host, port, nullptr, 0, kOpenReuseAddress, kOpenSourceOnly, NET_PROTOCOL_TCP, NET_KIND_STREAM) != NET_RESULT_DONE ||
        socket->PrepareConnect(1) != NET_RESULT_DONE || socket->SetBlocking(0) != NET_RESULT_DONE)
        return false;
    // Blocking was switched off beforehand, so this returns while the connection is still being
    // made. AdvanceItem learns the outcome when the socket becomes ready for writing.
    const int32_t rc = socket->Connect(0);
    if (rc != NET_RESULT_DONE && rc != NET_RESULT_IN_PROGRESS) return false;
    socket->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, kOptionOn, kOptionSize);
    return m_waitSet.AddSocket(socket, true);
}

// Sends what is left of the request; false when the connection failed.
bool CUpnpService::SendNotifyRequest(UpnpNotifyItem* item) {
    const int64_t left = item->requestLength - item->sentBytes;
    const int64_t sent =
        m_waitSet.SendAll(item->socket, item->request + item->sentBytes, left, kSendWaitMs, kSendPiece);
    // A partial send is normal: with 3000 bytes to send and 2000 taken, the next pass goes on at
    // offset 2000. That counts as a failure only if the socket is no longer connected or
    // connecting.
    item->sentBytes += static_cast<uint32_t>(sent);
    const int32_t state = item->socket->GetState();
    return item->sentBytes == item->requestLength || state == NET_SOCKET_STATE_CONNECTED ||
           state == NET_SOCKET_STATE_CONNECTING;
}

void CUpnpService::DropItem(UpnpNotifyItem* item) {
    // The socket leaves the wait set before FreeNotifyItem destroys it, so the set is not left
    // watching a socket that no longer exists.
    m_waitSet.RemoveSocket(item->socket);
    FreeNotifyItem(item);
}
