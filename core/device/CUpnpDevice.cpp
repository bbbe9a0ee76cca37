/*
 * Runs a UPnP root device: it listens for HTTP, announces itself over SSDP, answers searches and
 * routes requests to services or to the host's provider. Init comes first, then AddService, then
 * Start; the first two are refused while the device is alive. One device thread accepts
 * connections and repeats the announcements, while client handlers deliver requests through
 * OnHttpMessage. m_deviceLock guards the configuration, m_clientsLock the connection list and
 * m_announceLock the sending of notifications; the device lock is taken before either of the
 * others. Init and Stop enter locks they already hold, so the locks must be recursive.
 */
#include "core/device/CUpnpDevice.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "UpnpStackVersion.h"
#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/device/CUpnpService.h"
#include "core/ssdp/CSsdpSender.h"
#include "core/description/CTemplateVariables.h"
#include "core/http/CUpnpClientHandler.h"
#include "core/http/DlnaAdditionalInfo.h"
#include "core/http/DlnaContentHeaders.h"
#include "core/http/ByteRange.h"
#include "core/http/HttpStatusResponse.h"
#include "core/http/TcpListener.h"
#include "core/ssdp/SsdpGroup.h"
#include "core/http/SocketOpenFlags.h"
#include "core/base/HostBuffer.h"
#include "core/base/UpnpResult.h"
#include "core/base/HostStrings.h"
#include "core/http/HttpResponseHeader.h"
#include "core/net/LocalNetwork.h"
#include "core/net/SocketAddressParts.h"
#include "core/base/TryAppend.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;
using Quorvan::Nevrasca::INetStream;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kStackVersion[] = UPNP_STACK_VERSION;
// 65535 is the largest length a UDP header can state, so a longer answer could not go out as one
// datagram anyway.
constexpr uint32_t kSearchBufferSize = 65535;
constexpr uint32_t kUrlSize = 1024;
constexpr uint32_t kPeerTextSize = 128;
constexpr uint32_t kLogTextSize = 4096;

// NULL, or a text whose first min(length, 7) characters begin "0.0.0.0" (so "" too).
bool IsAnyAddress(const char* bindAddress) {
    if (!bindAddress) return true;
    static const char kAny[] = "0.0.0.0";
    const size_t n = BoundedLength(bindAddress, sizeof(kAny) - 1);
    for (size_t i = 0; i < n; ++i)
        if (AsciiToLower(bindAddress[i]) != kAny[i]) return false;
    return true;
}

// Every method but GET reads as HEAD, so this suits only requests known to be one of the two.
const char* MethodName(INetHttpMessage* message) {
    return message->GetMethod() == NET_HTTP_GET ? "GET" : "HEAD";
}

// Holds a service's reference for a call made without the device lock.
class ServiceRef {
public:
    // Takes over a reference already taken (under the device lock).
    static ServiceRef Adopt(IUpnpService* service) { return ServiceRef(service); }
    // The source gives up its pointer, so the reference is released once however often the holder
    // is moved.
    ServiceRef(ServiceRef&& other) noexcept : m_service(other.m_service) { other.m_service = nullptr; }
    ~ServiceRef() {
        if (m_service) m_service->Release();
    }
    ServiceRef(const ServiceRef&) = delete;
    ServiceRef& operator=(const ServiceRef&) = delete;
    IUpnpService* get() const { return m_service; }

private:
    explicit ServiceRef(IUpnpService* service) : m_service(service) {}
    IUpnpService* m_service;
};

}  // namespace

CUpnpDevice::CUpnpDevice(UpnpGetApiFunc getApi)
    : CUpnpDeviceDescriptor(getApi),
      m_log(kLogTextSize),
      m_clients(CQVStdAllocator<IUpnpClientHandler*>(Memory())),
      m_services(CQVStdAllocator<IUpnpService*>(Memory())),
      m_routes(Memory()),
      m_multicast(CQVStdAllocator<INetSocket*>(Memory())),
      m_waitSet(getApi) {
    OsMutexInit(&m_deviceLock);
    OsMutexInit(&m_clientsLock);
    OsMutexInit(&m_announceLock);
    // The event has to begin set. Stop waits on it, and only the departure of the last connection
    // sets it again, so a device that never had a client would otherwise wait for ever.
    OsEventCreate(&m_noClients, true, true);
}

CUpnpDevice::~CUpnpDevice() {
    // Stop comes first because the device thread and the connections use everything released
    // below. The locks go last, since ReleaseServices and SetLogger still take the device lock.
    Stop();
    ReleaseServices();
    DestroySockets();
    HostFreeText(Memory(), &m_descriptionPath);
    SetLogger(nullptr, nullptr);
    if (m_provider) m_provider->Release();
    OsEventClose(&m_noClients);
    OsMutexDestroy(&m_announceLock);
    OsMutexDestroy(&m_clientsLock);
    OsMutexDestroy(&m_deviceLock);
}

bool CUpnpDevice::SetIdentity(const char* deviceType, const char* udn, const char* server,
                              int32_t kind) {
    OsLockGuard guard(m_deviceLock);
    // The first text that fails ends the chain, and the kind is set only after all three. A false
    // result therefore leaves the kind alone, though earlier texts may already have been replaced.
    if (!SetFriendlyName(deviceType) || !SetUdn(udn) || !SetManufacturer(server)) return false;
    SetKind(kind);
    return true;
}

// ---------------------------------------------------------------------------------------
// Configuration

int32_t CUpnpDevice::Init(uint16_t port, const char* bindAddress, int32_t ttl,
                          const char* descriptionPath, IUpnpHostProvider* provider) {
    OsLockGuard guard(m_deviceLock);
    // The device thread and the connections use the sockets Init replaces.
    if (GetState() == UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    if (!provider) return UPNP_BAD_ARGUMENT;
    // A service may announce itself (or withdraw) from another thread meanwhile.
    OsLockGuard announce(m_announceLock);
    // Taken before the old reference is released: when the host passes the same provider again,
    // releasing first could drop its last reference.
    provider->AddRef();
    if (m_provider) m_provider->Release();
    m_provider = provider;

    // Services do not carry over from an earlier Init, so AddService has to be called again
    // afterwards. That also holds when this Init fails further down.
    ReleaseServices();
    Refresh(Memory().getApi);
    DestroySockets();
    HostReplaceText(Memory(), &m_descriptionPath, descriptionPath);
    if (!m_descriptionPath) return UPNP_BAD_ARGUMENT;  // a root device is reached through its description

    // The address picks the listeners. An IPv6 literal opens only the IPv6 one, which must
    // succeed. An IPv4 address opens only the IPv4 one. Any address tries both, but there only
    // IPv4 is required, so a host without IPv6 still gets a device.
    const bool any = IsAnyAddress(bindAddress);
    const bool ipv6Literal = bindAddress && NetIsIPv6Literal(bindAddress);
    bool opened = true;
    if ((ipv6Literal || any) && !OpenListener(&m_listener6, bindAddress, port, true) && ipv6Literal)
        opened = false;
    if (opened && !ipv6Literal && !OpenListener(&m_listener4, bindAddress, port, false)) opened = false;
    if (opened && (m_listener4 || m_listener6)) OpenMulticastSockets(ttl);
    // An empty list covers both ways to fail: a required listener did not open, or no interface
    // gave a usable socket. DestroySockets emptied the list above, so sockets of an earlier Init
    // cannot pass for success.
    if (m_multicast.empty()) {
        // Half a device would run unseen: a failed Init leaves nothing to Start.
        DestroySockets();
        return UPNP_NOT_FOUND;
    }
    return UPNP_OK;
}

// Opens, binds and sets up one TCP listener; the socket is kept only when it is bound.
bool CUpnpDevice::OpenListener(INetSocket** slot, const char* address, uint16_t port, bool ipv6) {
    INetSocket* socket = NetCreateSocket(Memory().getApi);
    if (!socket) return false;
    if (ipv6 && IsAnyAddress(address)) socket->SetFamily(NET_FAMILY_IPV6);
    if (!BindTcpListener(socket, address, port, ipv6)) {
        socket->Destroy();
        return false;
    }
    *slot = socket;
    return true;
}

// A listener that Stop closed is opened again on the address and port it had.
bool CUpnpDevice::ReopenListener(INetSocket* listener) {
    // After Init the listener is still bound, and after a failed Start it may already be
    // listening; neither needs binding again.
    const int32_t state = listener->GetState();
    if (state == NET_SOCKET_STATE_BOUND || state == NET_SOCKET_STATE_LISTENING) return true;
    // This relies on the closed socket still knowing its local address. It is turned back into
    // text because BindTcpListener takes the host that way, and the port is passed separately.
    const sockaddr* local = listener->GetLocalAddress();
    char host[kPeerTextSize];
    if (!local || NetAddressToString(0, local, host, sizeof(host)) != 0) return false;
    return BindTcpListener(listener, host, SocketAddressPort(local), SocketAddressIsIpv6(local));
}

void CUpnpDevice::OpenMulticastSockets(int32_t ttl) {
    // A TTL is one byte on the wire, so anything outside 1 to 255 becomes 4: 0, -1 and 256 all do.
    if (ttl <= 0 || ttl > 255) ttl = 4;
    Quorvan::Nevrasca::INetInterfaceList* list = GetInterfaceList();
    const uint32_t count = list ? list->GetCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        char address[65];
        if (!entry ||
            NetAddressToString(0, reinterpret_cast<const sockaddr*>(entry->address), address,
                               sizeof(address)) != 0) {
            continue;
        }
        const bool ipv6 = NetIsIPv6Literal(address);
        // An interface address is used only when a listener of its family exists. Its
        // announcements would otherwise have no matching HTTP address to point to.
        if (!(ipv6 ? m_listener6 : m_listener4)) continue;
        INetSocket* socket = NetCreateSocket(Memory().getApi);
        if (!socket) continue;
        if (socket->Open(ipv6 ? kSsdpGroup6 : kSsdpGroup4, kSsdpPort, address, 0, kOpenReuseAddress, kOpenOnInterface,
                         NET_PROTOCOL_UDP, NET_KIND_DATAGRAM) != NET_RESULT_DONE) {
            socket->Destroy();
            continue;
        }
        socket->SetBlocking(0);
        socket->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, ttl, kOptionSize);
        // The list owns the sockets, so one that could not be added has to be destroyed here.
        if (!TryAppend(m_multicast, socket)) socket->Destroy();
    }
}

void CUpnpDevice::DestroySockets() {
    // Each listener leaves the wait set before it is destroyed, so the set never holds a dead
    // socket. The multicast sockets are not put into that set by this class and can be destroyed
    // directly.
    for (INetSocket** listener : {&m_listener4, &m_listener6}) {
        if (!*listener) continue;
        m_waitSet.RemoveSocket(*listener);
        (*listener)->Destroy();
        *listener = nullptr;
    }
    for (INetSocket* socket : m_multicast) socket->Destroy();
    m_multicast.clear();
}

void CUpnpDevice::ReleaseServices() {
    OsLockGuard guard(m_deviceLock);
    // The list is moved out and the routes are rebuilt from the empty one before any reference is
    // dropped. A request that looks up a route afterwards cannot reach a service released here.
    ServiceList services(std::move(m_services));
    m_services.clear();
    if (!RebuildRoutes()) m_routes.DropServices();  // never keep routes to released services
    for (IUpnpService* service : services) service->Release();
}

int32_t CUpnpDevice::AddService(IUpnpService* service) {
    OsLockGuard guard(m_deviceLock);
    if (GetState() == UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    if (!service) return UPNP_OK;
    // The service is listed first because the routes are built from the list, and a failed build
    // takes it off again. The reference is added only once both steps have worked, so a failure
    // leaves the caller's count unchanged.
    if (!TryAppend(m_services, service)) return UPNP_FAILED;
    if (!RebuildRoutes()) {
        m_services.pop_back();
        return UPNP_FAILED;
    }
    service->AddRef();
    return UPNP_OK;
}

bool CUpnpDevice::RebuildRoutes() { return m_routes.Build(m_services.data(), m_services.size()); }

// The pointer is lent without a reference, unlike GetClient's. It stays good only until a later
// Init or the destructor releases the services.
IUpnpService* CUpnpDevice::GetDeviceService(uint32_t index) {
    OsLockGuard guard(m_deviceLock);
    return index < m_services.size() ? m_services[index] : nullptr;
}

uint32_t CUpnpDevice::GetDeviceServiceCount() {
    OsLockGuard guard(m_deviceLock);
    return static_cast<uint32_t>(m_services.size());
}

int32_t CUpnpDevice::SetObserver(IUpnpDeviceObserver* observer) {
    OsLockGuard guard(m_deviceLock);
    // TellObserver reads the pointer without a lock, so it may not be swapped while the device is
    // alive.
    if (GetState() == UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    m_observer = observer;
    return UPNP_OK;
}

uint32_t CUpnpDevice::GetClientCount() {
    OsLockGuard guard(m_deviceLock);
    OsLockGuard clients(m_clientsLock);
    return static_cast<uint32_t>(m_clients.size());
}

IUpnpClientHandler* CUpnpDevice::GetClient(uint32_t index) {
    OsLockGuard guard(m_deviceLock);
    OsLockGuard clients(m_clientsLock);
    if (index >= m_clients.size()) return nullptr;
    // The reference is added under the clients lock, before OnClientDisconnected can erase and
    // release the handler. The caller has to release it.
    m_clients[index]->AddRef();
    return m_clients[index];
}

void CUpnpDevice::SetLogger(IUpnpLogger* logger, void* context) {
    OsLockGuard guard(m_deviceLock);
    m_log.Set(logger, context);
}

int32_t CUpnpDevice::SetOption(uint32_t id, const void* value, uint32_t size) {
    if (id != UPNP_DEVICE_OPTION_IDLE_TIMEOUT && id != UPNP_DEVICE_OPTION_MAX_CONNECTIONS) return UPNP_REFUSED;
    if (!value || size != sizeof(uint32_t)) return UPNP_BAD_ARGUMENT;
    uint32_t number;
    // Copied byte by byte because the host's pointer need not be aligned for a uint32_t.
    std::memcpy(&number, value, sizeof(number));
    if (id == UPNP_DEVICE_OPTION_IDLE_TIMEOUT) {
        m_idleTimeout = number;
    } else {
        OsLockGuard clients(m_clientsLock);
        // AdmitConnection reads the cap under the same lock. A lower cap ends no connection here;
        // it takes effect when the next one is admitted.
        m_maxClients = number;
    }
    return UPNP_OK;
}

// ---------------------------------------------------------------------------------------
// Lifecycle

int32_t CUpnpDevice::Start() {
    OsLockGuard guard(m_deviceLock);
    if (GetState() == UPNP_STATE_ALIVE) return UPNP_OK;
    // Stop leaves this event set, and the device thread would end at its first wait if it were not
    // reset.
    m_waitSet.ResetStopEvent();
    bool listening = false;
    for (INetSocket* listener : {m_listener4, m_listener6}) {
        if (!listener) continue;
        // One working listener is enough to go on; a listener that cannot be bound or set to
        // listen is skipped.
        if (!ReopenListener(listener) ||
            (listener->GetState() != NET_SOCKET_STATE_LISTENING &&
             listener->Listen(std::numeric_limits<int32_t>::max()) != NET_RESULT_DONE)) {
            continue;
        }
        m_waitSet.AddSocket(listener, false);
        listening = true;
    }
    // Set before the thread starts, because SendNotify refuses to send unless the device is alive.
    // The thread does not check that result, so a refused first announcement would only be made up
    // for after a full kAliveIntervalMs.
    SetState(UPNP_STATE_ALIVE);
    if (!listening || (!m_worker.IsRunning() &&
                       m_worker.Start<CUpnpDevice, &CUpnpDevice::DeviceThread>(this, true) != 0)) {
        // Not running without a thread: a later Start tries again from the beginning.
        SetState(UPNP_STATE_GONE);
        // Only the wait set is undone. The sockets stay open, and ReopenListener accepts them as
        // they are at the next Start.
        for (INetSocket* listener : {m_listener4, m_listener6}) m_waitSet.RemoveSocket(listener);
        return UPNP_FAILED;
    }
    TellObserver(UPNP_DEVICE_STARTED, nullptr, 0);
    LogAbout(nullptr, UPNP_LOG_INFO, nullptr, 0, "%s: Device started\n", GetDeviceType() ? GetDeviceType() : "");
    return UPNP_OK;
}

int32_t CUpnpDevice::Stop() {
    {
        OsLockGuard guard(m_deviceLock);
        if (GetState() != UPNP_STATE_ALIVE) return UPNP_OK;
        // The services stop while the device is still alive, so a service can still withdraw
        // itself through SendNotify. The byebye below also lists only services whose state is
        // already gone.
        for (IUpnpService* service : m_services) service->Stop();
        m_waitSet.SetStopEvent();
        // The thread is joined with the device lock held, so nothing that DeviceThread runs may
        // take that lock. Once it has ended, no new connection can be added behind the loop that
        // stops the clients.
        m_worker.Join();
        for (INetSocket* listener : {m_listener4, m_listener6}) {
            if (!listener) continue;
            m_waitSet.RemoveSocket(listener);
            // Closed but not destroyed: Start reopens the same objects. The multicast sockets stay
            // open, as the byebye still needs them.
            listener->Close();
        }
        {
            // No service's announce may slip in between the byebye and the state.
            OsLockGuard announce(m_announceLock);
            // Has to come before the state changes, since SendNotify sends nothing for a device
            // that is gone.
            SendNotify(nullptr, true);
            SetState(UPNP_STATE_GONE);
        }
        TellObserver(UPNP_DEVICE_STOPPED, nullptr, 0);
        OsLockGuard clients(m_clientsLock);
        for (IUpnpClientHandler* client : m_clients) client->Stop();
    }
    // Waited for with no lock held: a request still running may need the device lock in
    // MatchRoute, and a connection that ends needs the clients lock in OnClientDisconnected.
    OsEventWait(m_noClients, kOsInfinite);
    // The last connection sets the event inside the clients lock; once we have held the
    // lock it has left it, so the device may be destroyed.
    { OsLockGuard clients(m_clientsLock); }
    LogAbout(nullptr, UPNP_LOG_INFO, nullptr, 0, "%s: Device stopped\n", GetDeviceType() ? GetDeviceType() : "");
    return UPNP_OK;
}

void CUpnpDevice::DeviceThread() {
    bool first = true;
    int64_t lastAlive = 0;
    for (;;) {
        bool stopped = false;
        // The wait is bounded by kAcceptWaitMs, so the lobby and the announcement timer are looked
        // after even when no socket becomes readable.
        INetSocket* ready = m_waitSet.WaitReadable(kAcceptWaitMs, &stopped);
        if (stopped) {
            m_lobby.Clear();
            return;
        }
        // A readable socket is either a connection held in the lobby or a listener. TakeOut tells
        // them apart and removes the connection, which is then admitted as one that has spoken.
        if (ready && m_lobby.TakeOut(ready))
            AdmitConnection(ready, true);
        else if (ready)
            AcceptOne(ready);
        // Widened to 64 bits before multiplying: from 4294968 up, the product would no longer fit
        // in 32 bits.
        m_lobby.DropSilent(static_cast<uint64_t>(m_idleTimeout) * 1000);
        const int64_t now = GetTickCountMs();
        // The flag makes the first announcement independent of the clock, which may still read
        // less than the interval when the thread starts.
        if (first || now - lastAlive >= kAliveIntervalMs) {
            SendNotify(nullptr, false);
            lastAlive = now;
            first = false;
        }
    }
}

void CUpnpDevice::AcceptOne(INetSocket* listener) {
    if (listener->GetState() != NET_SOCKET_STATE_LISTENING) {
        m_waitSet.RemoveSocket(listener);  // never spin on a listener that cannot accept
        return;
    }
    // The socket object first: a descriptor once accepted must have an owner to close it.
    INetSocket* connection = NetCreateSocket(Memory().getApi);
    if (!connection) return;
    // Room and alignment for an IPv4 or IPv6 socket address, whichever the listener yields.
    alignas(8) unsigned char peer[128];
    alignas(8) unsigned char local[128];
    uint32_t peerLength = sizeof(peer);
    uint32_t localLength = sizeof(local);
    const int handle = listener->Accept(peer, &peerLength, local, &localLength);
    if (handle == NET_INVALID_HANDLE ||
        connection->Attach(handle, peer, peerLength, local, localLength, kOpenReuseAddress, kOpenOnInterface, NET_PROTOCOL_TCP,
                           NET_KIND_STREAM) != NET_RESULT_DONE) {
        connection->Destroy();
        return;
    }
    // To the back of the wait set: a lobby connection that has spoken meanwhile is seen
    // before the next accept, however many wait in the backlog.
    m_waitSet.AddSocket(listener, false);
    // Answers go out in whole blocks; one too large for a block ends in a short write
    // that Nagle would hold until the client's delayed acknowledgement.
    connection->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, kOptionOn, kOptionSize);
    connection->SetOption(NET_LEVEL_SOCKET, NET_OPTION_KEEPALIVE, kOptionOn, kOptionSize);
    connection->SetBlocking(0);
    AdmitConnection(connection, false);
}

void CUpnpDevice::AdmitConnection(INetSocket* connection, bool spoke) {
    bool wait = false;
    {
        // At the cap an idle or slow connection is ended to make room, so that holding
        // connections open costs an attacker the slots it holds, not everyone's.
        OsLockGuard clients(m_clientsLock);
        // With a cap of 2 and two live connections, a third that has sent nothing goes to the
        // lobby. When its first bytes arrive, DeviceThread calls again with spoke true, and only
        // then is an older connection ended for it; if none can be ended, the new one is dropped.
        const bool full = CountLiveConnections(m_clients.data(), m_clients.size()) >= m_maxClients;
        if (full && !spoke) {
            wait = true;
        } else if (full && !EndConnectionForRoom(m_clients.data(), m_clients.size(), m_maxClients)) {
            connection->Destroy();
            return;
        }
    }
    if (wait) {
        m_lobby.Hold(connection);
        return;
    }
    // Once created, the handler has charge of the socket: the failure paths further down release
    // only the handler, and destroying the connection as well would be done twice.
    IUpnpClientHandler* handler = CreateUpnpClientHandler(Memory().getApi, connection, this);
    if (!handler) {
        connection->Destroy();
        return;
    }
    OsLockGuard clients(m_clientsLock);
    if (!TryAppend(m_clients, handler)) {
        handler->Release();
        return;
    }
    // Reset and listed before the thread starts, with the lock held throughout. A connection that
    // ends at once has to wait in OnClientDisconnected until its entry exists, and on failure the
    // new handler is still the last one.
    OsEventReset(m_noClients);
    if (handler->Start() != 0) {
        // Its thread will never report an end: drop it now, or Stop would wait for ever.
        m_clients.pop_back();
        handler->Release();
        // Other connections may still be running, so the event is set only when the list is really
        // empty.
        if (m_clients.empty()) OsEventSet(m_noClients);
    }
}

void CUpnpDevice::TellObserver(int32_t code, void* data, uint32_t size) {
    if (m_observer) m_observer->OnDeviceStateChanged(this, code, data, size);
}

// ---------------------------------------------------------------------------------------
// Connections

void CUpnpDevice::OnClientConnected(IUpnpClientHandler* handler) {
    // The data passed is the handler pointer itself, so the size is that of a pointer and not of
    // the object behind it.
    TellObserver(UPNP_DEVICE_CLIENT_CONNECTED, handler, sizeof(handler));
    LogAbout(handler, UPNP_LOG_CONNECTION, nullptr, 0, "CONNECTED\n");
}

void CUpnpDevice::OnClientDisconnected(IUpnpClientHandler* handler) {
    // The observer is told while the list still holds its reference, so it can use the handler
    // during the call. The peer's address is logged before the release for the same reason.
    TellObserver(UPNP_DEVICE_CLIENT_ENDED, handler, sizeof(handler));
    OsLockGuard clients(m_clientsLock);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (*it != handler) continue;
        LogAbout(handler, UPNP_LOG_CONNECTION, nullptr, 0, "DISCONNECTED\n");
        m_clients.erase(it);
        // The connection's thread has let go of its own reference: unless the host holds
        // one, this frees the handler, before the event that Stop waits for is set.
        handler->Release();
        if (m_clients.empty()) OsEventSet(m_noClients);
        return;
    }
}

void CUpnpDevice::OnDataRequest(const char16_t* sourceName, IUpnpClientHandler* handler) {
    char* name = HostUtf16ToUtf8(Memory(), sourceName);
    LogAbout(handler, UPNP_LOG_CONNECTION, nullptr, 0, "DATA REQUEST: %s\n", name ? name : "N/A");
    HostFreeText(Memory(), &name);
    TellObserver(UPNP_DEVICE_CLIENT_STREAMS, handler, sizeof(handler));
}

// ---------------------------------------------------------------------------------------
// Logging

void CUpnpDevice::LogAbout(IUpnpClientHandler* handler, int32_t level, const void* data,
                           uint32_t dataLength, const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_log.LogV(handler ? handler->GetPeerSockAddr() : nullptr, level, data, dataLength, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------
// SSDP

INetSocket* CUpnpDevice::ListenerFor(bool ipv6) {
    // IPv6 has no substitute, but an IPv4 peer is given the IPv6 listener when there is no other.
    if (ipv6) return m_listener6;
    return m_listener4 ? m_listener4 : m_listener6;
}

// The description URL for peers of one family: the listener's own address and port, or,
// when it listens on every address, interfaceAddress (when given) or the interface
// facing the peer.
bool CUpnpDevice::LocationFor(bool ipv6, const sockaddr* interfaceAddress, const sockaddr* peer,
                              char* out, uint32_t size) {
    INetSocket* listener = ListenerFor(ipv6);
    // No lock is taken here, so the caller must hold the device lock or the announce lock. Init
    // holds both while it replaces the listeners and the path, which makes either one enough.
    const sockaddr* local = listener ? listener->GetLocalAddress() : nullptr;
    if (!local) return false;
    const uint16_t port = SocketAddressPort(local);
    SocketAddressCopy chosen;
    // Only the address comes from the interface; the port is always the listener's. With a
    // listener on all addresses at port 8200 and an interface socket bound to port 50000, the URL
    // carries the interface's address and 8200.
    const sockaddr* source = SocketAddressIsUnspecified(local) && interfaceAddress ? interfaceAddress : local;
    if (!CopySocketAddressWithPort(source, port, &chosen)) return false;
    return BuildUrl(out, size, chosen.Get(), peer, port, m_descriptionPath) == 0;
}

uint16_t CUpnpDevice::GetListenerPort(bool ipv6) {
    OsLockGuard guard(m_deviceLock);
    // Without the fallback of ListenerFor: a family with no listener of its own gives 0.
    INetSocket* listener = ipv6 ? m_listener6 : m_listener4;
    return listener ? SocketAddressPort(listener->GetLocalAddress()) : 0;
}

int32_t CUpnpDevice::AnnounceService(IUpnpServiceDescriptor* service) {
    // NULL is not an error: nothing is sent and 0 comes back.
    return service ? SendNotify(service, false) : 0;
}

int32_t CUpnpDevice::WithdrawService(IUpnpServiceDescriptor* service) {
    return service ? SendNotify(service, true) : 0;
}

int32_t CUpnpDevice::SendNotify(IUpnpServiceDescriptor* onlyService, bool byebye) {
    OsLockGuard announce(m_announceLock);
    // This check also lets m_services be read under the announce lock alone, since AddService
    // changes the list only while the device is not alive and Init holds this lock too.
    if (GetState() != UPNP_STATE_ALIVE) return UPNP_WRONG_STATE;
    if (m_services.empty()) return UPNP_FAILED;
    const char* udn = GetUdn();
    const char* type = GetDeviceType();
    const char* server = GetServerString() ? GetServerString() : "";
    if (!udn || !type) return UPNP_FAILED;
    char udnText[300];
    // "uuid:" takes 5 characters and the NUL one, so a UDN of up to 294 characters fits; a longer
    // one is refused, not cut.
    if (std::snprintf(udnText, sizeof(udnText), "uuid:%s", udn) >= static_cast<int>(sizeof(udnText)))
        return UPNP_FAILED;
    // A byebye names the services that have already stopped, an alive message those that are
    // running.
    const int32_t wanted = byebye ? UPNP_STATE_GONE : UPNP_STATE_ALIVE;

    bool sent = false;
    for (INetSocket* socket : m_multicast) {
        const sockaddr* interfaceAddress = socket->GetLocalAddress();
        char location[kUrlSize];
        if (!LocationFor(SocketAddressIsIpv6(interfaceAddress), interfaceAddress, nullptr, location,
                         sizeof(location))) {
            continue;
        }
        CSsdpSender sender(Memory().getApi, socket);
        auto notify = [&](const char* nt) {
            // One message sent on one interface is enough for success. A service without a type is
            // passed over.
            if (nt && sender.SendNotify(nt, byebye, location, udn, server) == 0) sent = true;
        };
        if (onlyService) {
            // A single service is announced by its type alone, without the root device, and its
            // state is not looked at.
            notify(onlyService->GetServiceType());
            continue;
        }
        notify("upnp:rootdevice");
        notify(udnText);
        notify(type);
        for (IUpnpService* service : m_services) {
            IUpnpServiceDescriptor* descriptor = service->GetDescriptor();
            if (descriptor && descriptor->GetState() == wanted) notify(descriptor->GetServiceType());
        }
    }
    return sent ? UPNP_OK : UPNP_FAILED;
}

void CUpnpDevice::OnSearchRequest(const char* host, uint16_t port, const char* searchTarget,
                                  const UpnpSearchRequest* /*request*/) {
    if (!host || port == 0 || !searchTarget) return;
    // Answers go out under the device lock: the listeners and services they describe
    // cannot change meanwhile, and each answer is one datagram that never waits long.
    OsLockGuard guard(m_deviceLock);
    const char* type = GetDeviceType();
    const char* udn = GetUdn();
    if (!type || !udn || GetState() != UPNP_STATE_ALIVE) return;
    // A unicast answer to anyone who asks would make the device a reflector.
    char peer[kPeerTextSize];
    if (!ResolveLocalHost(GetInterfaceList(), host, 0, peer, sizeof(peer))) return;

    char udnText[300];
    std::snprintf(udnText, sizeof(udnText), "uuid:%s", udn);
    const SsdpDeviceIdentity identity{udn, udnText, type};
    SsdpServiceList services{CQVStdAllocator<SsdpServiceEntry>(Memory())};
    SsdpAnswerList answers{CQVStdAllocator<SsdpSearchAnswer>(Memory())};
    for (IUpnpService* service : m_services) {
        IUpnpServiceDescriptor* d = service->GetDescriptor();
        // Running out of memory here gives no answer at all, not one that leaves services out.
        if (d && !TryAppend(services, SsdpServiceEntry{d->GetServiceType(), d->GetState()})) return;
    }
    // Settled before a socket or the large buffer is obtained, so a search that does not concern
    // this device costs little.
    if (!AnswerSearch(searchTarget, identity, services.data(), services.size(), &answers) || answers.empty())
        return;

    INetSocket* socket = NetCreateSocket(Memory().getApi);
    if (!socket) return;
    HostBuffer<char> buffer = MakeHostBuffer<char>(Memory(), kSearchBufferSize);
    char location[kUrlSize];
    // The socket has to be bound before LocationFor runs, because the family is read from its
    // local address. No interface address is passed, so for a listener on all addresses the peer's
    // address guides BuildUrl.
    if (!buffer ||
        socket->Open(peer, port, nullptr, 0, kOpenReuseAddress, kOpenSourceOnly, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM) != NET_RESULT_DONE ||
        socket->PrepareBind() != NET_RESULT_DONE || socket->Bind() != NET_RESULT_DONE ||
        !LocationFor(SocketAddressIsIpv6(socket->GetLocalAddress()), nullptr, socket->GetRemoteAddress(),
                     location, sizeof(location))) {
        socket->Destroy();
        return;
    }
    for (const SsdpSearchAnswer& answer : answers) SendSearchResponse(buffer.get(), answer, socket, location);
    socket->Destroy();
}

int32_t CUpnpDevice::SendSearchResponse(char* buffer, const SsdpSearchAnswer& answer, INetSocket* socket,
                                        const char* location) {
    char date[40];
    FormatHttpDate(HttpNowSeconds(), date, sizeof(date));
    std::memset(buffer, 0, kSearchBufferSize);
    // The answer is built in three pieces in one buffer: the headers up to "USN: ", the USN value
    // and the closing line ends. With 300, 60 and 4 characters, n is 364. Each length is checked
    // before the next piece, so the remaining size never wraps below zero.
    const int head = std::snprintf(buffer, kSearchBufferSize,
                                   "HTTP/1.1 200 OK\r\n"
                                   "CACHE-CONTROL: max-age=%d\r\n"
                                   "DATE: %s\r\n"
                                   "EXT:\r\n"
                                   "LOCATION: %s\r\n"
                                   "SERVER: %s\r\n"
                                   "ST: %s\r\n"
                                   "USN: ",
                                   kMaxAge, date, location, GetServerString() ? GetServerString() : "", answer.st);
    if (head <= 0 || static_cast<uint32_t>(head) >= kSearchBufferSize) return UPNP_FAILED;
    const int usn = FormatSearchUsn(answer, buffer + head, kSearchBufferSize - head);
    if (usn < 0 || static_cast<uint32_t>(head + usn) >= kSearchBufferSize) return UPNP_FAILED;
    // The first line end closes the USN header, and the empty line after it ends the message.
    const int tail = std::snprintf(buffer + head + usn, kSearchBufferSize - head - usn, "\r\n\r\n");
    const int n = head + usn + tail;
    if (tail <= 0 || static_cast<uint32_t>(n) >= kSearchBufferSize) return UPNP_FAILED;
    uint32_t sent = 0;
    if (socket->WaitReady(true, 1) != NET_RESULT_DONE ||
        socket->SendTo(buffer, static_cast<uint32_t>(n), &sent) != NET_RESULT_DONE) {
        return UPNP_FAILED;
    }
    return UPNP_OK;
}

// ---------------------------------------------------------------------------------------
// HTTP

bool CUpnpDevice::OnHttpMessage(IUpnpClientHandler* handler, const char* data, uint32_t length) {
    if (!handler || !data) return false;
    INetHttpMessage* message = NetCreateHttpMessage(Memory().getApi);
    if (!message) return false;
    message->Parse(data, length, 0);
    // Set before anything is answered, so that it applies to the error replies as well.
    handler->SetCloseAfterResponse(!message->IsKeepAlive());
    const char* clientInfo = message->GetUserAgent();
    const uint32_t headerLength = message->GetHeaderLength();

    // A request without a URI is still answered, with 400, and counts as handled. False is
    // returned only when an argument is missing or no message object could be made.
    if (!message->GetUri()) {
        LogAbout(handler, UPNP_LOG_ERROR, data, headerLength ? headerLength : length,
                 "No URI in request %d bytes [%s]", static_cast<int>(headerLength), clientInfo ? clientInfo : "N/A");
        SendStatusOnly(handler, 400);
    } else {
        RouteRequest(handler, message, data, length, clientInfo);
    }
    // Released only after routing, because the URI, path and user agent passed along are borrowed
    // from the message.
    message->Release();
    return true;
}

size_t CUpnpDevice::MatchRoute(INetHttpMessage* message, size_t from, CUpnpRouteTable::Route* route) {
    OsLockGuard guard(m_deviceLock);
    const size_t index =
        m_routes.Match(message->GetMethod(), message->GetUri(), message->GetPath(), m_descriptionPath, from);
    if (index == CUpnpRouteTable::kNoRoute) return index;
    *route = m_routes.At(index);
    // The reference is taken in the same locked step as the lookup. The handler runs without the
    // lock, and an Init could meanwhile release the device's own reference.
    if (route->service) route->service->AddRef();
    return index;
}

// Walks the table once: a service offered a GET may decline it, and the walk goes on
// after its entry; every other handler answers.
void CUpnpDevice::RouteRequest(IUpnpClientHandler* handler, INetHttpMessage* message, const char* data,
                               uint32_t length, const char* clientInfo) {
    const int32_t method = message->GetMethod();
    if (method == NET_HTTP_GET || method == NET_HTTP_HEAD) {
        LogAbout(handler, UPNP_LOG_REQUEST, data, message->GetHeaderLength(), "REQUEST %s [%s]", message->GetUri(),
                 GetDeviceType() ? GetDeviceType() : "");
    }
    for (size_t from = 0;;) {
        CUpnpRouteTable::Route route{};
        const size_t index = MatchRoute(message, from, &route);
        if (index == CUpnpRouteTable::kNoRoute) {
            LogUnknownRequest(handler, message, data, clientInfo);
            SendStatusOnly(handler, 501);
            return;
        }
        // Gives the reference back at the end of each round, whichever way it is left. Routes
        // without a service simply leave the holder empty.
        const ServiceRef service = ServiceRef::Adopt(route.service);
        switch (route.handler) {
        case CUpnpRouteTable::kDescription:
            SendDescription(handler, message, clientInfo);
            return;
        case CUpnpRouteTable::kContent:
            SendContent(handler, message, clientInfo);
            return;
        case CUpnpRouteTable::kServiceOffer:
            if (service.get()->HandleRequest(handler, data, length) == UPNP_OK) return;
            // If the service at entry 3 declines, the next lookup starts at 4, so it is not asked
            // again through the same entry and the walk is sure to end.
            from = index + 1;
            break;
        case CUpnpRouteTable::kServiceRequest: {
            const int32_t result = route.framework ? route.framework->HandleMessage(handler, message, data, length)
                                                   : service.get()->HandleRequest(handler, data, length);
            // Unlike an offer, a failed service request is not passed on to later entries; the
            // peer gets a SOAP fault.
            if (result != UPNP_OK) {
                LogAbout(handler, UPNP_LOG_ERROR, nullptr, 0, "Service request failed %s", message->GetUri());
                handler->SendSoapFault(service.get(), 501);
            }
            return;
        }
        }
    }
}

void CUpnpDevice::LogUnknownRequest(IUpnpClientHandler* handler, INetHttpMessage* message, const char* data,
                                    const char* clientInfo) {
    const uint32_t headerLength = message->GetHeaderLength();
    LogAbout(handler, UPNP_LOG_ERROR, data, headerLength, "Unknown device request %s [%s] (header %d bytes).",
             message->GetUri(), clientInfo ? clientInfo : "N/A", static_cast<int>(headerLength));
}

void CUpnpDevice::SetDeviceVariables(CTemplateVariables& variables) {
    const char* type = GetDeviceType() ? GetDeviceType() : "";
    // The friendly name is the part of the type between its last two colons.
    const char* last = std::strrchr(type, ':');
    const char* begin = type;
    size_t nameLength = 0;
    if (last) {
        // For "urn:schemas-upnp-org:device:MediaServer:1" the walk goes back from the last colon
        // to just after "device:", giving "MediaServer" with length 11. With a single colon it
        // stops at the start of the text, and with none the name stays empty.
        const char* before = last;
        while (before > type && before[-1] != ':') --before;
        begin = before;
        nameLength = static_cast<size_t>(last - before);
    }
    variables.Set("DEVICE_TYPE", type, 0);
    char name[256] = {};
    // The name is followed by ":1" rather than a NUL, so its length has to be given. More than 255
    // characters are cut off.
    std::snprintf(name, sizeof(name), "%.*s", static_cast<int>(nameLength), begin);
    variables.Set("DEVICE_FRIENDLY_NAME", name, 0);
    variables.Set("DEVICE_VERSION", kStackVersion, 0);
    variables.Set("DEVICE_UUID", GetUdn() ? GetUdn() : "", 0);
    variables.Set("HOSTNAME", GetHostName(), 0);
}

// The whole description, rendered under the device lock, or empty (no template, nothing
// rendered, no memory); *length gets its length.
HostBuffer<char> CUpnpDevice::RenderDescription(const char* clientInfo, int32_t* length) {
    OsLockGuard guard(m_deviceLock);
    if (!m_provider) return nullptr;
    CTemplateVariables variables(Memory().getApi);
    SetDeviceVariables(variables);

    INetStream* fragment = m_provider->GetDescriptionTemplate(UPNP_TEMPLATE_SERVICE, clientInfo);
    if (!fragment) return nullptr;
    std::vector<char, CQVStdAllocator<char>> services{CQVStdAllocator<char>(Memory())};
    bool complete = true;
    for (IUpnpService* service : m_services) {
        IUpnpServiceDescriptor* d = service->GetDescriptor();
        if (!d) continue;
        // The same variables are overwritten for each service, and the fragment is rendered once
        // per round. The results are joined in services, which the device template then takes in
        // as one variable.
        variables.Set("SERVICE_TYPE", d->GetServiceType(), 0);
        variables.Set("SERVICE_ID", d->GetServiceId(), 0);
        variables.Set("SERVICE_DESCRIPTION_URI", d->GetScpdUrl(), 0);
        variables.Set("SERVICE_CONTROL_URI", d->GetControlUrl(), 0);
        variables.Set("SERVICE_EVENT_URI", d->GetEventSubUrl(), 0);
        char* text = nullptr;
        const int32_t n = variables.ProcessStream(fragment, &text);
        const HostBuffer<char> part = AdoptHostBuffer(text, Memory());
        // A service whose fragment renders to nothing is left out, and the rest of the description
        // is still built.
        if (n > 0 && part) {
            try {
                services.insert(services.end(), part.get(), part.get() + n);
            } catch (const std::bad_alloc&) {
                complete = false;
            }
        }
    }
    fragment->Release();
    // The parts are added without terminators, so the joined text needs one before it is used as a
    // string. With no services it is simply empty.
    if (!complete || !TryAppend(services, '\0')) return nullptr;
    variables.Set("SERVICES", services.data(), 0);

    INetStream* document = m_provider->GetDescriptionTemplate(UPNP_TEMPLATE_DEVICE, clientInfo);
    if (!document) return nullptr;
    char* text = nullptr;
    const int32_t n = variables.ProcessStream(document, &text);
    document->Release();
    HostBuffer<char> rendered = AdoptHostBuffer(text, Memory());
    // The buffer was adopted before this check, so a text that came with a useless length is freed
    // as well. The caller's length is written only on success.
    if (n <= 0 || !rendered) return AdoptHostBuffer<char>(nullptr, Memory());
    *length = n;
    return rendered;
}

// A GET or HEAD with nothing to send: its result line, then 404.
void CUpnpDevice::AnswerNotFound(IUpnpClientHandler* handler, INetHttpMessage* message, const char* info) {
    LogAbout(handler, UPNP_LOG_INFO, nullptr, 0, "%s %s ERROR [%s]", MethodName(message), message->GetUri(), info);
    SendStatusOnly(handler, 404);
}

void CUpnpDevice::SendDescription(IUpnpClientHandler* handler, INetHttpMessage* message,
                                  const char* clientInfo) {
    int32_t length = 0;
    const HostBuffer<char> document = RenderDescription(clientInfo, &length);
    // Sent without the device lock: a client that stops reading must not hold up Stop,
    // searches or other requests.
    const char* info = clientInfo ? clientInfo : "N/A";
    if (!document) {
        AnswerNotFound(handler, message, info);
        return;
    }
    LogAbout(handler, UPNP_LOG_INFO, nullptr, 0, "%s %s %d [%s]", MethodName(message), message->GetUri(), length, info);
    const bool get = message->GetMethod() == NET_HTTP_GET;
    // A HEAD passes no body but the same length, so its headers can state the size a GET would
    // have.
    handler->SendResponse(200, get ? document.get() : nullptr, length, "text/xml", -1, -1, nullptr, 0, false,
                          false);
}

void CUpnpDevice::SendContent(IUpnpClientHandler* handler, INetHttpMessage* message,
                              const char* clientInfo) {
    const char* info = clientInfo ? clientInfo : "N/A";
    // Taken under the lock: an Init while Stop waits for the connections replaces the
    // provider and the services.
    IUpnpHostProvider* provider = nullptr;
    {
        OsLockGuard guard(m_deviceLock);
        provider = m_provider;
        if (provider) provider->AddRef();
    }
    // Called without the device lock, so a slow provider does not hold up Stop or searches; the
    // reference taken above keeps the provider alive meanwhile.
    INetStream* stream = provider ? provider->GetContentStream(message->GetPath(), clientInfo) : nullptr;
    if (provider) provider->Release();
    if (!stream) {
        AnswerNotFound(handler, message, info);
        return;
    }
    // The text is borrowed from the stream, which is therefore released only at the very end.
    const char* mime = stream->GetMimeType(0);
    HostBuffer<char> headers = AdoptHostBuffer<char>(nullptr, Memory());
    // Plain text and content without a type go out without DLNA headers.
    if (mime && !IsPlainTextType(mime)) {
        OsLockGuard guard(m_deviceLock);  // the services whose records are searched stay
        headers = MakeDlnaContentHeaders(Memory(), FindDlnaAdditionalInfo(this, mime, "http-get"));
    }

    const ByteRange range = ClampByteRange(message->GetRangeStart(), message->GetRangeEnd(), stream->GetSize());
    const bool head = message->GetMethod() == NET_HTTP_HEAD;
    // A stream that is not open counts as -1 and takes the same path as a failed send: the result
    // is logged and a 404 follows.
    const int64_t result =
        stream->IsOpen() ? handler->SendStream(stream, false, range.first, range.last, head, mime, headers.get())
                         : -1;
    if (result < 0) {
        LogAbout(handler, UPNP_LOG_INFO, nullptr, 0, "%s %s ERROR(%" PRId64 ") [%s]", MethodName(message),
                 message->GetUri(), result, info);
        SendStatusOnly(handler, 404);
    } else {
        LogAbout(handler, UPNP_LOG_INFO, nullptr, 0, "%s %s %" PRId64 " [%s]", MethodName(message), message->GetUri(),
                 result, info);
    }
    stream->Release();
}
