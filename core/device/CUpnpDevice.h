#pragma once
// The root-device core: HTTP listeners on the device's port, one multicast send socket
// per usable interface, the device thread (accepts connections, keeps those that come at
// the cap without a word yet in its lobby, repeats ssdp:alive), the live connections,
// the services, and the host's provider, observer and logger. The MediaServer and
// MediaRenderer derive from it and stamp their identity in Init.
//
// Locks: the device lock (configuration, services, route table, search answers,
// description rendering) before the clients lock (the connection list); Stop holds the
// device lock while it stops each service, so a service's lifecycle, service and queue
// locks come after it. The announce lock comes after all of them: every NOTIFY set is
// sent under it (a service announces itself with its own locks held), and Init replaces
// the sockets those sends use only under it. The device thread takes neither the device
// lock nor a service's, so Stop can join it; the log sink's lock is a leaf. Requests run on their connection's
// thread: the route is chosen under the device lock, the handler runs without it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "INetHttpMessage.h"
#include "INetSocket.h"
#include "IUpnpDevice.h"
#include "core/net/CAddressDiscoverer.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/HostBuffer.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/description/CUpnpDeviceDescriptor.h"
#include "core/device/CUpnpDeviceServiceFace.h"
#include "core/platform/CWorkerThread.h"
#include "core/http/CConnectionLobby.h"
#include "core/http/IUpnpClientOwner.h"
#include "core/platform/OsPrimitives.h"
#include "core/device/CUpnpRouteTable.h"
#include "core/http/CUpnpLogSink.h"
#include "core/ssdp/SsdpSearchAnswers.h"

class CTemplateVariables;

class CUpnpDevice : public CUpnpDeviceDescriptor,
                    public CUpnpDeviceServiceFace,
                    public IUpnpClientOwner,
                    public CAddressDiscoverer,
                    public CNetRefCounted {
public:
    static constexpr uint32_t kDefaultIdleTimeout = 5;       // seconds
    static constexpr uint32_t kDefaultMaxClients = 256;
    static constexpr int64_t kAliveIntervalMs = 900000;
    static constexpr uint32_t kAcceptWaitMs = 100;
    static constexpr int32_t kMaxAge = 1800;

    explicit CUpnpDevice(UpnpGetApiFunc getApi);
    ~CUpnpDevice() override;

    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }

    // IUpnpFlowConsumer (GetConsumerType is the derived device's)
    void OnSearchRequest(const char* host, uint16_t port, const char* searchTarget,
                         const Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest* request) override;
    void OnDeviceNotification(int32_t, Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor*) override {}

    // IUpnpDevice
    int32_t Init(uint16_t port, const char* bindAddress, int32_t ttl, const char* descriptionPath,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider) override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t AddService(Quorvan::Nevrasca::UpnpStack::IUpnpService* service) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* GetDescriptor() override { return this; }
    int32_t AnnounceService(Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* service) override;
    int32_t WithdrawService(Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* service) override;
    int32_t SetObserver(Quorvan::Nevrasca::UpnpStack::IUpnpDeviceObserver* observer) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceObserver* GetObserver() override { return m_observer; }
    uint32_t GetClientCount() override;
    Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* GetClient(uint32_t index) override;
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override;
    int32_t SetOption(uint32_t id, const void* value, uint32_t size) override;

    // IUpnpClientOwner
    void OnClientConnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) override;
    void OnClientDisconnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) override;
    void OnDataRequest(const char16_t* sourceName,
                       Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) override;
    bool RunRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*, CSocketThreadHelper*) override {
        return true;  // the peer speaks first
    }
    bool OnHttpMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, const char* data,
                       uint32_t length) override;
    const char* GetServerString() override { return GetManufacturer(nullptr); }
    uint32_t GetIdleTimeout() override { return m_idleTimeout; }

    // The NOTIFY set: without onlyService the root device, its UDN, its type and every
    // service whose state matches (running for alive, stopped for byebye); with it that
    // service alone. 0; -6 while stopped; -1 without services or when nothing went out.
    int32_t SendNotify(Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* onlyService,
                       bool byebye);

    // The local port of a listener (0 when there is none), so that a device opened on
    // port 0 can tell where it listens.
    uint16_t GetListenerPort(bool ipv6);

protected:
    // The identity a derived device stamps in Init: device type, UDN (without "uuid:"),
    // SERVER text and device kind. False when out of memory.
    bool SetIdentity(const char* deviceType, const char* udn, const char* server, int32_t kind);
    const char* GetDeviceType() { return GetFriendlyName(); }

    Quorvan::Nevrasca::UpnpStack::IUpnpService* GetDeviceService(uint32_t index) override;
    uint32_t GetDeviceServiceCount() override;

private:
    using ServiceList = std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpService*,
                                    CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::IUpnpService*>>;
    using ClientList = std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*,
                                   CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*>>;
    using SocketList = std::vector<Quorvan::Nevrasca::INetSocket*,
                                   CQVStdAllocator<Quorvan::Nevrasca::INetSocket*>>;

    // Lifecycle
    bool OpenListener(Quorvan::Nevrasca::INetSocket** slot, const char* address, uint16_t port,
                      bool ipv6);
    bool ReopenListener(Quorvan::Nevrasca::INetSocket* listener);
    void OpenMulticastSockets(int32_t ttl);
    void DestroySockets();
    void ReleaseServices();
    void DeviceThread();
    void AcceptOne(Quorvan::Nevrasca::INetSocket* listener);
    // A connection gets its handler; at the cap one that has not spoken waits in the
    // lobby, and one that has takes the place of an idle or slow connection.
    void AdmitConnection(Quorvan::Nevrasca::INetSocket* connection, bool spoke);
    void TellObserver(int32_t code, void* data, uint32_t size);

    // SSDP
    Quorvan::Nevrasca::INetSocket* ListenerFor(bool ipv6);
    bool LocationFor(bool ipv6, const sockaddr* interfaceAddress, const sockaddr* peer,
                     char* out, uint32_t size);
    int32_t SendSearchResponse(char* buffer, const SsdpSearchAnswer& answer,
                               Quorvan::Nevrasca::INetSocket* socket, const char* location);
    // The identity and services searches are answered from, under the device lock.
    bool DescribeForSearch(SsdpDeviceIdentity* identity, SsdpServiceList* services);

    // HTTP
    // The route at index from or later for the request, with its service referenced (the
    // caller releases it), under the device lock; kNoRoute when none takes it.
    size_t MatchRoute(Quorvan::Nevrasca::INetHttpMessage* message, size_t from,
                      CUpnpRouteTable::Route* route);
    void RouteRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                      Quorvan::Nevrasca::INetHttpMessage* message, const char* data, uint32_t length,
                      const char* clientInfo);
    bool RebuildRoutes();
    void LogUnknownRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                           Quorvan::Nevrasca::INetHttpMessage* message, const char* data,
                           const char* clientInfo);
    void AnswerNotFound(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                        Quorvan::Nevrasca::INetHttpMessage* message, const char* info);
    void SendDescription(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                         Quorvan::Nevrasca::INetHttpMessage* message, const char* clientInfo);
    HostBuffer<char> RenderDescription(const char* clientInfo, int32_t* length);
    void SendContent(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                     Quorvan::Nevrasca::INetHttpMessage* message, const char* clientInfo);
    void SetDeviceVariables(CTemplateVariables& variables);

    // Logging: every line about a connection (handler not NULL) starts with its peer
    // address when it has one.
    void LogAbout(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, int32_t level,
                  const void* data, uint32_t dataLength, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    Quorvan::Nevrasca::INetSocket* m_listener4 = nullptr;
    Quorvan::Nevrasca::INetSocket* m_listener6 = nullptr;
    char* m_descriptionPath = nullptr;
    OsMutex m_deviceLock;
    OsMutex m_clientsLock;
    OsMutex m_announceLock;
    CUpnpLogSink m_log;  // its lock is a leaf: log lines come from every thread
    CWorkerThread m_worker;
    std::atomic<uint32_t> m_idleTimeout{kDefaultIdleTimeout};  // read by every connection
    uint32_t m_maxClients = kDefaultMaxClients;
    ClientList m_clients;
    ServiceList m_services;
    CUpnpRouteTable m_routes;  // follows m_services, under the device lock
    SocketList m_multicast;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceObserver* m_observer = nullptr;
    OsEvent m_noClients = nullptr;
    CSocketThreadHelper m_waitSet;
    CConnectionLobby m_lobby{m_waitSet};  // the device thread's alone
    Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* m_provider = nullptr;
};
