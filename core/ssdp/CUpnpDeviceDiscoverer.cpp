/*
 * Turns multicast datagrams into device records and listener calls. Start opens the sockets and
 * runs two threads; a datagram read by the receive thread becomes either a pending search, handed
 * to listeners once its delay has passed, or a job for the fetch worker. The worker creates,
 * refreshes or removes the record and then notifies listeners. Host searches travel the other way,
 * through a queue that the receive thread empties onto the send sockets. Stop joins the receive
 * thread before the worker and closes the sockets last, while the device records live on until the
 * destructor.
 */
#include "core/ssdp/CUpnpDeviceDiscoverer.h"
#include "core/base/UpnpResult.h"
#include "core/ssdp/SsdpGroup.h"
#include "core/http/SocketOpenFlags.h"

#include <cstring>

#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/ssdp/CSsdpSender.h"
#include "core/base/HostStrings.h"
#include "core/net/LocalNetwork.h"
#include "core/ssdp/MediaDeviceList.h"
#include "core/ssdp/SsdpDatagram.h"
#include "core/base/TryAppend.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kSearchAll[] = "ST: ssdp:all\r\n";
constexpr uint32_t kReceiveBufferSize = 92672;
// Longest idle wait of both threads, so it also bounds how late an otherwise idle receive thread
// notices that a pending search has come due.
constexpr uint32_t kWaitMs = 100;
constexpr int64_t kSearchIntervalMs = 60000;
constexpr int32_t kDefaultTtl = 4;
// Caps one pass, so steady traffic on a socket cannot keep the receive thread from dispatching
// searches or noticing a stop.
constexpr int kDatagramsPerPass = 32;

// A text in host memory for the length of a scope.
class ScopedText {
public:
    // Takes over the text. The memory is held by reference and has to outlive the scope.
    ScopedText(const HostMemory& memory, char* text) : m_memory(memory), m_text(text) {}
    ~ScopedText() { HostFreeText(m_memory, &m_text); }
    ScopedText(const ScopedText&) = delete;
    ScopedText& operator=(const ScopedText&) = delete;
    const char* Get() const { return m_text; }

private:
    const HostMemory& m_memory;
    char* m_text;
};

bool IsMediaKind(int32_t kind) {
    return kind == UPNP_DEVICE_KIND_MEDIA_SERVER || kind == UPNP_DEVICE_KIND_MEDIA_RENDERER;
}

// Takes the pointer out of the list without deleting what it points to; a value not in the list
// changes nothing. It returns straight after erase, which invalidates the iterator.
template <class List, class Value>
void RemoveFirst(List& list, Value value) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == value) {
            list.erase(it);
            return;
        }
    }
}

}  // namespace

QV_UPNP_EXPORT IUpnpDeviceDiscoverer* GetUpnpDeviceDiscovererInterface(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpDeviceDiscoverer>(getApi, getApi);
}

CUpnpDeviceDiscoverer::CUpnpDeviceDiscoverer(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_devices(CQVStdAllocator<>(m_memory)),
      m_mediaDevices(CQVStdAllocator<>(m_memory)),
      m_listeners(CQVStdAllocator<>(m_memory)),
      m_pendingSearches(CQVStdAllocator<>(m_memory)),
      m_requestedSearches(CQVStdAllocator<>(m_memory)),
      m_jobs(CQVStdAllocator<>(m_memory)),
      m_sendSockets(CQVStdAllocator<>(m_memory)),
      m_waitSet(getApi) {
    OsMutexInit(&m_controlLock);
    OsMutexInit(&m_listenerLock);
    OsMutexInit(&m_deviceLock);
    OsMutexInit(&m_requestLock);
    OsMutexInit(&m_jobLock);
    // A failed creation shows up later: Start refuses to run while m_jobReady is null.
    OsEventCreate(&m_jobReady, false, false);
}

CUpnpDeviceDiscoverer::~CUpnpDeviceDiscoverer() {
    // Both threads must be gone before the records and locks they use are torn down.
    Stop();
    for (CUpnpDeviceDescriptorRecognizer* record : m_devices) delete record;
    for (char* line : m_requestedSearches) m_memory.free(line);
    if (m_interfaces) m_interfaces->Release();
    if (m_jobReady) OsEventClose(&m_jobReady);
    OsMutexDestroy(&m_jobLock);
    OsMutexDestroy(&m_requestLock);
    OsMutexDestroy(&m_deviceLock);
    OsMutexDestroy(&m_listenerLock);
    OsMutexDestroy(&m_controlLock);
}

// A call while already started succeeds and ignores its arguments; a new address or TTL takes
// effect after Stop. Resources are acquired in the order sockets, fetch worker, receive thread,
// and a failure undoes what came before it.
int32_t CUpnpDeviceDiscoverer::Start(const char* bindAddress, uint32_t ttl) {
    OsLockGuard guard(m_controlLock);
    if (m_started) return UPNP_OK;
    // Stop leaves this event set; without the reset a new receive thread would end at its first
    // wait.
    m_waitSet.ResetStopEvent();
    if (!m_receiver.IsRunning()) {
        // A buffer left from a failed Start is used again.
        if (!m_receiveBuffer) m_receiveBuffer = static_cast<char*>(m_memory.malloc(kReceiveBufferSize));
        m_stopFetching = false;
        // The conditions run left to right, so the worker starts only once the sockets are open,
        // and CloseSockets is the whole undo if any of them fails.
        if (!m_receiveBuffer || !m_jobReady || OpenSockets(bindAddress, ttl) != 0 ||
            m_fetcher.Start<CUpnpDeviceDiscoverer, &CUpnpDeviceDiscoverer::FetchThread>(this, true) != 0) {
            CloseSockets();
            return UPNP_FAILED;
        }
        // Started last, because from here on datagrams are read and jobs queued for the worker.
        if (m_receiver.Start<CUpnpDeviceDiscoverer, &CUpnpDeviceDiscoverer::ReceiveThread>(this, true) != 0) {
            StopFetchThread();
            CloseSockets();
            return UPNP_FAILED;
        }
    }
    // The receive thread sends the first search: it alone uses the sockets.
    m_started = true;
    return UPNP_OK;
}

// The order matters: with the receive thread joined nothing queues more jobs, so the worker can be
// stopped and its queue emptied for good, and only then are the sockets destroyed. The control
// lock is held through both joins, so code running on either thread must not take it.
void CUpnpDeviceDiscoverer::Stop() {
    OsLockGuard guard(m_controlLock);
    if (!m_started) return;
    m_waitSet.SetStopEvent();
    m_receiver.Join();
    // A fetch under way ends within its own time limits.
    StopFetchThread();
    CloseSockets();
    {
        OsLockGuard requests(m_requestLock);
        for (char* line : m_requestedSearches) m_memory.free(line);
        m_requestedSearches.clear();
    }
    if (m_receiveBuffer) m_memory.free(m_receiveBuffer);
    m_receiveBuffer = nullptr;
    m_started = false;
}

// Only queues the line; the receive thread sends it. The search is best effort: UPNP_OK comes back
// also when the discoverer is not started or memory runs out, and nothing is sent then. NULL
// searches for everything.
int32_t CUpnpDeviceDiscoverer::Search(const char* searchTargetLine) {
    OsLockGuard guard(m_controlLock);
    if (!m_started) return UPNP_OK;
    char* line = HostCopyText(m_memory, searchTargetLine ? searchTargetLine : kSearchAll);
    if (!line) return UPNP_OK;
    {
        OsLockGuard requests(m_requestLock);
        // The list owns the line once it is appended; SendRequestedSearches or Stop frees it.
        if (!TryAppend(m_requestedSearches, line)) m_memory.free(line);
    }
    // Set after the line is queued, to cut short the receive thread's wait instead of leaving the
    // search for up to 100 ms.
    m_waitSet.SetWakeEvent();
    return UPNP_OK;
}

// Duplicates are not filtered: a listener added twice is called twice for each event. The listener
// is not owned.
int32_t CUpnpDeviceDiscoverer::AddListener(IUpnpFlowConsumer* listener) {
    if (!listener) return UPNP_NOT_FOUND;
    OsLockGuard guard(m_listenerLock);
    return TryAppend(m_listeners, listener) ? UPNP_OK : UPNP_FAILED;
}

// Removes every entry of the listener and succeeds even if there was none. Callbacks run under the
// same lock, so when this returns to another thread, no call to the listener is still under way.
int32_t CUpnpDeviceDiscoverer::RemoveListener(IUpnpFlowConsumer* listener) {
    if (!listener) return UPNP_NOT_FOUND;
    OsLockGuard guard(m_listenerLock);
    // Walking from the end, an erase shifts only entries already looked at.
    for (size_t i = m_listeners.size(); i-- > 0;) {
        if (m_listeners[i] == listener) m_listeners.erase(m_listeners.begin() + static_cast<long>(i));
    }
    return UPNP_OK;
}

// The lock ends with this call, and the fetch worker may delete the record right after. A caller
// on another thread therefore holds LockDevices across both this call and its use of the pointer.
// An index past the end of the full list gives NULL.
IUpnpDeviceDescriptor* CUpnpDeviceDiscoverer::GetDevice(uint32_t index, int32_t list) {
    OsLockGuard guard(m_deviceLock);
    if (list == UPNP_DEVICE_LIST_ALL) return index < m_devices.size() ? m_devices[index] : nullptr;
    return ChooseMediaDevice(m_mediaDevices.data(), m_mediaDevices.size(), m_hasNonLoopbackInterface, index).record;
}

uint32_t CUpnpDeviceDiscoverer::GetDeviceCount(int32_t list) {
    OsLockGuard guard(m_deviceLock);
    if (list == UPNP_DEVICE_LIST_ALL) return static_cast<uint32_t>(m_devices.size());
    // Uses the same selection as GetDevice, so count and index agree; index 0 is passed just to
    // obtain the count.
    return ChooseMediaDevice(m_mediaDevices.data(), m_mediaDevices.size(), m_hasNonLoopbackInterface, 0).count;
}

void CUpnpDeviceDiscoverer::SetLogger(IUpnpLogger* logger, void* context) {
    OsLockGuard listeners(m_listenerLock);
    OsLockGuard devices(m_deviceLock);
    m_log.Set(logger, context);
}

// Succeeds with what could be opened: single interfaces or one address family may fail. On
// failure, sockets opened so far stay in the members, and Start closes them.
int32_t CUpnpDeviceDiscoverer::OpenSockets(const char* bindAddress, uint32_t ttl) {
    // Created once and kept across Stop, since the device records are given this list as well; the
    // destructor releases it.
    if (!m_interfaces) m_interfaces = NetCreateInterfaceList(m_memory.getApi);
    if (!m_interfaces) return UPNP_FAILED;
    // Addresses may have changed since the last Start.
    m_interfaces->Refresh(1);
    // A ttl of 0 or 300 becomes 4, while 1 to 255 are taken as they are.
    const int32_t hops = ttl == 0 || ttl > 255 ? kDefaultTtl : static_cast<int32_t>(ttl);
    m_hasNonLoopbackInterface = false;

    if (bindAddress) {
        const bool ipv6 = NetIsIPv6Literal(bindAddress);
        INetSocket* listener = OpenMulticastListener(ipv6, bindAddress, hops);
        (ipv6 ? m_multicastSocket6 : m_multicastSocket4) = listener;
        // With a bind address there is one family and one sender, and the address that socket
        // really got decides whether this is a loopback setup.
        if (INetSocket* sender = OpenSendSocket(ipv6, bindAddress, hops)) {
            m_hasNonLoopbackInterface = !IsLoopbackAddress(sender->GetLocalAddress());
        }
        if (listener) listener->JoinGroup(ipv6 ? kSsdpGroup6 : kSsdpGroup4, bindAddress);
    } else {
        m_multicastSocket4 = OpenMulticastListener(false, nullptr, hops);
        m_multicastSocket6 = OpenMulticastListener(true, nullptr, hops);
        const uint32_t count = m_interfaces->GetCount();
        // Each usable address gets its own send socket, so a search leaves through every
        // interface, while one listener per family joins the group on all of them.
        for (uint32_t i = 0; i < count; ++i) {
            const NetInterfaceEntry* entry = m_interfaces->GetAt(i);
            const auto* address = entry ? reinterpret_cast<const sockaddr*>(entry->address) : nullptr;
            char text[65];
            if (!address || NetAddressToString(0, address, text, sizeof(text)) != 0) continue;
            if (!IsLoopbackAddress(address)) m_hasNonLoopbackInterface = true;
            const bool ipv6 = NetIsIPv6Literal(text);
            OpenSendSocket(ipv6, text, hops);
            if (INetSocket* listener = ipv6 ? m_multicastSocket6 : m_multicastSocket4)
                listener->JoinGroup(ipv6 ? kSsdpGroup6 : kSsdpGroup4, text);
        }
    }
    // At least one sender and one listener of either family are needed; without IPv6, for example,
    // the IPv4 pair is enough.
    return !m_sendSockets.empty() && (m_multicastSocket4 || m_multicastSocket6) ? UPNP_OK : UPNP_FAILED;
}

INetSocket* CUpnpDeviceDiscoverer::OpenMulticastListener(bool ipv6, const char* bindAddress, int32_t ttl) {
    // Bound to the wildcard address (what Linux needs to deliver multicast); with a bind
    // address only what arrives on its interface is read.
    return OpenSsdpSocket(ipv6, bindAddress, kSsdpPort, false, ttl);
}

// Local port 0 lets the system choose a port. The socket list owns the result, so CloseSockets
// destroys it, and the returned pointer is for inspection only.
INetSocket* CUpnpDeviceDiscoverer::OpenSendSocket(bool ipv6, const char* localAddress, int32_t ttl) {
    INetSocket* socket = OpenSsdpSocket(ipv6, localAddress, 0, true, ttl);
    if (socket && !TryAppend(m_sendSockets, socket)) {
        // The wait set must let go of the socket before it is destroyed.
        m_waitSet.RemoveSocket(socket);
        socket->Destroy();
        return nullptr;
    }
    return socket;
}

INetSocket* CUpnpDeviceDiscoverer::OpenSsdpSocket(bool ipv6, const char* localAddress, uint16_t localPort,
                                                  bool localIsInterface, int32_t ttl) {
    INetSocket* socket = NetCreateSocket(m_memory.getApi);
    if (!socket) return nullptr;
    if (socket->Open(ipv6 ? kSsdpGroup6 : kSsdpGroup4, kSsdpPort, localAddress, localPort, kOpenReuseAddress,
                     localIsInterface ? kOpenOnInterface : kOpenSourceOnly, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM) != NET_RESULT_DONE) {
        socket->Destroy();
        return nullptr;
    }
    // The receive thread reads until ReceiveFrom fails; a blocking socket would hang it there once
    // the queue is empty.
    socket->SetBlocking(0);
    socket->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, ttl, kOptionSize);
    // Send sockets are watched as well as listeners, because answers to an M-SEARCH come back to
    // the port it was sent from.
    m_waitSet.AddSocket(socket, false);
    return socket;
}

// Copes with a half-finished OpenSockets and with repeated calls, as missing listeners are skipped
// and closed ones reset to null. The receive thread must not be running, since it uses these
// sockets without a lock.
void CUpnpDeviceDiscoverer::CloseSockets() {
    for (INetSocket* socket : m_sendSockets) {
        m_waitSet.RemoveSocket(socket);
        socket->Destroy();
    }
    m_sendSockets.clear();
    // Closing a listener leaves the groups it joined.
    for (INetSocket** listener : {&m_multicastSocket4, &m_multicastSocket6}) {
        if (!*listener) continue;
        m_waitSet.RemoveSocket(*listener);
        (*listener)->Destroy();
        *listener = nullptr;
    }
}

void CUpnpDeviceDiscoverer::ReceiveThread() {
    // Backdated by one full interval, so the first check sees 60000 >= 60000 and a search goes out
    // at once.
    int64_t lastSearch = GetTickCountMs() - kSearchIntervalMs;
    for (;;) {
        DispatchSearchRequests();
        SendRequestedSearches();
        if (GetTickCountMs() - lastSearch >= kSearchIntervalMs) {
            SendSearch(nullptr);
            lastSearch = GetTickCountMs();
        }
        bool stopped = false;
        INetSocket* socket = m_waitSet.WaitReadable(kWaitMs, &stopped);
        if (stopped) return;
        if (!socket) {
            // The queue is read again after this reset, so a line that Search queued just before
            // it is still picked up. While datagrams keep arriving the event simply stays set.
            m_waitSet.ResetWakeEvent();
            continue;
        }
        // What has queued up is read before searches are dispatched again, so the
        // copies of a search sent back to back wait as one.
        for (int i = 0; i < kDatagramsPerPass; ++i) {
            // Zeroed and aligned, because the bytes are read as a socket address of either family.
            alignas(8) unsigned char sender[128] = {};
            uint32_t received = 0;
            // An empty queue on the non-blocking socket ends the pass here, as does a real error.
            if (socket->ReceiveFrom(m_receiveBuffer, kReceiveBufferSize, &received, 0,
                                    reinterpret_cast<sockaddr*>(sender), sizeof(sender)) != NET_RESULT_DONE) {
                break;
            }
            OnSsdpPacket(m_receiveBuffer, received, reinterpret_cast<const sockaddr*>(sender),
                         socket->GetLocalAddress());
        }
    }
}

// A socket that fails does not keep the others from sending. Each message takes two pauses of 10
// to 19 ms, so three sockets hold the receive thread for at least 60 ms.
void CUpnpDeviceDiscoverer::SendSearch(const char* searchTargetLine) {
    for (INetSocket* socket : m_sendSockets) {
        CSsdpSender(m_memory.getApi, socket).SendMSearch(searchTargetLine ? searchTargetLine : kSearchAll);
    }
}

void CUpnpDeviceDiscoverer::SendRequestedSearches() {
    for (;;) {
        char* line = nullptr;
        {
            // The lock covers just the removal. Sending sleeps, and Search would otherwise be
            // blocked for that long.
            OsLockGuard requests(m_requestLock);
            if (m_requestedSearches.empty()) return;
            line = m_requestedSearches.front();
            m_requestedSearches.erase(m_requestedSearches.begin());
        }
        SendSearch(line);
        m_memory.free(line);
    }
}

void CUpnpDeviceDiscoverer::OnSsdpPacket(const char* data, uint32_t length, const sockaddr* sender,
                                         const sockaddr* local) {
    char address[128];
    uint16_t port = 0;
    uint32_t scopeId = 0;
    // Only neighbours are heard: a search from afar is not answered, an announcement from
    // afar not fetched.
    if (!DescribeSocketAddress(sender, address, sizeof(address), &port, &scopeId) ||
        !IsOnLocalNetwork(m_interfaces, sender)) {
        return;
    }
    INetHttpMessage* message = NetCreateHttpMessage(m_memory.getApi);
    if (!message) return;
    // A datagram is tried as a search first and as device news second; one that is neither, or
    // does not parse, is dropped silently.
    if (message->Parse(data, length, 0) == 0) {
        UpnpSearchRequest request;
        SsdpDeviceNews news;
        if (ReadSsdpSearch(message, address, port, local, &request))
            QueueSearchRequest(request);
        else if (ReadSsdpDeviceNews(message, &news))
            QueueDeviceNews(news, address, port, scopeId);
    }
    // Released after queueing, so the news can be read from the message until then;
    // QueueDeviceNews copies the texts it keeps.
    message->Release();
}

void CUpnpDeviceDiscoverer::QueueSearchRequest(const UpnpSearchRequest& request) {
    // Bounded, and a repeated search (SSDP senders send each one twice or more) waits once.
    if (m_pendingSearches.size() >= m_pendingSearchLimit) return;
    for (const UpnpSearchRequest& pending : m_pendingSearches) {
        // Two searches are the same when port, address and target all match; one peer asking for
        // two targets waits twice. The first copy keeps its own receive time and delay.
        if (pending.port == request.port && std::strcmp(pending.address, request.address) == 0 &&
            std::strcmp(pending.searchTarget, request.searchTarget) == 0) {
            return;
        }
    }
    TryAppend(m_pendingSearches, request);
}

// Hands each search that has come due to the listeners and leaves the others waiting. No lock
// guards the pending list, as it is touched by the receive thread alone.
void CUpnpDeviceDiscoverer::DispatchSearchRequests() {
    for (size_t i = 0; i < m_pendingSearches.size();) {
        const int64_t age = GetTickCountMs() - static_cast<int64_t>(m_pendingSearches[i].receivedMs);
        // Received at 5000 with a delay of 700, a search stays at 5650 (age 650) and goes out at
        // 5710 (age 710).
        if (age < m_pendingSearches[i].delayMs) {
            ++i;
            continue;
        }
        // Copied because the erase overwrites the slot. i stays put, since the next search slides
        // into it.
        const UpnpSearchRequest request = m_pendingSearches[i];
        m_pendingSearches.erase(m_pendingSearches.begin() + static_cast<long>(i));
        // Taken anew for each search, so AddListener and RemoveListener can get in between two of
        // them.
        OsLockGuard guard(m_listenerLock);
        // By index: a listener that (against the rules) changes the list cannot derail it.
        for (size_t j = 0; j < m_listeners.size(); ++j) {
            IUpnpFlowConsumer* listener = m_listeners[j];
            // Host listeners are passed over here; they hear of devices through NotifyListeners.
            const int32_t type = listener->GetConsumerType();
            if (type == UPNP_CONSUMER_ROOT_DEVICE || type == UPNP_CONSUMER_CONTROL_POINT)
                listener->OnSearchRequest(request.address, request.port, request.searchTarget, &request);
        }
    }
}

// Frees through the discoverer's own memory object, held by reference, so jobs must be gone before
// the discoverer is.
CUpnpDeviceDiscoverer::DeviceJob::~DeviceJob() {
    HostFreeText(memory, &udn);
    HostFreeText(memory, &location);
    for (char* usn : usns) memory.free(usn);
}

bool CUpnpDeviceDiscoverer::DeviceJob::HasUsn(const char* usn) const {
    for (const char* known : usns) {
        if (std::strcmp(known, usn) == 0) return true;
    }
    return false;
}

namespace {

// Two NULLs are equal, so alives that name no LOCATION can be joined too; NULL never equals a
// text.
bool SameText(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Appends a copy; false when out of memory.
bool AppendCopy(const HostMemory& memory, std::vector<char*, CQVStdAllocator<char*>>& list, const char* text) {
    // On success the list owner frees the copy; on failure nothing is left behind.
    char* copy = HostCopyText(memory, text);
    if (copy && TryAppend(list, copy)) return true;
    if (copy) memory.free(copy);
    return false;
}

}  // namespace

void CUpnpDeviceDiscoverer::QueueDeviceNews(const SsdpDeviceNews& news, const char* address, uint16_t port,
                                            uint32_t scopeId) {
    // The first udnLength characters of the USN are the device's key, by which jobs and records
    // are matched.
    ScopedText udn(m_memory, HostCopyText(m_memory, news.usn, news.udnLength));
    if (!udn.Get()) return;
    {
        OsLockGuard guard(m_jobLock);
        DeviceJob* last = nullptr;  // what waits for the UDN already, the latest of it
        for (DeviceJob* job : m_jobs) {
            // The last match counts: with an alive and then a byebye waiting, a new alive sees the
            // byebye and becomes a job of its own behind it.
            if (SameText(job->udn, udn.Get())) last = job;
        }
        // An alive that adds nothing to the latest waiting news of its UDN and LOCATION joins
        // it, and a repeat of the alive the worker is on is dropped: a flood of alives costs
        // one fetch, and nothing overtakes a byebye.
        if (!news.byebye && last && !last->byebye && SameText(last->location, news.location)) {
            // A USN beyond the limit is dropped, and so is one whose copy fails; the job itself
            // stays queued.
            if (!last->HasUsn(news.usn) && last->usns.size() < kJobUsnLimit) AppendCopy(m_memory, last->usns, news.usn);
            return;
        }
        // The running job is compared but not added to, because the worker walks its USN list
        // without the lock. A USN it lacks becomes a new job.
        if (!news.byebye && !last && m_runningJob && !m_runningJob->byebye &&
            SameText(m_runningJob->udn, udn.Get()) && SameText(m_runningJob->location, news.location) &&
            m_runningJob->HasUsn(news.usn)) {
            return;
        }
        // A full queue drops byebyes as well as alives.
        if (m_jobs.size() >= kJobLimit) return;
        DeviceJob* job = new (m_memory) DeviceJob(m_memory);
        if (!job) return;
        job->udn = HostCopyText(m_memory, udn.Get());
        job->location = news.location ? HostCopyText(m_memory, news.location) : nullptr;
        job->port = port;
        job->scopeId = scopeId;
        job->byebye = news.byebye;
        // The array starts zeroed and its last byte is left alone, so a cut address is still
        // terminated.
        std::strncpy(job->address, address, sizeof(job->address) - 1);
        // Deleting a half-filled job frees whatever copies it holds. Once appended, it belongs to
        // the queue.
        if (!job->udn || (news.location && !job->location) || !AppendCopy(m_memory, job->usns, news.usn) ||
            !TryAppend(m_jobs, job)) {
            delete job;
            return;
        }
    }
    // Signalled after the lock is released, so the woken worker does not run straight into it.
    OsEventSet(m_jobReady);
}

void CUpnpDeviceDiscoverer::FetchThread() {
    while (!m_stopFetching) {
        DeviceJob* job = nullptr;
        {
            // Taking the job off the queue and marking it as running happen under one lock, so
            // QueueDeviceNews finds it in one place or the other.
            OsLockGuard guard(m_jobLock);
            if (!m_jobs.empty()) {
                job = m_jobs.front();
                m_jobs.erase(m_jobs.begin());
                m_runningJob = job;
            }
        }
        if (!job) {
            // Reached only with an empty queue, so one event can stand for several queued jobs.
            OsEventWait(m_jobReady, kWaitMs);
            continue;
        }
        RunJob(*job);
        {
            OsLockGuard guard(m_jobLock);
            // Cleared before the delete, or QueueDeviceNews could compare against freed memory.
            m_runningJob = nullptr;
        }
        delete job;
    }
}

void CUpnpDeviceDiscoverer::StopFetchThread() {
    // The flag is set before the event, so a worker woken by it sees the flag. The job under way
    // is finished; those still waiting are discarded below.
    m_stopFetching = true;
    OsEventSet(m_jobReady);
    m_fetcher.Join();
    OsLockGuard guard(m_jobLock);
    for (DeviceJob* job : m_jobs) delete job;
    m_jobs.clear();
}

void CUpnpDeviceDiscoverer::RunJob(DeviceJob& job) {
    // A queued job has at least one USN, since QueueDeviceNews deletes a job whose first USN could
    // not be copied.
    if (job.byebye)
        OnByeBye(job.usns.front(), job.udn);
    else
        OnAlive(job);
}

void CUpnpDeviceDiscoverer::OnAlive(DeviceJob& job) {
    // The description is fetched for a device not yet known, and for a LOCATION it has not
    // used before; an alive of a known LOCATION fetches nothing.
    if (CUpnpDeviceDescriptorRecognizer* known = FindDevice(job.udn)) {
        // A failed refresh is ignored: the device still counts as heard below, and the next alive
        // with this LOCATION tries again.
        if (job.location && !known->KnowsLocation(job.location)) RefreshDevice(known, job.location, job.scopeId);
    } else if (CreateDevice(job.udn, job.location, job.address, job.port, job.scopeId)) {
        while (GetDeviceCount(UPNP_DEVICE_LIST_ALL) > m_deviceLimit) EvictLeastRecentlyHeard();
    }
    for (const char* usn : job.usns) {
        const bool changed = UpdateDeviceState(usn, job.udn, false);
        CUpnpDeviceDescriptorRecognizer* record = FindDevice(job.udn);
        // Without a record, as when CreateDevice failed, the remaining USNs are dropped and the
        // next alive starts over.
        if (!record) return;
        {
            OsLockGuard guard(m_deviceLock);
            record->SetLastHeard(GetTickCountMs());
        }
        // A repeated alive that changes no state just renews the time used for eviction.
        if (changed) NotifyListeners(record);
    }
}

void CUpnpDeviceDiscoverer::OnByeBye(const char* usn, const char* udn) {
    const bool changed = UpdateDeviceState(usn, udn, true);
    CUpnpDeviceDescriptorRecognizer* record = FindDevice(udn);
    if (!record) return;
    // Listeners are told while the record still exists. It is removed only when it no longer
    // counts as alive, so a byebye for one part need not take the device away.
    if (changed) NotifyListeners(record);
    if (!record->IsAlive()) RemoveDevice(udn);
}

// Drops one device in two steps: it is marked gone under the device lock, then deleted under it
// after the listeners were told. The lock is released in between because the listener lock must
// not be taken while holding it. The pointer survives the gap, since the worker running this is
// the one thread that deletes records.
void CUpnpDeviceDiscoverer::EvictLeastRecentlyHeard() {
    CUpnpDeviceDescriptorRecognizer* oldest = nullptr;
    {
        OsLockGuard guard(m_deviceLock);
        for (CUpnpDeviceDescriptorRecognizer* record : m_devices) {
            // On equal times the earlier entry in the list goes.
            if (!oldest || record->GetLastHeard() < oldest->GetLastHeard()) oldest = record;
        }
        if (!oldest) return;
        oldest->SetElementState(nullptr, UPNP_STATE_GONE);
    }
    // Listeners hear of it as of a device that said byebye.
    NotifyListeners(oldest);
    OsLockGuard guard(m_deviceLock);
    // Both lists hold the same pointer, so it leaves both before the delete; for other kinds of
    // device this line does nothing.
    RemoveFirst(m_mediaDevices, oldest);
    RemoveFirst(m_devices, oldest);
    delete oldest;
}

// The lock protects the search, not the result. The worker may go on using the pointer, because it
// alone deletes records.
CUpnpDeviceDescriptorRecognizer* CUpnpDeviceDiscoverer::FindDevice(const char* udn) {
    OsLockGuard guard(m_deviceLock);
    for (CUpnpDeviceDescriptorRecognizer* record : m_devices) {
        if (record->MatchesUdn(udn)) return record;
    }
    return nullptr;
}

CUpnpDeviceDescriptorRecognizer* CUpnpDeviceDiscoverer::CreateDevice(const char* udn, const char* location,
                                                                     const char* address, uint16_t port,
                                                                     uint32_t scopeId) {
    CUpnpDeviceDescriptorRecognizer* record = CUpnpDeviceDescriptorRecognizer::Create(m_memory.getApi);
    if (!record) return nullptr;
    // The record is filled before anyone else can see it, so the fetch needs no lock.
    record->SetReachableNetwork(m_interfaces, scopeId);
    // Set before the record is listed, as OnAlive may evict by this time right afterwards.
    record->SetLastHeard(GetTickCountMs());
    // AddLocation returns 0 on success. If any of these steps fails no record is kept, so a later
    // alive attempts the fetch again.
    if (!record->SetUdn(udn) || record->AddLocation(location) != 0 ||
        !record->AddSourceAddress(address, port, scopeId)) {
        delete record;
        return nullptr;
    }
    OsLockGuard guard(m_deviceLock);
    if (!TryAppend(m_devices, record)) {
        delete record;
        return nullptr;
    }
    if (IsMediaKind(record->GetKind()) && !TryAppend(m_mediaDevices, record)) {
        // The lock is still held, so the last entry is the record just appended.
        m_devices.pop_back();
        delete record;
        return nullptr;
    }
    return record;
}

bool CUpnpDeviceDiscoverer::RefreshDevice(CUpnpDeviceDescriptorRecognizer* record, const char* location,
                                          uint32_t scopeId) {
    // The slow fetch fills a scratch record, so the known one stays usable; the device lock is
    // needed for the merge alone.
    CUpnpDeviceDescriptorRecognizer* fetched = CUpnpDeviceDescriptorRecognizer::Create(m_memory.getApi);
    if (!fetched) return false;
    fetched->SetReachableNetwork(m_interfaces, scopeId);
    bool added = false;
    if (fetched->AddLocation(location) == 0) {
        OsLockGuard guard(m_deviceLock);
        added = record->MergeLocations(*fetched);
    }
    delete fetched;
    return added;
}

bool CUpnpDeviceDiscoverer::UpdateDeviceState(const char* usn, const char* udn, bool byebye) {
    // "uuid:abc::urn:x" gives the type "urn:x"; a bare "uuid:abc" gives NULL, which stands for the
    // device itself.
    const char* separator = std::strstr(usn, "::");
    const char* type = separator ? separator + 2 : nullptr;
    OsLockGuard guard(m_deviceLock);
    // FindDevice takes the device lock again, so this relies on the lock being recursive. Holding
    // it here keeps lookup and change together.
    CUpnpDeviceDescriptorRecognizer* record = FindDevice(udn);
    if (!record) return false;
    // Whatever part of a device is announced alive, the device itself is there.
    bool changed = !byebye && record->SetElementState(nullptr, UPNP_STATE_ALIVE);
    // Both results count: a service announced alive may change its own state, the device's, or
    // both.
    if (record->SetElementState(type, byebye ? UPNP_STATE_GONE : UPNP_STATE_ALIVE)) changed = true;
    return changed;
}

// Call it without the device lock, since it takes the listener lock. The record has to stay in
// existence until every listener has returned.
void CUpnpDeviceDiscoverer::NotifyListeners(CUpnpDeviceDescriptorRecognizer* record) {
    // Where peers beyond this machine are, a device they cannot reach is not news.
    if (m_hasNonLoopbackInterface && !record->HasNonLoopbackLocation()) return;
    const int32_t otherKind = IsMediaKind(record->GetKind()) ? UPNP_NOTIFY_MEDIA_DEVICE : UPNP_NOTIFY_OTHER_DEVICE;
    OsLockGuard guard(m_listenerLock);
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        IUpnpFlowConsumer* listener = m_listeners[i];
        const int32_t type = listener->GetConsumerType();
        // Root devices are skipped; they receive searches instead.
        if (type == UPNP_CONSUMER_HOST_LISTENER || type == UPNP_CONSUMER_CONTROL_POINT)
            listener->OnDeviceNotification(otherKind, record);
    }
}

// Lookup, removal from both lists and delete share one hold of the lock, so a thread inside
// LockDevices does not see a record vanish.
void CUpnpDeviceDiscoverer::RemoveDevice(const char* udn) {
    OsLockGuard guard(m_deviceLock);
    CUpnpDeviceDescriptorRecognizer* record = FindDevice(udn);
    if (!record) return;
    RemoveFirst(m_mediaDevices, record);
    RemoveFirst(m_devices, record);
    delete record;
}
