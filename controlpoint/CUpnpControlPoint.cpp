/*
 * Runs a UPnP control point: it fetches device descriptions, sends Browse, Search and SOAP action
 * requests, keeps event subscriptions renewed and passes what comes back to its listeners. Each
 * outgoing request is a RequestJob hung on a client handler as user data; RunRequest connects and
 * sends it, OnHttpMessage reads the answer and OnClientDisconnected frees it. A worker thread
 * accepts publishers' event connections, whose handlers carry no job, and queues due renewals.
 * Locks are nested in the order API, connection, subscription. Init opens the listeners while
 * stopped; Start then runs the worker.
 */
#include "controlpoint/CUpnpControlPoint.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "UpnpStackVersion.h"
#include "INetHttpMessage.h"
#include "NetAddress.h"
#include "NetMd5.h"
#include "controlpoint/CDidlObjectReader.h"
#include "controlpoint/CEventSubscription.h"
#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/ControlPointRequests.h"
#include "controlpoint/DeviceDescriptionReader.h"
#include "controlpoint/EventPropertySet.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"
#include "core/http/CUpnpClientHandler.h"
#include "core/http/HttpResponseHeader.h"
#include "core/http/SocketOpenFlags.h"
#include "core/http/TcpListener.h"
#include "core/net/LocalNetwork.h"
#include "core/net/SocketAddressParts.h"
#include "core/soap/SoapArguments.h"
#include "core/soap/XmlReading.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetInterfaceList;
using Quorvan::Nevrasca::INetSocket;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
const char kUserAgent[] = "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/" UPNP_STACK_VERSION;
constexpr uint32_t kLogTextSize = 16384;
constexpr int32_t kListenBacklog = 2147483647;
// A socket address as text with its port: "% 16s\t" lines and base URLs.
constexpr uint32_t kAddressTextSize = 128;
constexpr uint32_t kCallbackUrlSize = 2048;
constexpr uint32_t kPendingSidPollMs = 10;

// A SEQ header: a decimal number of 32 bits.
bool ParseSeq(const char* text, uint32_t* seq) {
    // Leaves *seq untouched on failure and treats a missing or empty header as no number, so that
    // OnEventNotification can tell it from a SEQ of 0.
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the text is:
        // 4294967295 passes, while 4294967296 fails at its last digit.
        if (value > UINT32_MAX) return false;
    }
    *seq = static_cast<uint32_t>(value);
    return true;
}
}  // namespace

// One host call: its context word and Browse/Search parameters, shared by its jobs.
struct CUpnpControlPoint::RequestContext : CHostPlacement {
    int32_t count = 0;  // jobs (and a waiting caller) that still refer to it
    // Handed back unchanged to listeners by Notify, and compared by FindPendingRequest to tell one
    // host call's fetches from another's.
    void* context = nullptr;
    int32_t startingIndex = 0;
    int32_t requestedCount = 0;
    CUpnpContentObject* result = nullptr;  // kept for SendRequestAndWait
    char* sortCriteria = nullptr;
    char* searchCriteria = nullptr;
    char* objectId = nullptr;
    // Set just by SendRequestAndWait; it tells OnClientDisconnected that a thread sleeps on
    // doneEvent, and ReleaseRequestContext that the event needs closing.
    bool hasEvent = false;
    OsEvent doneEvent = nullptr;
};

// One connection's request: what to send and how to read its answer.
struct CUpnpControlPoint::RequestJob : CHostPlacement {
    // Picks the request text in ComposeRequest, the reader in ReadAnswer and whether
    // ReportFailedAnswer says anything.
    int32_t kind = 0;
    // Null for subscription jobs, which keep their state in the subscription record; the other
    // kinds are made with one, and ComposeRequest reads it without a check for browse jobs.
    RequestContext* requestContext = nullptr;
    CEventSubscription* subscription = nullptr;  // referenced
    int32_t genaKind = 0;                         // GenaRequest::Kind
    char* sid = nullptr;                          // renewals and UNSUBSCRIBE
    char* url = nullptr;
    char* serviceType = nullptr;
    char* actionName = nullptr;
    INetSocket* socket = nullptr;  // the handler's once it exists
    UpnpNameValuePair* arguments = nullptr;
    // The number of slots in arguments, not of filled ones: FreeRequestJob walks them all, even
    // after a copy failed half way.
    int32_t argumentCount = 0;
};

CUpnpControlPoint::CUpnpControlPoint(UpnpGetApiFunc getApi, IUpnpDeviceDiscoverer* discoverer)
    : m_memory(HostMemory::From(getApi)),
      m_handlers(CQVStdAllocator<IUpnpClientHandler*>(m_memory)),
      m_discoverer(discoverer),
      m_listeners(CQVStdAllocator<IUpnpControlPointListener*>(m_memory)),
      m_log(kLogTextSize),
      m_waitSet(getApi),
      m_subscriptions(CQVStdAllocator<CEventSubscription*>(m_memory)) {
    OsMutexInit(&m_apiLock);
    OsMutexInit(&m_connectionLock);
    OsMutexInit(&m_subscriptionLock);
    // This event stands for an empty m_handlers. It has to be set from the start, or a
    // StopConnections before the first connection would wait forever.
    OsEventCreate(&m_noConnections, true, true);
    // Made once and never replaced: connection threads read it at any time.
    m_userAgent = HostCopyText(m_memory, kUserAgent);
}

CUpnpControlPoint* CUpnpControlPoint::Create(UpnpGetApiFunc getApi, IUpnpDeviceDiscoverer* discoverer) {
    if (!discoverer) return nullptr;
    CUpnpControlPoint* point = NewHostObject<CUpnpControlPoint>(getApi, getApi, discoverer);
    if (!point) return nullptr;
    // Registering comes last: after AddListener succeeds the discoverer can call
    // OnDeviceNotification, so the object must be complete by then. The short circuit also keeps a
    // point without its event from being registered.
    if (!point->m_noConnections || discoverer->AddListener(point) != 0) {
        point->m_discoverer = nullptr;  // never registered: nothing to remove
        point->Release();
        return nullptr;
    }
    return point;
}

IUpnpControlPoint* GetUpnpControlPointInterface(UpnpGetApiFunc getApi, IUpnpDeviceDiscoverer* discoverer) {
    return CUpnpControlPoint::Create(getApi, discoverer);
}

CUpnpControlPoint::~CUpnpControlPoint() {
    // The discoverer goes first, so that it brings no new device while the rest is torn down. The
    // connections must be gone before the listeners, texts and locks are, because connection
    // threads use them: BuildCallbackUrl reads the listeners and ComposeRequest the user agent.
    if (m_discoverer) m_discoverer->RemoveListener(this);
    Stop();
    // Jobs made while stopped (InvokeAction does not look at the state) end here too.
    StopConnections();
    FreeSubscriptions();
    CloseListeners();
    HostFreeText(m_memory, &m_userAgent);
    HostFreeText(m_memory, &m_bindAddress);
    m_log.Set(nullptr, nullptr);
    OsEventClose(&m_noConnections);
    OsMutexDestroy(&m_subscriptionLock);
    OsMutexDestroy(&m_connectionLock);
    OsMutexDestroy(&m_apiLock);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

void CUpnpControlPoint::CloseListeners() {
    for (INetSocket** listener : {&m_ipv4Listener, &m_ipv6Listener}) {
        if (!*listener) continue;
        // Taken out of the wait set before it is destroyed, or the set would be left with a
        // pointer to a dead socket.
        m_waitSet.RemoveSocket(*listener);
        (*listener)->Destroy();
        *listener = nullptr;
    }
}

int32_t CUpnpControlPoint::Init(const char* bindAddress, uint16_t port) {
    OsLockGuard api(m_apiLock);
    // m_state is 1 while stopped and 0 while running. Listeners are replaced just while stopped,
    // since the worker waits on them and connection threads read them without a lock.
    if (m_state != 1) return UPNP_WRONG_STATE;
    Refresh(m_memory.getApi);
    CloseListeners();
    bool v6 = false;
    if (bindAddress) {
        if (!HostReplaceText(m_memory, &m_bindAddress, bindAddress)) return UPNP_FAILED;
        v6 = NetIsIPv6Literal(bindAddress);
    }
    // With no address both families are tried and IPv6 may fail. With an IPv6 literal that family
    // alone is tried, and its failure is caught below by the check for no listener at all. Another
    // address gets an IPv4 listener alone.
    if (!bindAddress || v6) {
        INetSocket* socket = NetCreateSocket(m_memory.getApi);
        if (socket && socket->SetFamily(NET_FAMILY_IPV6) == NET_RESULT_DONE &&
            BindTcpListener(socket, bindAddress, port, true) && socket->Listen(kListenBacklog) == NET_RESULT_DONE)
            m_ipv6Listener = socket;
        else if (socket)
            socket->Destroy();
    }
    if (!v6) {
        INetSocket* socket = OpenTcpListener(m_memory.getApi, bindAddress, port, false, kListenBacklog);
        if (!socket) {
            // IPv4 is required whenever it is tried, so an IPv6 listener opened just above is
            // closed again and a failed Init leaves none open.
            CloseListeners();
            return UPNP_NOT_FOUND;
        }
        m_ipv4Listener = socket;
    }
    if (!m_ipv4Listener && !m_ipv6Listener) return UPNP_NOT_FOUND;
    for (INetSocket* listener : {m_ipv4Listener, m_ipv6Listener})
        if (listener) m_waitSet.AddSocket(listener, false);
    return UPNP_OK;
}

int32_t CUpnpControlPoint::Start() {
    OsLockGuard api(m_apiLock);
    if (m_state == 0) return UPNP_OK;
    // Stop leaves this event set; without the reset a new worker would see it in its first wait
    // and return at once.
    m_waitSet.ResetStopEvent();
    if (!m_worker.IsRunning() &&
        m_worker.Start<CUpnpControlPoint, &CUpnpControlPoint::WorkerThread>(this, true) != 0)
        return UPNP_FAILED;
    // Set last, so a worker that fails to start leaves the point stopped.
    m_state = 0;
    return UPNP_OK;
}

void CUpnpControlPoint::StopConnections() {
    {
        // This guard ends before the wait below. OnClientDisconnected needs the same lock to
        // remove a handler, so waiting with it held would never end.
        OsLockGuard connections(m_connectionLock);
        for (IUpnpClientHandler* handler : m_handlers) handler->Stop();
    }
    OsEventWait(m_noConnections, kOsInfinite);
    // The last connection sets the event inside the connection lock: once we have held
    // it, that connection has left the control point for good.
    OsLockGuard connections(m_connectionLock);
}

int32_t CUpnpControlPoint::Stop() {
    OsLockGuard api(m_apiLock);
    if (m_state != 0) return UPNP_OK;
    // The order matters. The state changes first so that OnDeviceNotification queues no more
    // fetches; then the worker is joined so that it accepts and renews nothing more; then the
    // connections it may have started are swept. The join can be made under the API lock because
    // the worker's functions here take just the connection and subscription locks.
    m_state = 1;
    m_waitSet.SetStopEvent();
    m_worker.Join();
    StopConnections();
    // No UNSUBSCRIBE goes out: the publishers let the subscriptions expire.
    FreeSubscriptions();
    return UPNP_OK;
}

void CUpnpControlPoint::AddListener(IUpnpControlPointListener* listener) {
    if (!listener) return;
    OsLockGuard api(m_apiLock);
    TryAppend(m_listeners, listener);
}

void CUpnpControlPoint::SetLogger(IUpnpLogger* logger, void* context) {
    OsLockGuard api(m_apiLock);
    m_log.Set(logger, context);
}

void CUpnpControlPoint::SetSubscriptionTimeout(uint32_t seconds) {
    m_subscriptionTimeout = seconds < kMinSubscriptionTimeout ? kMinSubscriptionTimeout : seconds;
}

const sockaddr* CUpnpControlPoint::GetListenerAddress(bool ipv6) const {
    // The result is null when Init opened no listener of that family.
    INetSocket* listener = ipv6 ? m_ipv6Listener : m_ipv4Listener;
    return listener ? listener->GetLocalAddress() : nullptr;
}

size_t CUpnpControlPoint::GetConnectionCount() {
    OsLockGuard connections(m_connectionLock);
    // Counts jobs and accepted connections alike.
    return m_handlers.size();
}

void CUpnpControlPoint::WorkerThread() {
    for (;;) {
        // The wait below also sets the pace of the subscription timer: this runs once per turn, so
        // a renewal may start up to about kAcceptWaitMs after it falls due.
        CheckSubscriptions();
        bool stopped = false;
        INetSocket* ready = m_waitSet.WaitReadable(kAcceptWaitMs, &stopped);
        if (stopped) return;
        if (ready) AcceptOne(ready);
    }
}

void CUpnpControlPoint::AcceptOne(INetSocket* listener) {
    if (listener->GetState() != NET_SOCKET_STATE_LISTENING) {
        m_waitSet.RemoveSocket(listener);  // never spin on a listener that cannot accept
        return;
    }
    INetSocket* connection = NetCreateSocket(m_memory.getApi);
    if (!connection) return;
    alignas(8) unsigned char peer[128];
    alignas(8) unsigned char local[128];
    uint32_t peerLength = sizeof peer, localLength = sizeof local;
    const int handle = listener->Accept(peer, &peerLength, local, &localLength);
    if (handle == NET_INVALID_HANDLE ||
        connection->Attach(handle, peer, peerLength, local, localLength, kOpenReuseAddress, kOpenOnInterface,
                           NET_PROTOCOL_TCP, NET_KIND_STREAM) != NET_RESULT_DONE) {
        // No handler owns the socket yet, so it is destroyed here. Once a handler has been made,
        // releasing the handler does that.
        connection->Destroy();
        return;
    }
    connection->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, kOptionOn, kOptionSize);
    connection->SetOption(NET_LEVEL_SOCKET, NET_OPTION_KEEPALIVE, kOptionOn, kOptionSize);
    connection->SetBlocking(0);
    // Held to the end of the method. The new connection may finish at once, but its
    // OnClientDisconnected has to wait for this lock, so the handler is in the list, counted, and
    // the event reset before any of that is undone.
    OsLockGuard connections(m_connectionLock);
    // As a root device caps its clients: a flood of connections costs no more threads.
    if (m_acceptedConnections >= kMaxAcceptedConnections) {
        connection->Destroy();
        return;
    }
    // No user data is set, and that null is what marks an accepted connection in RunRequest,
    // OnHttpMessage and OnClientDisconnected.
    IUpnpClientHandler* handler = CreateUpnpClientHandler(m_memory.getApi, connection, this);
    if (!handler) {
        connection->Destroy();
        return;
    }
    if (!TryAppend(m_handlers, handler)) {
        handler->Release();
        return;
    }
    ++m_acceptedConnections;
    OsEventReset(m_noConnections);
    if (handler->Start() != UPNP_OK) {
        // The handler is still the last element, as the lock has been held since it was appended.
        m_handlers.pop_back();
        --m_acceptedConnections;
        handler->Release();
        if (m_handlers.empty()) OsEventSet(m_noConnections);
    }
}

void CUpnpControlPoint::Notify(void* context, int32_t code, void* data, uint32_t size, int32_t status,
                               const char* text) {
    // Listeners run one after another on the thread that has the news, so a slow one holds up that
    // connection. The answer and event paths free or release their data once this returns, so a
    // listener must copy, or take a reference to, what it wants to keep.
    for (IUpnpControlPointListener* listener : m_listeners)
        listener->OnControlPointEvent(this, context, code, data, size, status, text);
}

// ---------------------------------------------------------------------------------------
// Jobs

CUpnpControlPoint::RequestContext* CUpnpControlPoint::NewRequestContext(void* context) {
    // The count starts at 0 and StartJob adds one per job, so a context whose jobs all failed to
    // start still has to be released by its creator.
    RequestContext* request = new (m_memory) RequestContext;
    if (request) request->context = context;
    return request;
}

// Frees without looking at the count; the caller makes sure that no job refers to the context any
// more.
void CUpnpControlPoint::ReleaseRequestContext(RequestContext* context) {
    if (!context) return;
    HostFreeText(m_memory, &context->sortCriteria);
    HostFreeText(m_memory, &context->searchCriteria);
    HostFreeText(m_memory, &context->objectId);
    if (context->result) context->result->Release();
    if (context->hasEvent) OsEventClose(&context->doneEvent);
    delete context;
}

// Does not take over the context: on failure the caller still has to release it. The socket of the
// returned job belongs to no handler yet, so whoever drops the job before StartJob must destroy
// the socket as well.
CUpnpControlPoint::RequestJob* CUpnpControlPoint::NewJob(int32_t kind, RequestContext* context, const char* url) {
    RequestJob* job = new (m_memory) RequestJob;
    if (!job) return nullptr;
    job->kind = kind;
    job->requestContext = context;
    job->url = HostCopyText(m_memory, url);
    job->socket = NetCreateSocket(m_memory.getApi);
    if (!job->url || !job->socket) {
        if (job->socket) job->socket->Destroy();
        FreeRequestJob(job);
        return nullptr;
    }
    return job;
}

// Leaves two things alone: the socket, which belongs to a handler or is destroyed by the caller,
// and the request context, which may already be freed when OnClientDisconnected gets here.
void CUpnpControlPoint::FreeRequestJob(RequestJob* job) {
    if (job->subscription) EndSubscriptionJob(job);
    HostFreeText(m_memory, &job->sid);
    HostFreeText(m_memory, &job->url);
    HostFreeText(m_memory, &job->serviceType);
    HostFreeText(m_memory, &job->actionName);
    if (job->arguments) {
        for (int32_t i = 0; i < job->argumentCount; ++i) {
            HostFreeText(m_memory, &job->arguments[i].name);
            HostFreeText(m_memory, &job->arguments[i].value);
        }
        m_memory.free(job->arguments);
    }
    delete job;
}

// Needs the connection lock. On success the job belongs to its handler and is freed in
// OnClientDisconnected; on failure it has been freed here and the context is back at its old
// count. Callers therefore leave the job alone after this call, whatever it returns.
bool CUpnpControlPoint::StartJob(RequestJob* job) {
    IUpnpClientHandler* handler = CreateUpnpClientHandler(m_memory.getApi, job->socket, this);
    if (!handler) {
        job->socket->Destroy();
        FreeRequestJob(job);
        return false;
    }
    // Set before the handler starts, because RunRequest looks for the job there and would take a
    // handler without one for an accepted connection.
    handler->SetUserData(reinterpret_cast<uintptr_t>(job));
    if (!TryAppend(m_handlers, handler)) {
        // Cleared so that the handler does not point to a job that is about to be freed.
        handler->SetUserData(0);
        handler->Release();  // destroys the socket with it
        FreeRequestJob(job);
        return false;
    }
    // Counted before Start, so the number is right however soon the connection ends. Two devices
    // fetched by one FetchDescriptions call take it from 0 to 2, and each OnClientDisconnected
    // takes one off.
    if (job->requestContext) ++job->requestContext->count;
    OsEventReset(m_noConnections);
    if (handler->Start() != UPNP_OK) {
        // No thread, so no end will be reported: undo everything now.
        m_handlers.pop_back();
        if (job->requestContext) --job->requestContext->count;
        handler->Release();
        FreeRequestJob(job);
        if (m_handlers.empty()) OsEventSet(m_noConnections);
        return false;
    }
    return true;
}

IUpnpClientHandler* CUpnpControlPoint::FindPendingRequest(const char* url, int32_t kind, void* context) {
    // Needs the connection lock, which keeps the handlers and the jobs behind them alive. Accepted
    // connections have no job and subscription jobs no context, so neither can match.
    for (IUpnpClientHandler* handler : m_handlers) {
        uintptr_t data = 0;
        handler->GetUserData(&data);
        const auto* job = reinterpret_cast<RequestJob*>(data);
        if (job && job->kind == kind && job->requestContext && job->requestContext->context == context &&
            std::strcmp(job->url, url) == 0)
            return handler;
    }
    return nullptr;
}

void CUpnpControlPoint::OnClientDisconnected(IUpnpClientHandler* handler) {
    OsLockGuard connections(m_connectionLock);
    auto it = m_handlers.begin();
    while (it != m_handlers.end() && *it != handler) ++it;
    // A handler that is not in the list is ignored, so an end reported twice changes nothing.
    if (it == m_handlers.end()) return;
    uintptr_t data = 0;
    handler->GetUserData(&data);
    auto* job = reinterpret_cast<RequestJob*>(data);
    if (job) {
        // The context may be freed here, yet the job still holds a pointer to it; that does no
        // harm because FreeRequestJob does not use it.
        if (RequestContext* context = job->requestContext) {
            // A plain request drops from 1 to 0 and its context is freed at once. For
            // SendRequestAndWait the count is 2, the job and the caller; it drops to 1, so the
            // event is set and the caller frees the context.
            if (--context->count < 1)
                ReleaseRequestContext(context);
            else if (context->hasEvent)
                OsEventSet(context->doneEvent);
        }
        FreeRequestJob(job);
    } else {
        --m_acceptedConnections;
    }
    m_handlers.erase(it);
    handler->Release();
    if (m_handlers.empty()) OsEventSet(m_noConnections);
}

// ---------------------------------------------------------------------------------------
// Device descriptions

void CUpnpControlPoint::OnDeviceNotification(int32_t, IUpnpDeviceDescriptor* device) {
    // Listeners are told whatever state the device is in; the checks that follow decide only
    // whether its description is fetched.
    Notify(nullptr, UPNP_CP_EVENT_DEVICE, device, 4, 0, nullptr);
    // The record is valid for this call: its location is copied into the job now.
    if (!device || device->GetState() != UPNP_STATE_ALIVE) return;
    OsLockGuard connections(m_connectionLock);
    // Read inside the lock Stop's connection sweep takes: no fetch starts after it.
    if (m_state == 0) QueueDescriptionFetch(device, nullptr);
}

void CUpnpControlPoint::QueueDescriptionFetch(IUpnpDeviceDescriptor* device, RequestContext* context) {
    const int32_t kind = device->GetKind();
    // The device kind is used unchanged as the job kind, so these two must have the same values as
    // kServerDescription and kRendererDescription, which ComposeRequest and ReadAnswer compare
    // against.
    if (kind != UPNP_DEVICE_KIND_MEDIA_SERVER && kind != UPNP_DEVICE_KIND_MEDIA_RENDERER) return;
    const char* url = device->GetLocation(0);
    // Devices repeat their announcements; one whose fetch is still running is not fetched a second
    // time.
    if (!url || FindPendingRequest(url, kind, context ? context->context : nullptr)) return;
    RequestContext* own = context ? context : NewRequestContext(nullptr);
    if (!own) return;
    RequestJob* job = NewJob(kind, own, url);
    if (job) StartJob(job);
    // The caller has held the connection lock throughout, so a job that started cannot have ended
    // yet, and a count of 0 means that none started.
    if (!context && own->count == 0) ReleaseRequestContext(own);
}

const char* CUpnpControlPoint::SelectReachableLocation(IUpnpDeviceDescriptor* device, uint32_t restrict,
                                                       uint32_t scopeId) {
    const char* first = device->GetLocation(0);
    // With neither a restriction nor a scope, the first location is taken without a look at the
    // local interfaces.
    if (!first || (restrict == 0 && scopeId == 0)) return first;
    INetInterfaceList* interfaces = GetInterfaceList();
    for (uint32_t i = 0; const char* location = device->GetLocation(i); ++i) {
        char* host = nullptr;
        uint16_t port = 0;
        if (NetSplitUrl(location, nullptr, &port, &host, nullptr, nullptr, m_memory.malloc, m_memory.free) != 0)
            continue;
        uint32_t address = 0;
        const bool v4 = NetStringToAddress(NET_FAMILY_IPV4, host, &address, nullptr) == 0;
        m_memory.free(host);
        for (uint32_t e = 0; interfaces && e < interfaces->GetCount(); ++e) {
            const NetInterfaceEntry* entry = interfaces->GetAt(e);
            if (!entry) continue;
            if (entry->ipv4Mask != 0) {
                uint32_t own = 0;
                std::memcpy(&own, entry->address + 4, sizeof own);
                if (v4 && (own & entry->ipv4Mask) == (address & entry->ipv4Mask)) return location;
            } else if (entry->interfaceIndex == scopeId) {
                // An entry without an IPv4 mask is judged by its interface index alone.
                return location;
            }
        }
    }
    // No location fits the interfaces, and FetchDescriptions then passes over the device.
    return nullptr;
}

int32_t CUpnpControlPoint::FetchDescriptions(void* context, uint32_t scopeId, uint32_t restrict, bool renderers) {
    // The API lock is held by the caller.
    if (!m_discoverer || m_state != 0) return UPNP_WRONG_STATE;
    RequestContext* request = NewRequestContext(context);
    if (!request) return UPNP_FAILED;
    // With no media device known no job will ever answer, so the host gets an empty action event
    // under its own context instead.
    if (m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_MEDIA) == 0) {
        Notify(context, UPNP_CP_EVENT_ACTION, nullptr, 0, 0, nullptr);
        ReleaseRequestContext(request);
        return UPNP_OK;
    }
    {
        // Held until the count is checked after the loop. Jobs started early may finish meanwhile,
        // but they cannot lower the count or free the shared context before the lock is released.
        // A count of 0 at the end thus means that no job was started.
        OsLockGuard connections(m_connectionLock);
        // Records are read, and their locations copied, only inside the device lock.
        m_discoverer->LockDevices();
        for (uint32_t index = 0; IUpnpDeviceDescriptor* device = m_discoverer->GetDevice(index, UPNP_DEVICE_LIST_MEDIA);
             ++index) {
            bool wanted = false;
            for (uint32_t j = 0; IUpnpServiceDescriptor* service = device->GetService(j); ++j) {
                const int32_t kind = service->GetKind();
                wanted = renderers ? kind == UPNP_SERVICE_KIND_AV_TRANSPORT || kind == UPNP_SERVICE_KIND_RENDERING_CONTROL
                                   : kind == UPNP_SERVICE_KIND_CONTENT_DIRECTORY;
                // One matching service is enough: the description covers the whole device, so it
                // is fetched once however many services match.
                if (wanted) break;
            }
            if (!wanted) continue;
            const int32_t jobKind = renderers ? kRendererDescription : kServerDescription;
            const char* location = SelectReachableLocation(device, restrict, scopeId);
            if (!location || FindPendingRequest(location, jobKind, context)) continue;
            // A job that cannot be made or started is passed over; the shared context stays valid
            // for the devices that follow.
            if (RequestJob* job = NewJob(jobKind, request, location)) StartJob(job);
        }
        m_discoverer->UnlockDevices();
        if (request->count == 0) ReleaseRequestContext(request);
    }
    return UPNP_OK;
}

int32_t CUpnpControlPoint::RequestRendererDescriptions(void* context, uint32_t scopeId, uint32_t restrict) {
    OsLockGuard api(m_apiLock);
    return FetchDescriptions(context, scopeId, restrict, true);
}

// ---------------------------------------------------------------------------------------
// Host requests

int32_t CUpnpControlPoint::SendContentDirectoryRequest(const char* url, const char* objectId,
                                                       const char* searchCriteria, const char* sortCriteria,
                                                       int32_t startingIndex, int32_t requestedCount, void* context,
                                                       uint32_t scopeId, uint32_t restrict) {
    OsLockGuard api(m_apiLock);
    if (!m_discoverer || m_state != 0) return UPNP_WRONG_STATE;
    // Without a URL the call looks for servers instead: descriptions of known devices with a
    // content directory are fetched, and the object, criteria and range arguments go unused.
    if (!url) return FetchDescriptions(context, scopeId, restrict, false);
    RequestContext* request = NewRequestContext(context);
    if (!request) return UPNP_FAILED;
    request->startingIndex = startingIndex;
    request->requestedCount = requestedCount;
    // A null argument stays null, but one that was given must be copied or the call fails. The
    // request text is built later, when the connection runs, and the host's strings may be gone by
    // then.
    if ((sortCriteria && !(request->sortCriteria = HostCopyText(m_memory, sortCriteria))) ||
        (searchCriteria && !(request->searchCriteria = HostCopyText(m_memory, searchCriteria))) ||
        (objectId && !(request->objectId = HostCopyText(m_memory, objectId)))) {
        ReleaseRequestContext(request);
        return UPNP_FAILED;
    }
    OsLockGuard connections(m_connectionLock);
    RequestJob* job = NewJob(kBrowseOrSearch, request, url);
    // NewJob and StartJob clean up the job themselves but leave the context, with its count at 0,
    // to be freed here.
    if (!job || !StartJob(job)) {
        ReleaseRequestContext(request);
        return UPNP_FAILED;
    }
    return UPNP_OK;
}

int32_t CUpnpControlPoint::InvokeAction(void* context, const char* url, const char* serviceType,
                                        const char* actionName, const UpnpNameValuePair* arguments, int32_t count) {
    if (!url || !serviceType || !actionName) return UPNP_BAD_ARGUMENT;
    RequestContext* request = NewRequestContext(context);
    if (!request) return UPNP_FAILED;
    request->requestedCount = 1;
    RequestJob* job = NewJob(kAction, request, url);
    bool made = job && (job->serviceType = HostCopyText(m_memory, serviceType)) &&
                (job->actionName = HostCopyText(m_memory, actionName));
    if (made && arguments && count > 0) {
        // Computed in 64 bits so that a large count cannot wrap into a small block; a size beyond
        // the allocator's 32-bit parameter fails the call.
        const uint64_t size = uint64_t{sizeof(UpnpNameValuePair)} * static_cast<uint64_t>(count);
        job->arguments = size < UINT32_MAX ? static_cast<UpnpNameValuePair*>(m_memory.malloc(static_cast<uint32_t>(size)))
                                           : nullptr;
        made = job->arguments != nullptr;
        if (made) {
            // Zeroed before argumentCount is set, so that after a failed copy FreeRequestJob finds
            // null in the slots not yet filled.
            std::memset(job->arguments, 0, static_cast<size_t>(size));
            job->argumentCount = count;
            for (int32_t i = 0; made && i < count; ++i)
                made = (!arguments[i].name || (job->arguments[i].name = HostCopyText(m_memory, arguments[i].name))) &&
                       (!arguments[i].value || (job->arguments[i].value = HostCopyText(m_memory, arguments[i].value)));
        }
    }
    if (!made) {
        if (job) {
            // StartJob was not reached, so there is no handler to destroy the socket.
            job->socket->Destroy();
            FreeRequestJob(job);
        }
        ReleaseRequestContext(request);
        return UPNP_FAILED;
    }
    // Up to here the call has worked on its own objects, so the lock need not cover the copying;
    // StartJob requires it.
    OsLockGuard connections(m_connectionLock);
    if (!StartJob(job)) {
        ReleaseRequestContext(request);
        return UPNP_FAILED;
    }
    return UPNP_OK;
}

int32_t CUpnpControlPoint::SendRequestAndWait(const char* url, const char* objectId, IUpnpContentObject** result) {
    RequestContext* request = nullptr;
    {
        OsLockGuard api(m_apiLock);
        if (!m_discoverer || m_state != 0) return UPNP_WRONG_STATE;
        if (result) *result = nullptr;
        if (!url || !objectId || !result) return UPNP_FAILED;
        request = NewRequestContext(nullptr);
        if (!request) return UPNP_FAILED;
        request->count = 1;  // the waiting caller
        request->requestedCount = 1;
        request->hasEvent = true;
        if (!(request->objectId = HostCopyText(m_memory, objectId)) ||
            OsEventCreate(&request->doneEvent, true, false) != 0) {
            ReleaseRequestContext(request);
            return UPNP_FAILED;
        }
        OsLockGuard connections(m_connectionLock);
        RequestJob* job = NewJob(kBrowseAndWait, request, url);
        if (!job || !StartJob(job)) {
            ReleaseRequestContext(request);
            return UPNP_FAILED;
        }
    }
    // No lock is held while waiting, so Stop can get in. It stops the handler, whose end sets the
    // event, and this call then returns UPNP_FAILED unless an object had already been stored.
    OsEventWait(request->doneEvent, kOsInfinite);
    OsLockGuard connections(m_connectionLock);  // the job's end has left the lock
    *result = request->result;
    // The reference passes to the caller; the field is cleared so that ReleaseRequestContext does
    // not release it.
    request->result = nullptr;
    ReleaseRequestContext(request);
    return *result ? UPNP_OK : UPNP_FAILED;
}

// ---------------------------------------------------------------------------------------
// Event subscriptions

int32_t CUpnpControlPoint::Subscribe(const char* const* eventUrls, uint32_t count) {
    if (!eventUrls || count == 0) return UPNP_BAD_ARGUMENT;
    OsLockGuard connections(m_connectionLock);
    OsLockGuard subscriptions(m_subscriptionLock);
    for (uint32_t i = 0; i < count; ++i) {
        const char* url = eventUrls[i];
        if (!url) continue;
        bool known = false;
        // Also catches a URL given twice in one call, since the first one's record is in the list
        // when the second is checked.
        for (const CEventSubscription* record : m_subscriptions) known = known || std::strcmp(record->EventUrl(), url) == 0;
        if (known) continue;
        CEventSubscription* record = CEventSubscription::Create(m_memory, url);
        if (!record) continue;
        if (!TryAppend(m_subscriptions, record)) {
            record->Release();
            continue;
        }
        // The list keeps the reference from Create and the job takes one of its own, so either may
        // let go first.
        QueueSubscription(record, GenaRequest::kSubscribe);
    }
    return UPNP_OK;
}

int32_t CUpnpControlPoint::Unsubscribe(const char* const* eventUrls, uint32_t count) {
    if (!eventUrls || count == 0) return UPNP_BAD_ARGUMENT;
    OsLockGuard connections(m_connectionLock);
    OsLockGuard subscriptions(m_subscriptionLock);
    if (m_subscriptions.empty()) return UPNP_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        if (!eventUrls[i]) continue;
        // An UNSUBSCRIBE whose connection cannot start removes its record at once.
        for (size_t r = 0; r < m_subscriptions.size();) {
            CEventSubscription* record = m_subscriptions[r];
            // An UNSUBSCRIBE names its subscription by SID, so records without one are passed
            // over, as are those already being ended.
            if (record->unsubscribing || !record->Sid() || std::strcmp(record->EventUrl(), eventUrls[i]) != 0) {
                ++r;
                continue;
            }
            record->unsubscribing = true;
            QueueSubscription(record, GenaRequest::kUnsubscribe);
            // Steps on only if the record is still in its place. If its connection could not
            // start, EndSubscriptionJob has erased it and the next record has moved into slot r,
            // which must be looked at too.
            if (r < m_subscriptions.size() && m_subscriptions[r] == record) ++r;
        }
    }
    return UPNP_OK;
}

void CUpnpControlPoint::QueueSubscription(CEventSubscription* record, int32_t genaKind) {
    // Every attempt is stamped, so one that fails before anything is sent is made again.
    const int64_t now = GetTickCountMs();
    record->sendTime = now;
    if (genaKind != GenaRequest::kUnsubscribe) {
        // A fallback for when no usable answer comes. OnSubscribeResponse replaces it with a time
        // taken from the granted timeout; otherwise CheckSubscriptions tries again once the retry
        // delay has passed.
        record->nextDue = now + m_retryDelayMs;
        // Keeps CheckSubscriptions from queuing a second request for this record until the job
        // ends.
        record->requestInFlight = true;
    }
    RequestJob* job = NewJob(kSubscription, nullptr, record->EventUrl());
    if (!job) {
        record->requestInFlight = false;
        return;
    }
    // This reference is the job's. From the next line on, FreeRequestJob gives it back through
    // EndSubscriptionJob. That method takes the subscription lock, which the callers of this one
    // already hold, so the mutex must let the same thread lock it twice.
    record->AddRef();
    job->subscription = record;
    job->genaKind = genaKind;
    if (genaKind != GenaRequest::kSubscribe && !(job->sid = HostCopyText(m_memory, record->Sid()))) {
        job->socket->Destroy();
        FreeRequestJob(job);
        return;
    }
    StartJob(job);  // a failure ends the job as its connection's end would
}

void CUpnpControlPoint::EndSubscriptionJob(RequestJob* job) {
    OsLockGuard subscriptions(m_subscriptionLock);
    CEventSubscription* record = job->subscription;
    job->subscription = nullptr;
    if (job->genaKind != GenaRequest::kUnsubscribe) {
        // The record stays in the list, and its nextDue decides when CheckSubscriptions sends the
        // next request.
        record->requestInFlight = false;
    } else {
        // Gone whatever the answer was: the host no longer wants its events.
        for (auto it = m_subscriptions.begin(); it != m_subscriptions.end(); ++it)
            if (*it == record) {
                m_subscriptions.erase(it);
                // Drops the list's reference; the job's own, released last, keeps the record alive
                // until then.
                record->Release();
                break;
            }
    }
    record->Release();
}

void CUpnpControlPoint::CheckSubscriptions() {
    OsLockGuard connections(m_connectionLock);
    OsLockGuard subscriptions(m_subscriptionLock);
    const int64_t now = GetTickCountMs();
    // By index: a job that cannot start changes nothing in the list for these records.
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        CEventSubscription* record = m_subscriptions[i];
        // A nextDue of 0 means that nothing is scheduled, so it must not be taken for a time long
        // past.
        if (record->unsubscribing || record->requestInFlight || record->nextDue == 0 || now < record->nextDue) continue;
        // A record with a SID is renewed and one without is subscribed. The second path also
        // serves to start over after a 412, when OnSubscribeResponse has cleared the SID.
        QueueSubscription(record, record->Sid() ? GenaRequest::kRenew : GenaRequest::kSubscribe);
    }
}

void CUpnpControlPoint::FreeSubscriptions() {
    OsLockGuard subscriptions(m_subscriptionLock);
    // Gives up just the list's reference; a record still held by a job lives until that job ends.
    for (CEventSubscription* record : m_subscriptions) record->Release();
    m_subscriptions.clear();
}

size_t CUpnpControlPoint::GetSubscriptionCount() {
    OsLockGuard subscriptions(m_subscriptionLock);
    return m_subscriptions.size();
}

// Returns a copy, which stays valid after the lock is released. It is empty when the URL is
// unknown or its record has no SID.
std::string CUpnpControlPoint::GetSubscriptionSid(const char* eventUrl) {
    OsLockGuard subscriptions(m_subscriptionLock);
    for (const CEventSubscription* record : m_subscriptions)
        if (std::strcmp(record->EventUrl(), eventUrl) == 0 && record->Sid()) return record->Sid();
    return {};
}

// The caller must hold the subscription lock for as long as it uses the record returned.
CEventSubscription* CUpnpControlPoint::FindSubscriptionBySid(const char* sid) {
    for (CEventSubscription* record : m_subscriptions)
        if (record->Sid() && std::strcmp(record->Sid(), sid) == 0) return record;
    return nullptr;
}

// Needs the subscription lock. A renewal does not count, since its record has a SID already.
bool CUpnpControlPoint::IsFirstSubscribePending() {
    for (const CEventSubscription* record : m_subscriptions)
        if (record->requestInFlight && !record->Sid()) return true;
    return false;
}

// The URL the publisher is to send events to: the listener of the connection's family
// (the other one when that is missing), named by its own address when it is bound to
// one, else by the address this connection to the publisher goes out from.
bool CUpnpControlPoint::BuildCallbackUrl(INetSocket* connection, const char* eventUrl, char* out, uint32_t size) {
    const sockaddr* from = connection->GetLocalAddress();
    const bool v6 = SocketAddressIsIpv6(from);
    INetSocket* listener = v6 ? (m_ipv6Listener ? m_ipv6Listener : m_ipv4Listener)
                              : (m_ipv4Listener ? m_ipv4Listener : m_ipv6Listener);
    const sockaddr* listening = listener ? listener->GetLocalAddress() : nullptr;
    if (!from || !listening) return false;
    const uint16_t port = SocketAddressPort(listening);
    SocketAddressCopy local{};
    if (!SocketAddressIsUnspecified(listening) && SocketAddressIsIpv6(listening) == v6) {
        if (!CopySocketAddressWithPort(listening, port, &local)) return false;
    } else if (!CopySocketAddressWithPort(from, port, &local)) {
        return false;
    }
    // A path of its own for every first SUBSCRIBE: the MD5 of the event URL and the clock.
    char clock[32];
    std::snprintf(clock, sizeof clock, "%" PRId64, GetTickCountMs());
    NetMd5Context md5;
    NetMd5Init(&md5);
    NetMd5Update(&md5, eventUrl, std::strlen(eventUrl));
    NetMd5Update(&md5, clock, std::strlen(clock));
    uint8_t digest[16];
    NetMd5Final(&md5, digest);
    // Room for the slash, 32 hex digits for the 16 digest bytes and the closing null, 34 in all.
    // Each snprintf below writes two digits and a null, which the next one overwrites.
    char path[34] = "/";
    for (int i = 0; i < 16; ++i) std::snprintf(path + 1 + 2 * i, 3, "%02x", digest[i]);
    return BuildUrl(out, size, local.Get(), connection->GetRemoteAddress(), port, path) == UPNP_OK;
}

int32_t CUpnpControlPoint::WriteGenaRequest(CSocketThreadHelper* waitSet, RequestJob* job) {
    if (!waitSet) return UPNP_BAD_ARGUMENT;
    char date[64];
    FormatHttpDate(HttpNowSeconds(), date, sizeof date);
    GenaRequest request{static_cast<GenaRequest::Kind>(job->genaKind), job->url, nullptr, job->sid,
                        kRequestedTimeoutSeconds, date};
    // Declared outside the branch because request keeps a pointer to it until BuildGenaRequest has
    // run.
    char callback[kCallbackUrlSize];
    if (request.kind == GenaRequest::kSubscribe) {
        if (!BuildCallbackUrl(job->socket, job->url, callback, sizeof callback)) return UPNP_FAILED;
        request.callbackUrl = callback;
        OsLockGuard subscriptions(m_subscriptionLock);
        job->subscription->SetCallbackUrl(callback);
    }
    const HostBuffer<char> text = BuildGenaRequest(m_memory, request, m_userAgent ? m_userAgent : kUserAgent);
    if (!text) return UPNP_BAD_ARGUMENT;
    const auto length = static_cast<int64_t>(std::strlen(text.get()));
    if (waitSet->SendAll(nullptr, text.get(), length, kConnectWaitMs, kSendPiece) != length) return UPNP_FAILED;
    OsLockGuard subscriptions(m_subscriptionLock);
    // Replaces the stamp from QueueSubscription, so the renewal time is counted from when the
    // request had gone out, not from when it was queued.
    job->subscription->sendTime = GetTickCountMs();
    return UPNP_OK;
}

bool CUpnpControlPoint::OnSubscribeResponse(INetHttpMessage* answer, RequestJob* job) {
    // The answer changes nothing here, as EndSubscriptionJob removes the record in any case.
    if (job->genaKind == GenaRequest::kUnsubscribe) return true;
    const int32_t status = answer->GetStatusCode();
    const char* sid = answer->GetSid();
    OsLockGuard subscriptions(m_subscriptionLock);
    CEventSubscription* record = job->subscription;
    if (job->genaKind == GenaRequest::kRenew && status == 412) {
        // The publisher has forgotten us: subscribe afresh at the next check.
        record->SetSid(nullptr);
        record->nextDue = GetTickCountMs();
        return true;
    }
    // Other statuses leave the record as it is, and the retry time set by QueueSubscription stays
    // in force.
    if (status != 200 && status != 206) return true;
    if (job->genaKind == GenaRequest::kSubscribe) {
        // A SID that could not be sent back in a renewal is no SID.
        if (record->Sid() || !IsSafeInHead(sid) || !record->SetSid(sid)) return true;
    }
    uint32_t granted = answer->GetTimeout();
    if (granted > kRequestedTimeoutSeconds) granted = kRequestedTimeoutSeconds;
    // Renews at half the granted time, which leaves the other half for retries. A grant of 300
    // seconds within the cap gives 150000 ms after sending; 0 or 1 second gives 500 ms.
    record->nextDue = record->sendTime + (granted > 1 ? int64_t{granted} * 1000 / 2 : 500);
    return true;
}

void CUpnpControlPoint::ParseEventNotification(IUpnpClientHandler* handler, const char* data, uint32_t length,
                                               UpnpXmlElement** elements, uint32_t* count) {
    uint32_t bodyLength = 0;
    // Without a body the outputs keep the caller's null and 0, and the event goes on with no
    // variables.
    char* body = handler->ReadBody(data, length, &bodyLength);
    if (body && bodyLength > 0) ReadPropertySet(m_memory, body, bodyLength, elements, count);
    handler->FreeBody(body);
}

bool CUpnpControlPoint::OnEventNotification(IUpnpClientHandler* handler, INetHttpMessage* message, bool parsed,
                                            const char* data, uint32_t length) {
    // Only a matched NOTIFY of a publisher that keeps its connections leaves it open.
    const auto answer = [&](int32_t status) {
        const bool keep = status == 200 && message->IsKeepAlive();
        handler->SetCloseAfterResponse(!keep);
        handler->SendResponse(status, nullptr, 0, nullptr, -1, -1, nullptr, 0, false, false);
        return keep;
    };
    // An unreadable message or another method gets 500, a missing NT or NTS 400, and a missing SID
    // or an unexpected NT or NTS value 412. These messages do not reach the listeners.
    if (!parsed || message->GetMethod() != NET_HTTP_NOTIFY) return answer(500);
    const char* nt = message->GetNt();
    const char* nts = message->GetNts();
    const char* sid = message->GetSid();
    if (!nt || !nts) return answer(400);
    if (!sid || std::strcmp(nt, "upnp:event") != 0 || std::strcmp(nts, "upnp:propchange") != 0) return answer(412);
    m_log.Log(handler->GetPeerSockAddr(), UPNP_LOG_REQUEST, data, message->GetHeaderLength(), "Control point event:");

    UpnpXmlElement* elements = nullptr;
    uint32_t count = 0;
    // The body is read before the SID is looked up, so that the subscription lock is not held
    // during it.
    ParseEventNotification(handler, data, length, &elements, &count);
    uint32_t seq = 0;
    // Without a usable SEQ the event is still delivered; it is just not checked for gaps.
    const bool hasSeq = ParseSeq(message->GetSeq(), &seq);
    char* eventUrl = nullptr;
    char* ownSid = nullptr;
    bool found = false, gap = false;
    // A publisher's first event may come in before we have stored the SID from its SUBSCRIBE
    // answer. While a first request is in flight, an unknown SID is looked up again at waited 0,
    // 10, 20 and so on, until kPendingSidWaitMs. The lock is let go before each sleep, or
    // OnSubscribeResponse could not store the SID.
    for (uint32_t waited = 0;; waited += kPendingSidPollMs) {
        bool pending = false;
        {
            OsLockGuard subscriptions(m_subscriptionLock);
            if (CEventSubscription* record = FindSubscriptionBySid(sid)) {
                found = true;
                // Copied because the record may be freed once the lock is released, and the
                // listeners are called without it.
                eventUrl = HostCopyText(m_memory, record->EventUrl());
                ownSid = HostCopyText(m_memory, record->Sid());
                if (hasSeq && !record->AcceptSeq(seq)) {
                    // Events were missed: renew now rather than at the usual time.
                    gap = true;
                    if (!record->unsubscribing) record->nextDue = GetTickCountMs();
                }
                break;
            }
            pending = IsFirstSubscribePending();
        }
        if (!pending || waited >= kPendingSidWaitMs) break;
        OsSleep(kPendingSidPollMs);
    }
    // A gap does not hold back the event itself, which is delivered below like any other.
    if (gap) m_log.Log(handler->GetPeerSockAddr(), UPNP_LOG_REQUEST, nullptr, 0, "Event sequence gap: %s SEQ %" PRIu32 "\n", sid, seq);
    bool keep = false;
    if (found && eventUrl && ownSid) {
        // Listeners hear an event before the publisher hears our answer, so the events of
        // one subscription reach them in the order sent.
        Notify(eventUrl, UPNP_CP_EVENT_NOTIFY, elements, count, 0, ownSid);
        keep = answer(200);
    } else {
        // A known subscription whose texts could not be copied answers 500, and an unknown SID
        // answers 412.
        answer(found ? 500 : 412);
    }
    FreeEventVariables(m_memory, elements, count);
    HostFreeText(m_memory, &eventUrl);
    HostFreeText(m_memory, &ownSid);
    return keep;
}

// ---------------------------------------------------------------------------------------
// Connections of jobs

HostBuffer<char> CUpnpControlPoint::ComposeRequest(RequestJob* job) {
    // The stored copy may be missing when memory ran out at construction.
    const char* userAgent = m_userAgent ? m_userAgent : kUserAgent;
    if (job->kind == kServerDescription || job->kind == kRendererDescription)
        return BuildDescriptionRequest(m_memory, job->url, userAgent);
    if (job->kind == kAction)
        return BuildSoapActionRequest(m_memory, job->url, userAgent, job->serviceType, job->actionName,
                                      job->arguments, job->argumentCount);
    // The two browse kinds get here. Subscription jobs must not, as their context is null;
    // RunRequest sends them through WriteGenaRequest instead.
    const RequestContext* request = job->requestContext;
    ContentDirectoryQuery query{request->objectId,      request->searchCriteria, request->sortCriteria,
                                request->startingIndex, request->requestedCount, job->kind == kBrowseOrSearch};
    return BuildContentDirectoryRequest(m_memory, job->url, userAgent, query);
}

bool CUpnpControlPoint::ConnectJob(RequestJob* job, CSocketThreadHelper* waitSet) {
    char* host = nullptr;
    // The HTTP default, which stands if NetSplitUrl finds no port in the URL.
    uint16_t port = 80;
    if (NetSplitUrl(job->url, nullptr, &port, &host, nullptr, nullptr, m_memory.malloc, m_memory.free) != 0)
        return false;
    const bool opened = job->socket->Open(host, port, m_bindAddress, 0, kOpenReuseAddress, kOpenSourceOnly,
                                          NET_PROTOCOL_TCP, NET_KIND_STREAM) == NET_RESULT_DONE;
    m_memory.free(host);
    if (!opened) return false;
    const int32_t connect = job->socket->Connect(0);
    if (connect != NET_RESULT_DONE && connect != NET_RESULT_IN_PROGRESS) return false;
    bool stopped = false;
    // The connect may still be under way, so this waits for the socket to become writable, for up
    // to kConnectWaitMs or until a stop. Writable alone does not prove a connection, since a
    // failed connect ends the wait too; hence the check after it.
    if (!waitSet->WaitWritable(kConnectWaitMs, &stopped, true) || stopped) return false;
    if (job->socket->WaitReady(true, 0) != NET_RESULT_DONE) return false;  // a refused connect
    job->socket->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, kOptionOn, kOptionSize);
    job->socket->SetBlocking(0);
    return true;
}

bool CUpnpControlPoint::RunRequest(IUpnpClientHandler* handler, CSocketThreadHelper* waitSet) {
    uintptr_t data = 0;
    handler->GetUserData(&data);
    auto* job = reinterpret_cast<RequestJob*>(data);
    if (!job) return true;  // an accepted connection: the peer speaks first
    // A GENA request names the local address of its connection: written once connected.
    if (job->kind == kSubscription) return ConnectJob(job, waitSet) && WriteGenaRequest(waitSet, job) == UPNP_OK;
    // Other requests are made first, so a URL that cannot be sent is never connected to.
    const HostBuffer<char> request = ComposeRequest(job);
    if (!request || !ConnectJob(job, waitSet)) return false;
    // A request that did not go out whole has failed.
    const auto length = static_cast<int64_t>(std::strlen(request.get()));
    return waitSet->SendAll(nullptr, request.get(), length, kConnectWaitMs, kSendPiece) == length;
}

char* CUpnpControlPoint::DocumentUrl(IUpnpClientHandler* handler, const char* url) {
    char address[kAddressTextSize];
    uint16_t port = 0;
    uint32_t scope = 0;
    const sockaddr* peer = handler->GetPeerSockAddr();
    if (!DescribeSocketAddress(peer, address, sizeof address, &port, &scope)) return nullptr;
    char* path = nullptr;
    uint16_t ignored = 0;
    if (NetSplitUrl(url, &path, &ignored, nullptr, nullptr, nullptr, m_memory.malloc, m_memory.free) != 0) return nullptr;
    // An IPv6 address needs brackets, or its own colons could not be told from the one before the
    // port.
    const bool v6 = std::strchr(address, ':') != nullptr;
    const size_t size = std::strlen(address) + std::strlen(path) + 32;
    auto* document = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(size)));
    if (document)
        std::snprintf(document, size, v6 ? "http://[%s]:%u%s" : "http://%s:%u%s", address, unsigned{port}, path);
    m_memory.free(path);
    return document;
}

// The reader's callback for SendRequestAndWait, with the job as self. It takes over the reference
// to object and either keeps it in the context or releases it.
void CUpnpControlPoint::TakeObject(void* self, CUpnpContentObject* object) {
    auto* job = static_cast<RequestJob*>(self);
    RequestContext* request = job->requestContext;
    if (job->kind == kBrowseAndWait) {
        if (request->result) request->result->Release();
        request->result = object;  // the last object of the Result remains
        return;
    }
    object->Release();
}

void CUpnpControlPoint::ParseBrowseResponse(const char* body, uint32_t length, RequestJob* job) {
    const XmlDocument document = ReadUntrustedXml(body, length);
    if (!document) return;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!IsElementNamed(root, "Envelope")) return;
    const xmlNode* response = nullptr;
    // Looks in the exact place, a child of Body inside Envelope, and the first response found ends
    // both loops.
    for (const xmlNode* b = root->children; b && !response; b = b->next) {
        if (!IsElementNamed(b, "Body")) continue;
        for (const xmlNode* c = b->children; c && !response; c = c->next)
            if (IsElementNamed(c, "BrowseResponse") || IsElementNamed(c, "SearchResponse")) response = c;
    }
    if (!response) return;
    const char* names[] = {"TotalMatches", "NumberReturned", "UpdateID"};
    OwnedXmlText values[3];
    bool present[3] = {false, false, false};
    for (const xmlNode* c = response->children; c; c = c->next)
        for (int i = 0; i < 3; ++i)
            if (IsElementNamed(c, names[i])) {
                values[i] = OwnedElementText(c);
                present[i] = true;
            }
    // Each name has a fixed slot, and a missing element leaves a null name and value there. The
    // texts are borrowed from values, so listeners can use them just during the call. If an
    // element is repeated, its last text counts.
    UpnpNameValuePair pairs[3];
    for (int i = 0; i < 3; ++i)
        pairs[i] = {present[i] ? const_cast<char*>(names[i]) : nullptr,
                    present[i] ? const_cast<char*>(TextOf(values[i])) : nullptr};
    void* context = job->requestContext->context;
    // Sent ahead of the objects, so listeners have the totals first. An answer for
    // SendRequestAndWait is reported here too, with a null context.
    Notify(context, IsElementNamed(response, "SearchResponse") ? UPNP_CP_EVENT_SEARCH_RESULT : UPNP_CP_EVENT_BROWSE_RESULT,
           pairs, 3, 0, nullptr);
    for (const xmlNode* c = response->children; c; c = c->next) {
        if (!IsElementNamed(c, "Result")) continue;
        const OwnedXmlText result = OwnedElementText(c);
        if (!result) continue;
        CDidlObjectReader reader(m_memory.getApi, job->url);
        const char* text = TextOf(result);
        if (job->kind == kBrowseOrSearch) {
            // The lambda is passed where a plain function pointer is taken and so cannot capture;
            // this struct brings it the control point and the context.
            struct Delivery {
                CUpnpControlPoint* self;
                void* context;
            } delivery{this, context};
            reader.Read(text, static_cast<uint32_t>(std::strlen(text)),
                        [](void* d, CUpnpContentObject* object) {
                            auto* to = static_cast<Delivery*>(d);
                            to->self->Notify(to->context, UPNP_CP_EVENT_OBJECT, static_cast<IUpnpContentObject*>(object),
                                             4, 0, nullptr);
                            // Ends the reference that came with the object; a listener that keeps
                            // the object needs one of its own.
                            object->Release();
                        },
                        &delivery);
        } else {
            reader.Read(text, static_cast<uint32_t>(std::strlen(text)), &TakeObject, job);
        }
    }
}

void CUpnpControlPoint::ReadAnswer(IUpnpClientHandler* handler, RequestJob* job, const char* data, uint32_t length,
                                   uint32_t headerLength) {
    uint32_t bodyLength = 0;
    char* body = handler->ReadBody(data, length, &bodyLength);
    m_log.Log(handler->GetPeerSockAddr(), UPNP_LOG_REQUEST, data, headerLength, "Control point request:");
    if (body) m_log.Log(handler->GetPeerSockAddr(), UPNP_LOG_REQUEST, nullptr, 0, "Request body:\n%s\n", body);
    void* context = job->requestContext->context;
    if (job->kind == kAction) {
        UpnpNameValuePair* pairs = nullptr;
        int32_t count = 0;
        // Reached even when ReadBody gave no body, so the host hears of each action answered with
        // 200 or 206. The description and browse branches stay silent without a body.
        ParseSoapArguments(job->actionName, body, bodyLength, &pairs, &count, m_memory.malloc, m_memory.free,
                           m_memory.getApi);
        Notify(context, UPNP_CP_EVENT_ACTION, pairs, static_cast<uint32_t>(count), 0, job->actionName);
        FreeSoapArguments(&pairs, count, m_memory.free);
    } else if (job->kind == kServerDescription || job->kind == kRendererDescription) {
        char* document = DocumentUrl(handler, job->url);
        CUpnpContentObject* object =
            body && document ? ReadDeviceDescription(m_memory.getApi, body, bodyLength, document, job->kind) : nullptr;
        HostFreeText(m_memory, &document);
        if (object) {
            Notify(context, UPNP_CP_EVENT_OBJECT, static_cast<IUpnpContentObject*>(object), 4, 0, nullptr);
            object->Release();
        }
    } else if (body) {
        ParseBrowseResponse(body, bodyLength, job);
    }
    handler->FreeBody(body);
}

void CUpnpControlPoint::ReportFailedAnswer(IUpnpClientHandler* handler, RequestJob* job, const char* data,
                                           uint32_t length, int32_t status, uint32_t headerLength,
                                           int64_t contentLength, bool chunked) {
    // Failed descriptions end silently, and SendRequestAndWait learns of its failure from the
    // missing result.
    if (job->kind != kAction && job->kind != kBrowseOrSearch) return;
    const char* text = job->kind == kAction ? job->actionName : nullptr;
    uint32_t bodyLength = 0;
    char* body = handler->ReadBody(data, length, &bodyLength);
    if (body) {
        Notify(job->requestContext->context, UPNP_CP_EVENT_ACTION, body, bodyLength, status, text);
        handler->FreeBody(body);
        return;
    }
    // The whole body did not come: hand over what did, never more than the header
    // promised, and nothing of a chunked body that could not be decoded.
    uint64_t received = length - headerLength;
    // The difference above cannot wrap, as OnHttpMessage has checked that the header fits into
    // length. With 700 bytes, a 200-byte header and a Content-Length of 300, 500 bytes follow the
    // header and 300 are handed over; with a Content-Length of 900 it is all 500.
    if (contentLength > 0 && static_cast<uint64_t>(contentLength) < received) received = static_cast<uint64_t>(contentLength);
    if (chunked) received = 0;
    Notify(job->requestContext->context, UPNP_CP_EVENT_ACTION,
           received ? const_cast<char*>(data + headerLength) : nullptr, static_cast<uint32_t>(received), status, text);
}

bool CUpnpControlPoint::OnHttpMessage(IUpnpClientHandler* handler, const char* data, uint32_t length) {
    // The result says whether the connection stays open. That happens just for a NOTIFY answered
    // with 200; a job's connection carries one exchange and ends with it.
    if (!handler || !data) return false;
    uintptr_t userData = 0;
    handler->GetUserData(&userData);
    auto* job = reinterpret_cast<RequestJob*>(userData);
    INetHttpMessage* parser = NetCreateHttpMessage(m_memory.getApi);
    if (!parser) return false;
    // A header said to be longer than the data counts as unparsed; the length arithmetic in
    // ReportFailedAnswer relies on that.
    const bool parsed = parser->Parse(data, length, 0) == 0 && parser->GetHeaderLength() <= length;
    // Without a job even an unparsed message goes this way, so that OnEventNotification can answer
    // it with 500. An unparsed answer to a job falls through and just ends the connection.
    if (!job || (parsed && job->kind == kSubscription)) {
        // A publisher's NOTIFY, or the answer to our SUBSCRIBE, renewal or UNSUBSCRIBE
        // (which asked the publisher to close: nothing more comes on it).
        bool keep = false;
        if (job)
            OnSubscribeResponse(parser, job);
        else
            keep = OnEventNotification(handler, parser, parsed, data, length);
        parser->Release();
        return keep;
    }
    if (!parsed) {
        parser->Release();
        return false;
    }
    // Copied out here because the parser is released before the answer is handled.
    const int32_t status = parser->GetStatusCode();
    const uint32_t headerLength = parser->GetHeaderLength();
    const int64_t contentLength = parser->GetContentLength();
    const bool chunked = parser->IsChunked();
    parser->Release();
    if ((status == 200 || status == 206) && job->requestContext)
        ReadAnswer(handler, job, data, length, headerLength);
    else if (job->requestContext)
        ReportFailedAnswer(handler, job, data, length, status, headerLength, contentLength, chunked);
    return false;
}
