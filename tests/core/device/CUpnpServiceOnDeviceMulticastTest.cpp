// A test service on a started root device over loopback: SOAP answers and faults and
// GENA subscriptions through the real connection handler. A started device sends
// ssdp:alive, which every SSDP receiver hears, so these share the port-1900 lock.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "core/platform/OsPrimitives.h"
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

// The host drives the device from one thread and its service from another: Init, which
// replaces the device's sockets, never meets a service's announcement half-way, and
// neither side's state is torn.
TEST(DeviceLifecycle, DeviceAndServiceDrivenFromTwoThreads) {
    FakeInterfaceList interfaces{{"127.0.0.1/8"}};
    FakeProvider provider;
    uint16_t port = 0;
    TestRootDevice* device = TestRootDevice::CreateOnLoopback(provider, interfaces, &port);
    ASSERT_NE(device, nullptr);
    TestService* service = TestService::Create(device);
    ASSERT_EQ(service->Init("/test/control", "/test/event", "/test/scpd.xml", &provider), 0);
    service->SetInterfaceList(&interfaces);

    constexpr int kRounds = 200;
    std::atomic<bool> serviceDone{false};
    std::atomic<int> deviceRounds{0};
    std::thread host([&] {
        while (!serviceDone) {
            device->Stop();
            EXPECT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);
            // Init dropped the service; every third round it is added again and really
            // announced (each announcement takes tens of milliseconds on the wire).
            if (deviceRounds % 3 == 0) {
                EXPECT_EQ(device->AddService(service), 0);
            }
            EXPECT_EQ(device->Start(), 0);
            ++deviceRounds;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(service->Start(), 0);  // announces itself through the device
        service->Stop();
    }
    serviceDone = true;
    host.join();
    EXPECT_GT(deviceRounds, 0);
    EXPECT_EQ(service->GetState(), UPNP_STATE_GONE);
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_ALIVE);
    device->Stop();
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_GONE);
    service->Release();
    device->Release();
}

}  // namespace
