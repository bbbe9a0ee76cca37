#pragma once
// A concrete service for tests, a connection that only records what it is asked to
// send, and a receiver of NOTIFY requests on loopback.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IUpnpClientHandler.h"
#include "CHostEchoService.h"
#include "core/device/CUpnpService.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"

// The host program's echo service (Echo, Fail, Increment) with what tests need beside
// it: the SIDs its initial events went to, a chosen initial value (none when empty),
// and a clock the test moves.
class TestService : public CHostEchoService {
public:
    explicit TestService(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner) : CHostEchoService(nullptr, owner) {}
    ~TestService() override { Stop(); }
    static TestService* Create(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner) {
        return NewHostObject<TestService>(nullptr, owner);
    }
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;

    using CAddressDiscoverer::SetInterfaceList;
    using CUpnpService::FindSubscription;
    using CUpnpService::PurgeExpiredSubscriptions;
    using CUpnpService::SetActionHandler;

    void AdvanceClock(int64_t ms) { m_offset += ms; }
    // From now on the clock moves only through AdvanceClock: tests of exact boundaries
    // must not see real milliseconds pass in between.
    void FreezeClock() { m_frozenAt = GetTickCountMs(); }
    std::vector<std::string> InitialSids();

    std::string initialValue = "0";

protected:
    int64_t NowMs() override { return (m_frozenAt ? m_frozenAt.load() : GetTickCountMs()) + m_offset; }

private:
    std::atomic<int64_t> m_offset{0};
    std::atomic<int64_t> m_frozenAt{0};  // 0: the real clock
    std::mutex m_lock;
    std::vector<std::string> m_initialSids;
};

// The echo service on a root device started over loopback, for tests that speak SOAP
// and GENA to a real device and connection handler.
struct EchoDeviceOnLoopback {
    ~EchoDeviceOnLoopback() { Stop(); }
    // The device and the service made, initialised and started; false when a step fails.
    bool Start();
    void Stop();
    // An action's request (control URL, SOAPACTION, Content-Length), and one exchange of it.
    static std::string ActionRequest(const std::string& action, const std::string& arguments);
    std::string Post(const std::string& action, const std::string& arguments);

    FakeInterfaceList interfaces{{"127.0.0.1/8"}};
    FakeProvider provider;
    TestRootDevice* device = nullptr;
    TestService* service = nullptr;
    uint16_t port = 0;
};

// A connection between two made-up addresses; SendResponse records, nothing is sent.
class FakeConnection : public Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler {
public:
    FakeConnection(const std::string& peer, const std::string& local);
    const char* GetPeerAddress() override { return m_peerText.c_str(); }
    uint16_t GetPeerPort() override { return 40000; }
    const char* GetClientInfo(int32_t* kind) override;
    const char16_t* GetStreamSourceName() override { return nullptr; }
    int32_t Start() override { return 0; }
    void Stop() override {}
    const sockaddr* GetLocalSockAddr() override { return AsSockaddr(m_local); }
    const sockaddr* GetPeerSockAddr() override { return AsSockaddr(m_peer); }
    void SetCloseAfterResponse(bool) override {}
    int32_t SetUserData(uintptr_t) override { return 0; }
    int32_t GetUserData(uintptr_t* out) override;
    int32_t Recv(void*, uint32_t, uint32_t*) override { return -1; }
    int32_t SendResponse(int32_t status, const void* body, int64_t length, const char* contentType,
                         int64_t rangeStart, int64_t rangeEnd, const char* extraHeaders, int64_t lastModified,
                         bool keepOpen, bool timeMode) override;
    int64_t SendStream(Quorvan::Nevrasca::INetStream*, bool, int64_t, int64_t, bool, const char*,
                       const char*) override {
        return -1;
    }
    int64_t Send(const void*, int64_t) override { return 0; }
    int32_t SendSoapFault(Quorvan::Nevrasca::UpnpStack::IUpnpService*, int32_t) override { return -1; }
    char* ReadBody(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void FreeBody(char*) override {}
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

    int32_t status = 0;        // of the last response
    std::string headers;       // its extra header text
    int responses = 0;
    std::function<void()> whileAnswering;  // runs inside SendResponse, before it returns

private:
    sockaddr_in6 m_peer;
    sockaddr_in6 m_local;
    std::string m_peerText;
};

// The status and extra headers of one GENA request handed straight to the service.
struct GenaAnswer {
    int32_t status;
    std::string headers;
    std::string Sid() const;
};
GenaAnswer SendGena(CUpnpService& service, const std::string& request, const std::string& peer = "127.0.0.1",
                    const std::string& local = "127.0.0.1", const std::function<void()>& whileAnswering = nullptr);

// Accepts NOTIFY connections on 127.0.0.1 (or ::1), records each complete request,
// answers 200 after replyDelayMs, and counts how many connections are open at once.
class NotifyReceiver {
public:
    explicit NotifyReceiver(int replyDelayMs = 0, bool ipv6 = false);
    ~NotifyReceiver();
    uint16_t Port() const { return m_port; }
    std::string Callback(const std::string& path) const;
    // Waits until count requests have come (bounded); all that came.
    std::vector<std::string> WaitFor(size_t count, int timeoutMs = 10000);
    int MaxOpen() const { return m_maxOpen; }

private:
    void Run();

    int m_listener = -1;
    uint16_t m_port = 0;
    int m_replyDelayMs;
    bool m_ipv6;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_maxOpen{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Header value of a raw HTTP message, or "" (names compared exactly).
std::string HeaderOf(const std::string& message, const std::string& name);
// The body after the header block.
std::string BodyOf(const std::string& message);
