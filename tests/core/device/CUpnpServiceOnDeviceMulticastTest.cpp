// A test service on a started root device over loopback: SOAP answers and faults and
// GENA subscriptions through the real connection handler. A started device sends
// ssdp:alive, which every SSDP receiver hears, so these share the port-1900 lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/OsPrimitives.h"
#include "support/WaitUntil.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// SOAP and GENA through a real root device and connection handler on loopback.
class ServiceOnDeviceTest : public ::testing::Test, protected EchoDeviceOnLoopback {
protected:
    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { Stop(); }
};

TEST_F(ServiceOnDeviceTest, ResponsesAndFaults) {
    RecordingLogger logger;
    service->SetLogger(&logger, nullptr);
    const std::string response = Post("Echo", "<Text>a &lt;b&gt; &amp; c</Text>");
    ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_EQ(HeaderOf(response, "CONTENT-TYPE") + HeaderOf(response, "Content-Type"), "text/xml; charset=\"utf-8\"");
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:EchoResponse xmlns:u=\"urn:schemas-quorvan-com:service:HostEcho:1\"><Result>a &lt;b&gt; &amp; c</Result>"
        "<Length>9</Length></u:EchoResponse></s:Body></s:Envelope>\n";
    EXPECT_EQ(BodyOf(response), expected);
    // The document carries texts of the request: its line ends are escaped in the log.
    const std::string loggedDocument = std::regex_replace(expected, std::regex("\n"), "\\n");
    bool logged = false;
    for (const std::string& line : logger.Lines())
        logged = logged || line == "5 RESPONSE EchoResponse:\n" + loggedDocument + "\n" ||
                 line == "5        127.0.0.1\tRESPONSE EchoResponse:\n" + loggedDocument + "\n";
    EXPECT_TRUE(logged);
    service->SetLogger(nullptr, nullptr);

    struct Fault {
        const char* arguments;
        const char* code;
        const char* text;
    } faults[] = {
        {"<Code>718</Code>", "718", "Unknown Error"},
        {"<Code>606</Code>", "606", "Action not authorized"},
        {"<Code>800</Code>", "800", "Echo &amp; Trouble &lt;800&gt;"},
        {"<Code>402</Code>", "402", "Invalid Args"},
    };
    for (const Fault& f : faults) {
        const std::string answer = Post("Fail", f.arguments);
        EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
        EXPECT_NE(answer.find(std::string("<errorCode>") + f.code + "</errorCode><errorDescription>" + f.text +
                              "</errorDescription>"),
                  std::string::npos)
            << answer;
    }
    EXPECT_NE(Post("Nope", "").find("<errorCode>401</errorCode><errorDescription>Invalid Action<"), std::string::npos);
}

TEST_F(ServiceOnDeviceTest, SubscriptionHeadersOnTheWire) {
    NotifyReceiver receiver;
    const std::string answer = HttpExchange(port, "SUBSCRIBE /test/event HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: " +
                                                      receiver.Callback("/evt") +
                                                      "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    const std::string sid = HeaderOf(answer, "SID");
    EXPECT_EQ(sid.size(), 41u);
    EXPECT_EQ(HeaderOf(answer, "TIMEOUT"), "Second-1800");
    const std::vector<std::string> initial = receiver.WaitFor(1);
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(HeaderOf(initial[0], "SID"), sid);
    EXPECT_EQ(HeaderOf(initial[0], "SEQ"), "0");

    const std::string refused = HttpExchange(
        port, "SUBSCRIBE /test/event HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: <http://192.168.9.9/x>\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 412 ", 0), 0u) << refused;
    const std::string gone =
        HttpExchange(port, "UNSUBSCRIBE /test/event HTTP/1.1\r\nHOST: 127.0.0.1\r\nSID: " + sid + "\r\n\r\n");
    EXPECT_EQ(gone.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << gone;
    EXPECT_EQ(service->GetSubscriptionCount(), 0u);
}

}  // namespace

namespace {

// The device's memory block by block, each with a number of its own: a block freed and
// made again at the same address is another block.
namespace TrackedMemory {
struct Block {
    uint32_t size;
    uint64_t id;
};
std::mutex g_lock;
std::map<uintptr_t, Block> g_live;
uint64_t g_next = 0;

void* Malloc(uint32_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    g_live[reinterpret_cast<uintptr_t>(block)] = Block{size, ++g_next};
    return block;
}
void Free(void* block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_live.erase(reinterpret_cast<uintptr_t>(block));
    }
    std::free(block);
}
UpnpApiProc Api(const char* name) {
    if (name && !std::strcmp(name, "malloc")) return reinterpret_cast<UpnpApiProc>(&Malloc);
    if (name && !std::strcmp(name, "free")) return reinterpret_cast<UpnpApiProc>(&Free);
    return nullptr;
}
// The number of the live block that holds address (0: none).
uint64_t BlockHolding(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_live.upper_bound(at);
    if (it == g_live.begin()) return 0;
    --it;
    return at < it->first + it->second.size ? it->second.id : 0;
}
bool IsLive(uint64_t id) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& entry : g_live)
        if (entry.second.id == id) return true;
    return false;
}
}  // namespace TrackedMemory

// Notes the memory block of every connection the device reports.
class ConnectionNotes : public IUpnpDeviceObserver {
public:
    void OnDeviceStateChanged(IUpnpDevice*, int32_t code, void* data, uint32_t) override {
        if (code != UPNP_DEVICE_CLIENT_CONNECTED) return;
        const uint64_t id = TrackedMemory::BlockHolding(data);
        std::lock_guard<std::mutex> guard(m_lock);
        m_blocks.push_back(id);
    }
    std::vector<uint64_t> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_blocks);
    }

private:
    std::mutex m_lock;
    std::vector<uint64_t> m_blocks;
};

// The host drives the device from one thread and its service from another, while clients
// keep connections in flight: Init, which replaces the device's sockets, never meets a
// service's announcement half-way, neither side's state is torn, and once Stop has
// returned every connection it waited for has been freed.
TEST(DeviceLifecycle, DeviceAndServiceDrivenFromTwoThreads) {
    FakeInterfaceList interfaces{{"127.0.0.1/8"}};
    FakeProvider provider;
    provider.deviceTemplate = "<root/>";
    provider.serviceTemplate = "<s/>";
    ConnectionNotes notes;
    TestRootDevice* device = NewHostObject<TestRootDevice>(&TrackedMemory::Api, &TrackedMemory::Api);
    ASSERT_NE(device, nullptr);
    device->SetInterfaceList(&interfaces);
    ASSERT_EQ(device->SetObserver(&notes), 0);
    ASSERT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);
    const uint16_t port = device->GetListenerPort(false);
    ASSERT_NE(port, 0);
    TestService* service = TestService::Create(device);
    ASSERT_EQ(service->Init("/test/control", "/test/event", "/test/scpd.xml", &provider), 0);
    service->SetInterfaceList(&interfaces);

    constexpr int kRounds = 300;
    std::atomic<bool> serviceDone{false};
    std::atomic<int> deviceRounds{0};
    std::atomic<int> answered{0};
    int stoppedWithConnections = 0;
    std::vector<uint64_t> leftBehind;  // connections still in memory when Stop returned
    std::thread host([&] {
        while (!serviceDone) {
            const bool open = device->GetClientCount() > 0;
            device->Stop();
            stoppedWithConnections += open;
            for (uint64_t id : notes.Take())
                if (id == 0 || TrackedMemory::IsLive(id)) leftBehind.push_back(id);
            EXPECT_EQ(device->Init(port, "127.0.0.1", 1, "/description.xml", &provider), 0);
            // Init dropped the service; every third round it is added again and really
            // announced (each announcement takes tens of milliseconds on the wire).
            if (deviceRounds % 3 == 0) {
                EXPECT_EQ(device->AddService(service), 0);
            }
            EXPECT_EQ(device->Start(), 0);
            WaitUntil([&] { return device->GetClientCount() > 0; }, 200);
            ++deviceRounds;
        }
    });
    // Some connections are answered, some are left open for Stop to end.
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; !serviceDone; ++i) {
                HttpClient client(port);
                if (!client.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n")) continue;
                if ((i + c) % 2 == 0) {
                    if (!client.ReadResponse(false, 2000).empty()) ++answered;
                } else {
                    client.WaitClosed(100);
                }
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(service->Start(), 0);  // announces itself through the device
        service->Stop();
    }
    serviceDone = true;
    host.join();
    for (std::thread& client : clients) client.join();
    EXPECT_GT(deviceRounds, 0);
    EXPECT_GT(answered, 0);
    EXPECT_GT(stoppedWithConnections, 0);
    EXPECT_TRUE(leftBehind.empty()) << leftBehind.size() << " connections outlived Stop";
    EXPECT_EQ(service->GetState(), UPNP_STATE_GONE);
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_ALIVE);
    device->Stop();
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_GONE);
    for (uint64_t id : notes.Take()) EXPECT_FALSE(TrackedMemory::IsLive(id));
    service->Release();
    device->Release();
    std::lock_guard<std::mutex> guard(TrackedMemory::g_lock);
    EXPECT_TRUE(TrackedMemory::g_live.empty());
}

}  // namespace
