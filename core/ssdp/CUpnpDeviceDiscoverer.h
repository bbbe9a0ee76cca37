#pragma once
// The SSDP listener on port 1900: keeps the records of the devices on the network, tells
// listeners of them, and hands other parties' searches to local root devices after a
// random delay within MX.
//
// Threads: the receive thread reads datagrams and dispatches searches, nothing else, so
// a slow or silent description server cannot hold up search answers. Device news goes to
// the fetch worker through a bounded queue; the worker alone fetches descriptions and
// changes the records, and tells the listeners.
//
// Locks: the listener lock before the device lock, never the other way; listeners are
// called under the listener lock alone. The log sink's lock and the job lock are leaves.
#include <atomic>
#include <cstdint>
#include <vector>

#include "INetHttpMessage.h"
#include "INetInterfaceList.h"
#include "INetSocket.h"
#include "IUpnpDeviceDiscoverer.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/CQVStdAllocator.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/description/CUpnpDeviceDescriptorRecognizer.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"
#include "core/ssdp/SsdpDatagram.h"
#include "core/http/CUpnpLogSink.h"

struct sockaddr;

class CUpnpDeviceDiscoverer
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer> {
public:
    static constexpr uint32_t kDefaultPendingSearchLimit = 128;
    static constexpr uint32_t kLogTextSize = 4096;
    // The most device records kept: a new device beyond it takes the place of the one
    // heard from least recently.
    static constexpr uint32_t kDefaultDeviceLimit = 256;
    // The most device news waiting for the fetch worker; more is dropped (devices repeat
    // their announcements).
    static constexpr uint32_t kJobLimit = 64;
    // The most USNs one waiting alive gathers (a device announces each of its types).
    static constexpr uint32_t kJobUsnLimit = 32;

    explicit CUpnpDeviceDiscoverer(UpnpGetApiFunc getApi);
    ~CUpnpDeviceDiscoverer() override;

    int32_t Search(const char* searchTargetLine) override;
    int32_t Start(const char* bindAddress, uint32_t ttl) override;
    void Stop() override;
    int32_t AddListener(Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer* listener) override;
    int32_t RemoveListener(Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer* listener) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* GetDevice(uint32_t index, int32_t list) override;
    uint32_t GetDeviceCount(int32_t list) override;
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override;
    void LockDevices() override { OsMutexLock(&m_deviceLock); }
    void UnlockDevices() override { OsMutexUnlock(&m_deviceLock); }
    void SetPendingSearchLimit(uint32_t limit) override { m_pendingSearchLimit = limit; }
    // At least 1; for tests and hosts that watch big networks.
    void SetDeviceLimit(uint32_t limit) { m_deviceLimit = limit ? limit : 1; }

private:
    using DeviceList = std::vector<CUpnpDeviceDescriptorRecognizer*,
                                   CQVStdAllocator<CUpnpDeviceDescriptorRecognizer*>>;
    using ListenerList = std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer*,
                                     CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer*>>;
    using SearchList = std::vector<Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest,
                                   CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest>>;
    using SocketList = std::vector<Quorvan::Nevrasca::INetSocket*,
                                   CQVStdAllocator<Quorvan::Nevrasca::INetSocket*>>;
    using TextList = std::vector<char*, CQVStdAllocator<char*>>;

    // News of one device for the fetch worker: an alive, with every USN heard for its UDN
    // and LOCATION while it waited, or a byebye with its one USN. In host memory.
    struct DeviceJob : public CHostPlacement {
        explicit DeviceJob(const HostMemory& memory) : memory(memory), usns(CQVStdAllocator<char*>(memory)) {}
        ~DeviceJob();
        DeviceJob(const DeviceJob&) = delete;
        DeviceJob& operator=(const DeviceJob&) = delete;
        bool HasUsn(const char* usn) const;

        const HostMemory& memory;
        char* udn = nullptr;
        char* location = nullptr;  // NULL: the message named none
        char address[128] = {};
        uint16_t port = 0;
        uint32_t scopeId = 0;
        bool byebye = false;
        TextList usns;
    };
    using JobList = std::vector<DeviceJob*, CQVStdAllocator<DeviceJob*>>;

    // Sockets of one Start.
    int32_t OpenSockets(const char* bindAddress, uint32_t ttl);
    Quorvan::Nevrasca::INetSocket* OpenMulticastListener(bool ipv6, const char* bindAddress, int32_t ttl);
    Quorvan::Nevrasca::INetSocket* OpenSendSocket(bool ipv6, const char* localAddress, int32_t ttl);
    // Towards the family's group, TTL set, in the wait set.
    Quorvan::Nevrasca::INetSocket* OpenSsdpSocket(bool ipv6, const char* localAddress, uint16_t localPort,
                                                  bool localIsInterface, int32_t ttl);
    void CloseSockets();

    // The receive thread and what it does.
    void ReceiveThread();
    void SendSearch(const char* searchTargetLine);
    void SendRequestedSearches();
    void OnSsdpPacket(const char* data, uint32_t length, const sockaddr* sender, const sockaddr* local);
    void QueueSearchRequest(const Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest& request);
    void DispatchSearchRequests();
    void QueueDeviceNews(const SsdpDeviceNews& news, const char* address, uint16_t port, uint32_t scopeId);

    // The fetch worker and what it does.
    void FetchThread();
    void StopFetchThread();
    void RunJob(DeviceJob& job);
    void OnAlive(DeviceJob& job);
    void OnByeBye(const char* usn, const char* udn);
    void EvictLeastRecentlyHeard();

    // Device records. Only the fetch worker changes them, under the device lock.
    CUpnpDeviceDescriptorRecognizer* FindDevice(const char* udn);
    CUpnpDeviceDescriptorRecognizer* CreateDevice(const char* udn, const char* location,
                                                  const char* address, uint16_t port, uint32_t scopeId);
    bool RefreshDevice(CUpnpDeviceDescriptorRecognizer* record, const char* location, uint32_t scopeId);
    bool UpdateDeviceState(const char* usn, const char* udn, bool byebye);
    void NotifyListeners(CUpnpDeviceDescriptorRecognizer* record);
    void RemoveDevice(const char* udn);

    HostMemory m_memory;
    DeviceList m_devices;
    DeviceList m_mediaDevices;
    ListenerList m_listeners;
    SearchList m_pendingSearches;  // the receive thread's own
    TextList m_requestedSearches;  // host searches for the receive thread to send
    OsMutex m_controlLock;
    OsMutex m_listenerLock;
    OsMutex m_deviceLock;
    OsMutex m_requestLock;
    CWorkerThread m_receiver;
    CWorkerThread m_fetcher;
    OsEvent m_jobReady = nullptr;  // auto reset: a job was queued, or the worker is to stop
    std::atomic<bool> m_stopFetching{false};
    OsMutex m_jobLock;
    JobList m_jobs;                     // waiting, oldest first
    DeviceJob* m_runningJob = nullptr;  // the worker's, read by the receive thread under the job lock
    std::atomic<uint32_t> m_deviceLimit{kDefaultDeviceLimit};
    SocketList m_sendSockets;
    CUpnpLogSink m_log{kLogTextSize};  // held for the host; the discoverer writes no lines
    bool m_started = false;
    CSocketThreadHelper m_waitSet;
    Quorvan::Nevrasca::INetSocket* m_multicastSocket4 = nullptr;
    Quorvan::Nevrasca::INetSocket* m_multicastSocket6 = nullptr;
    Quorvan::Nevrasca::INetInterfaceList* m_interfaces = nullptr;
    std::atomic<bool> m_hasNonLoopbackInterface{false};
    std::atomic<uint32_t> m_pendingSearchLimit{kDefaultPendingSearchLimit};
    char* m_receiveBuffer = nullptr;
};
