// The root device over loopback: lifecycle, connections, and HTTP dispatch with a fake
// provider and fake services. The interface list is made up (loopback only), so nothing
// leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/device/CUpnpDevice.h"
#include "core/http/CUpnpClientHandler.h"
#include "core/http/DlnaAdditionalInfo.h"
#include "core/platform/OsPrimitives.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/WaitUntil.h"
#include "services/framework/CUpnpActionService.h"
#include "core/base/CNetRefCounted.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The version follows the closing root tag, so a rendered body shows that marker's value at its
// very end.
const char kDeviceTemplate[] =
    "<?xml version=\"1.0\"?><root><device><deviceType>${DEVICE_TYPE}</deviceType>"
    "<friendlyName>${DEVICE_FRIENDLY_NAME}</friendlyName><UDN>uuid:${DEVICE_UUID}</UDN>"
    "<serviceList>${SERVICES}</serviceList></device></root>${DEVICE_VERSION}";
// Rendered once for each service; the results together take the place of SERVICES in the device
// template.
const char kServiceTemplate[] =
    "<service><serviceType>${SERVICE_TYPE}</serviceType><serviceId>${SERVICE_ID}</serviceId>"
    "<SCPDURL>${SERVICE_DESCRIPTION_URI}</SCPDURL><controlURL>${SERVICE_CONTROL_URI}</controlURL>"
    "<eventSubURL>${SERVICE_EVENT_URI}</eventSubURL></service>";

// Returns what follows the first blank line, or an empty string when the header never ended.
std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Base for the tests that use a device over loopback. SetUp only creates it; a test calls
// InitAndStart, adds its services and then calls Start, because Init drops services added earlier.
// TearDown releases the device and then checks the provider's count, so a reference that was not
// returned fails the test.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider.deviceTemplate = kDeviceTemplate;
        provider.serviceTemplate = kServiceTemplate;
        device = TestRootDevice::Create();
        ASSERT_NE(device, nullptr);
        device->SetInterfaceList(&interfaces);
    }
    void TearDown() override {
        if (device) device->Release();
        EXPECT_EQ(provider.refs, 1);  // the device's reference went with it
    }
    // Configures the device and notes its listener port; the device is not started here, so
    // callers still have to call Start. A failing ASSERT leaves only this helper, not the test
    // that called it.
    void InitAndStart() {
        ASSERT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);
        port = device->GetListenerPort(false);
        ASSERT_NE(port, 0);
    }

    FakeInterfaceList interfaces{{"127.0.0.1/8"}};
    FakeProvider provider;
    TestRootDevice* device = nullptr;
    uint16_t port = 0;
};

TEST_F(DeviceTest, ConfigurationResults) {
    EXPECT_EQ(device->Init(0, "127.0.0.1", 4, "/d.xml", nullptr), -7);
    EXPECT_EQ(device->Init(0, "127.0.0.1", 4, nullptr, &provider), -7);
    EXPECT_EQ(device->Init(0, "::1", 4, "/d.xml", &provider), -2);  // no IPv6 interface listed
    EXPECT_EQ(device->Start(), -1);  // no usable listener: still stopped
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_GONE);

    uint32_t seconds = 7;
    // An option number the device does not take gives -3, while a known one with a wrong size or a
    // null value gives -7.
    EXPECT_EQ(device->SetOption(1, &seconds, 4), -3);
    EXPECT_EQ(device->SetOption(UPNP_DEVICE_OPTION_IDLE_TIMEOUT, &seconds, 2), -7);
    EXPECT_EQ(device->SetOption(UPNP_DEVICE_OPTION_IDLE_TIMEOUT, nullptr, 4), -7);
    EXPECT_EQ(device->SetOption(UPNP_DEVICE_OPTION_IDLE_TIMEOUT, &seconds, 4), 0);
    EXPECT_EQ(device->GetIdleTimeout(), 7u);

    IUpnpDeviceDescriptor* descriptor = device->GetDescriptor();
    EXPECT_STREQ(descriptor->GetFriendlyName(), TestRootDevice::kType);
    EXPECT_STREQ(descriptor->GetManufacturer(nullptr), TestRootDevice::kServer);
    EXPECT_EQ(descriptor->GetServiceCount(), 0u);  // a local device's services are its own
    EXPECT_EQ(device->GetConsumerType(), UPNP_CONSUMER_ROOT_DEVICE);
}

TEST_F(DeviceTest, ServicesObserverAndStateFollowTheLifecycle) {
    FakeService first("urn:schemas-upnp-org:service:ContentDirectory:1", "urn:upnp-org:serviceId:CD", "/cd");
    FakeService second("urn:schemas-upnp-org:service:AVTransport:1", "urn:upnp-org:serviceId:AVT", "/avt");
    RecordingObserver observer;
    ASSERT_EQ(device->AddService(&first), 0);
    InitAndStart();
    EXPECT_EQ(device->GetServiceCount(), 0u);  // Init dropped the service added before it
    // Back to the test's own reference: dropping a service also releases it.
    EXPECT_EQ(first.refs, 1);

    EXPECT_EQ(device->AddService(&first), 0);
    EXPECT_EQ(device->AddService(&second), 0);
    EXPECT_EQ(device->AddService(nullptr), 0);
    EXPECT_EQ(device->GetServiceCount(), 2u);
    EXPECT_EQ(device->GetService(1), &second);
    EXPECT_EQ(device->GetService(2), nullptr);
    EXPECT_EQ(device->SetObserver(&observer), 0);
    EXPECT_EQ(device->WithdrawService(&first), -6);  // nothing is sent while stopped

    ASSERT_EQ(device->Start(), 0);
    // Starting again succeeds without a second start: the observer's codes further down hold a
    // single 0.
    EXPECT_EQ(device->Start(), 0);
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_ALIVE);
    EXPECT_TRUE(device->GetDescriptor()->IsAlive());
    // While the device runs, its services and its observer are fixed; both calls are refused with
    // -6.
    EXPECT_EQ(device->AddService(&second), -6);
    EXPECT_EQ(device->SetObserver(nullptr), -6);
    {
        HttpClient client(port);
        ASSERT_TRUE(client.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_FALSE(client.ReadResponse().empty());
    }
    // The client has closed; its connection ends on its own thread, before Stop.
    ASSERT_TRUE(WaitUntil([&] { return device->GetClientCount() == 0; }));
    EXPECT_EQ(device->Stop(), 0);
    EXPECT_EQ(device->Stop(), 0);
    // One stop each although Stop was called twice: the second call finds the device stopped and
    // leaves the services alone.
    EXPECT_EQ(first.stops, 1);
    EXPECT_EQ(second.stops, 1);
    EXPECT_EQ(device->GetDescriptor()->GetState(), UPNP_STATE_GONE);
    // Started, a connection's first request and its end, stopped: in that order.
    EXPECT_EQ(observer.Codes(), (std::vector<int32_t>{0, 2, 3, 1}));

    device->Release();
    // Keeps TearDown from releasing the device a second time.
    device = nullptr;
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 1);
}

TEST_F(DeviceTest, StartAfterStopAcceptsAgain) {
    InitAndStart();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(device->Start(), 0) << round;
        const uint16_t now = device->GetListenerPort(false);
        EXPECT_EQ(now, port);  // reopened where it was
        const std::string response = HttpExchange(now, "GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << round << response;
        ASSERT_EQ(device->Stop(), 0);
    }
    HttpClient refused(port);
    // After Stop a connection attempt may fail outright, or connect and then be closed; a
    // connection still open after a second is the failure.
    EXPECT_FALSE(refused.Connected() && !refused.WaitClosed(1000));
}

TEST_F(DeviceTest, StopWaitsForOpenConnections) {
    RecordingObserver observer;
    device->SetObserver(&observer);
    InitAndStart();
    ASSERT_EQ(device->Start(), 0);
    HttpClient client(port);
    ASSERT_TRUE(client.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_FALSE(client.ReadResponse().empty());
    ASSERT_TRUE(WaitUntil([&] { return device->GetClientCount() == 1; }));
    IUpnpClientHandler* handler = device->GetClient(0);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(device->GetClient(1), nullptr);
    // GetClient returned a reference of its own, which the caller has to give back.
    handler->Release();

    EXPECT_EQ(device->Stop(), 0);
    // Stop returned only once the connection had ended and been reported.
    EXPECT_EQ(device->GetClientCount(), 0u);
    const std::vector<int32_t> codes = observer.Codes();
    ASSERT_FALSE(codes.empty());
    // The end of the connection (3) comes last here, because it was still open when Stop was
    // called. In ServicesObserverAndStateFollowTheLifecycle the client had gone before, so the
    // code for stopping came last.
    EXPECT_EQ(codes.back(), 3);
    EXPECT_TRUE(client.WaitClosed());
}

// At the cap a newcomer takes the place of the connection idle longest, else of the one
// whose header arrives slowest; a connection being answered is never cut, and with only
// those the newcomer is closed at once.
TEST_F(DeviceTest, AtTheCapTheIdlestOrSlowestConnectionMakesRoom) {
    const std::string busy = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";  // an answer the peer never reads
    // The body has 32 << 20, or 33554432, bytes, more than the sockets are expected to buffer, so
    // the connection stays in its busy phase while the peer does not read.
    provider.AddContent("/big", std::string(32 << 20, 'b'), "text/plain");
    // A row's connections are opened in list order, and ended is an index into sent. An empty text
    // sends nothing, which leaves that connection idle. In the slowest header row 35 bytes came
    // from the first and 1 from the second, so the second goes although it is younger; in the idle
    // before incomplete row the younger connection goes as well, because it is the idle one.
    struct Case {
        const char* name;
        std::vector<std::string> sent;  // by each connection already there, in order
        int ended;                      // the one that makes room; -1: the newcomer is closed
    } cases[] = {
        {"one idle", {""}, 0},
        {"the one idle longest", {"", ""}, 0},
        {"idle before incomplete", {"GET / HT", ""}, 1},
        {"the slowest header", {"GET /description.xml HTTP/1.1\r\nHost", "G"}, 1},
        {"busy only", {busy}, -1},
        {"busy beside idle", {busy, ""}, 1},
    };
    InitAndStart();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cap equals the number of connections in the row, so they all fit and the newcomer is
        // the first one too many.
        const uint32_t cap = static_cast<uint32_t>(k.sent.size());
        ASSERT_EQ(device->SetOption(UPNP_DEVICE_OPTION_MAX_CONNECTIONS, &cap, 4), 0);
        ASSERT_EQ(device->Start(), 0);
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (const std::string& text : k.sent) {
            clients.push_back(std::make_unique<HttpClient>(port));
            ASSERT_TRUE(text.empty() || clients.back()->Send(text));
            const uint32_t index = static_cast<uint32_t>(clients.size() - 1);
            // The device has taken in what was sent before the next one comes.
            ASSERT_TRUE(WaitUntil([&] {
                // Null until the device has accepted this connection. A handler that is returned
                // comes with a reference, which has to go back on each poll.
                IUpnpClientHandler* handler = device->GetClient(index);
                if (!handler) return false;
                const auto standing = static_cast<CUpnpClientHandler*>(handler)->GetStanding();
                handler->Release();
                // What to wait for depends on what was sent: nothing means the idle phase, the
                // unread request means busy, and an incomplete header means that all its bytes
                // have been counted.
                return text.empty() ? standing.phase == CUpnpClientHandler::kIdle
                                    : text == busy ? standing.phase == CUpnpClientHandler::kBusy
                                                   : standing.bytes == text.size();
            }));
            OsSleep(20);  // apart in time, so that ages and rates differ
        }
        HttpClient newcomer(port);
        ASSERT_TRUE(newcomer.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
        if (k.ended < 0) {
            EXPECT_TRUE(newcomer.WaitClosed(2000));
        } else {
            EXPECT_TRUE(clients[static_cast<size_t>(k.ended)]->WaitClosed(2000));
            EXPECT_EQ(newcomer.ReadResponse().compare(0, 15, "HTTP/1.1 200 OK"), 0);
        }
        // The other connections must have kept their places: no close within 100 ms is taken as
        // still open.
        for (size_t i = 0; i < clients.size(); ++i) {
            if (static_cast<int>(i) != k.ended) {
                EXPECT_FALSE(clients[i]->WaitClosed(100)) << i;
            }
        }
        // Stop has to succeed with connections still open, even one in the middle of the large
        // answer.
        EXPECT_EQ(device->Stop(), 0);
    }
}

// At the cap, connections that have not spoken wait without a handler: the oldest of
// them goes when the lobby is full, one that speaks takes an idle one's place, and one
// that stays silent goes at the idle time.
TEST_F(DeviceTest, SilentNewcomersAtTheCapWaitWithoutAHandler) {
    InitAndStart();
    // One handler place, and an idle time of two seconds, short enough for the test to wait for
    // it.
    const uint32_t cap = 1, idleSeconds = 2;
    ASSERT_EQ(device->SetOption(UPNP_DEVICE_OPTION_MAX_CONNECTIONS, &cap, 4), 0);
    ASSERT_EQ(device->SetOption(UPNP_DEVICE_OPTION_IDLE_TIMEOUT, &idleSeconds, 4), 0);
    ASSERT_EQ(device->Start(), 0);
    HttpClient idle(port);
    // The single place has to be taken before the silent ones arrive, or one of them could get it.
    ASSERT_TRUE(WaitUntil([&] { return device->GetClientCount() == 1; }));
    std::vector<std::unique_ptr<HttpClient>> silent;
    // The loop runs up to and including kCapacity, so it opens one connection more than the lobby
    // holds.
    for (size_t i = 0; i <= CConnectionLobby::kCapacity; ++i) silent.push_back(std::make_unique<HttpClient>(port));
    EXPECT_TRUE(silent.front()->WaitClosed(2000));  // the lobby's oldest made room
    // Connections in the lobby are not counted as clients, so the count stays at the cap.
    EXPECT_EQ(device->GetClientCount(), 1u);
    EXPECT_FALSE(idle.WaitClosed(100));
    // The last one now sends a request, which takes it out of the lobby: it is answered, and the
    // idle connection closes in its favour.
    ASSERT_TRUE(silent.back()->Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(silent.back()->ReadResponse().compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_TRUE(idle.WaitClosed(2000));
    EXPECT_FALSE(silent[1]->WaitClosed(100));  // still waiting its turn
    EXPECT_TRUE(silent[1]->WaitClosed(5000));   // until the idle time is over
    EXPECT_EQ(device->Stop(), 0);
}

TEST_F(DeviceTest, LoggerLinesCarryThePeer) {
    RecordingLogger logger;
    device->SetLogger(&logger, nullptr);
    // One reference is the test's own, the other the device's.
    EXPECT_EQ(logger.refs, 2);
    InitAndStart();
    ASSERT_EQ(device->Start(), 0);
    // A peer's terminal escape reaches the log as text.
    HttpExchange(port, "GET /nothing HTTP/1.1\r\nHost: x\r\nUser-Agent: Tester\x1b[2J/1\r\n\r\n");
    // Stopping before the lines are read puts those of the ended connection and of the stop itself
    // into the list.
    device->Stop();
    const std::vector<std::string> lines = logger.Lines();
    // Compares complete lines, so the leading number, the tabs and a final line break count too.
    auto has = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line == text) return true;
        return false;
    };
    const std::string type = TestRootDevice::kType;
    EXPECT_TRUE(has("4 " + type + ": Device started\n"));
    EXPECT_TRUE(has("6        127.0.0.1\tCONNECTED\n"));
    EXPECT_TRUE(has("5        127.0.0.1\tREQUEST /nothing [" + type + "]"));
    // The escape byte 0x1B comes out as the four characters \x1B, so a terminal shows it rather
    // than acting on it.
    EXPECT_TRUE(has("4        127.0.0.1\tGET /nothing ERROR [Tester\\x1B[2J/1]"));
    EXPECT_TRUE(has("4 " + type + ": Device stopped\n"));
    // The logger is a local object, so the device must let go of it before the test returns.
    device->SetLogger(nullptr, nullptr);
    EXPECT_EQ(logger.refs, 1);
}

// ----------------------------------------------------------------------------------------
// HTTP dispatch

class DispatchTest : public DeviceTest {
protected:
    // Both services are added between Init and Start, since Init would drop them and a running
    // device refuses them. The directory comes first, and GET requests are offered in that order.
    void SetUp() override {
        DeviceTest::SetUp();
        InitAndStart();
        ASSERT_EQ(device->AddService(&directory), 0);
        ASSERT_EQ(device->AddService(&manager), 0);
        ASSERT_EQ(device->Start(), 0);
    }
    void TearDown() override {
        // Stop waits for open connections, so no request is still being served when the base
        // releases the device and the two service members are destroyed.
        if (device) device->Stop();
        DeviceTest::TearDown();
    }
    // Writes the request head itself: extra holds complete header lines, each with its line end,
    // and the empty line follows. For HEAD the exchange is told not to expect a body, as the
    // Content-Length describes one that is not sent.
    std::string Get(const std::string& path, const std::string& extra = "", const char* method = "GET") {
        return HttpExchange(port, std::string(method) + " " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n",
                            std::strcmp(method, "HEAD") == 0);
    }

    FakeService directory{"urn:schemas-upnp-org:service:ContentDirectory:1", "urn:upnp-org:serviceId:CD", "/cd"};
    // Two records for different protocols. Only the http-get one carries the MP3 text that the
    // content test expects, and it lists video/mpeg without further information.
    FakeConnectionManager manager{{"http-get|audio/mpeg=DLNA.ORG_PN=MP3;,video/mpeg", "rtsp|audio/mpeg=NO;"}};
};

TEST_F(DispatchTest, DescriptionIsRenderedFromTheTemplates) {
    // Sent in other letters than the path given to Init: the description path is compared without
    // regard to case.
    const std::string response = Get("/DESCRIPTION.xml");
    ASSERT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << response;
    EXPECT_NE(response.find("Content-Type: text/xml\r\n"), std::string::npos) << response;
    const std::string expected =
        std::string("<?xml version=\"1.0\"?><root><device><deviceType>") + TestRootDevice::kType +
        "</deviceType><friendlyName>MediaServer</friendlyName><UDN>uuid:" + TestRootDevice::kUdn +
        "</UDN><serviceList>"
        "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:CD</serviceId><SCPDURL>/cd/scpd.xml</SCPDURL>"
        "<controlURL>/cd/control</controlURL><eventSubURL>/cd/event</eventSubURL></service>"
        "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/cm/scpd.xml</SCPDURL>"
        "<controlURL>/cm/control</controlURL><eventSubURL>/cm/event</eventSubURL></service>"
        "</serviceList></device></root>9.8.11.2814";
    EXPECT_EQ(Body(response), expected);

    // HEAD must announce the size that GET delivered while sending no body.
    const std::string head = Get("/description.xml", "", "HEAD");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos)
        << head;
    EXPECT_EQ(Body(head), "");
}

TEST_F(DispatchTest, DescriptionWithoutTemplatesIsNotFound) {
    provider.deviceTemplate.clear();
    const std::string response = Get("/description.xml");
    EXPECT_EQ(response.compare(0, 12, "HTTP/1.1 404"), 0) << response;
    // The device template is put back first, so that only the missing service template can cause
    // the second 404.
    provider.deviceTemplate = kDeviceTemplate;
    provider.serviceTemplate.clear();
    EXPECT_EQ(Get("/description.xml").compare(0, 12, "HTTP/1.1 404"), 0);
}

TEST_F(DispatchTest, RequestsReachTheirService) {
    const struct {
        const char* request;
        const char* status;
    } cases[] = {
        // A control URL in other letters; the fake service fails it: SOAP fault 501.
        {"POST /CD/control HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 500"},
        {"SUBSCRIBE /cm/event HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500"},
        {"POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 501"},
        {"PUT /cd/control HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 501"},
        {"GET nothing\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        const std::string response = HttpExchange(port, c.request);
        EXPECT_EQ(response.compare(0, 12, c.status), 0) << c.request << response;
    }
    const std::string fault = HttpExchange(port, cases[0].request);
    EXPECT_NE(fault.find("<errorCode>501</errorCode>"), std::string::npos) << fault;
    // The two are the first row and its repeat above; the other term is multiplied by zero and
    // adds nothing. The PUT on the control URL is answered with 501 without reaching the service.
    EXPECT_EQ(directory.Requests().size(), 2u + 0u * manager.Requests().size());
    // The SUBSCRIBE row is the one request that came here.
    EXPECT_EQ(manager.Requests().size(), 1u);

    // A GET is offered to the services in order; the first that answers has it.
    manager.answer = "from the manager";
    EXPECT_EQ(Body(Get("/cm/anything")), "from the manager");
    directory.answer = "from the directory";
    EXPECT_EQ(Body(Get("/cm/anything")), "from the directory");
}

TEST_F(DispatchTest, ContentStreamsCarryDlnaHeadersAndClampedRanges) {
    // Three types for three outcomes: audio/mpeg has information in the manager's record,
    // video/mpeg is listed without any, and text/xml gets no DLNA headers at all.
    provider.AddContent("/song.mp3", "0123456789", "audio/mpeg");
    provider.AddContent("/page.xml", "<x/>", "text/xml");
    provider.AddContent("/clip.mpg", "abcdef", "video/mpeg");

    const std::string song = Get("/song.mp3");
    EXPECT_EQ(song.compare(0, 15, "HTTP/1.1 200 OK"), 0) << song;
    EXPECT_NE(song.find("contentFeatures.dlna.org: DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
                        "DLNA.ORG_FLAGS=01500000000000000000000000000000\r\n"),
              std::string::npos)
        << song;
    EXPECT_NE(song.find("transferMode.dlna.org: Interactive\r\n"), std::string::npos);
    EXPECT_EQ(Body(song), "0123456789");

    const std::string clip = Get("/clip.mpg");  // a format without information
    EXPECT_NE(clip.find("contentFeatures.dlna.org: DLNA.ORG_OP=01;"), std::string::npos) << clip;

    const std::string page = Get("/page.xml");
    EXPECT_EQ(page.find("dlna.org"), std::string::npos) << page;
    EXPECT_EQ(Body(page), "<x/>");

    // The song has 10 bytes, at positions 0 to 9. A start of 20 is pulled back to 9, which gives
    // the single byte 9; an end of 100 becomes 9 too, so 5-100 gives 56789. A range that covers
    // the whole content is answered with 200, not 206.
    const struct {
        const char* range;
        const char* status;
        const char* body;
    } ranges[] = {
        {"bytes=2-4", "HTTP/1.1 206", "234"},
        {"bytes=20-", "HTTP/1.1 206", "9"},     // beyond the end: the last byte
        {"bytes=5-100", "HTTP/1.1 206", "56789"},
        {"bytes=0-", "HTTP/1.1 200", "0123456789"},
    };
    for (const auto& r : ranges) {
        const std::string response = Get("/song.mp3", std::string("Range: ") + r.range + "\r\n");
        EXPECT_EQ(response.compare(0, 12, r.status), 0) << r.range << response;
        EXPECT_EQ(Body(response), r.body) << r.range;
    }
    EXPECT_EQ(Get("/missing.mp3").compare(0, 12, "HTTP/1.1 404"), 0);
}

TEST_F(DispatchTest, ConnectionCloseIsHonoured) {
    HttpClient client(port);
    ASSERT_TRUE(client.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string response = client.ReadResponse();
    EXPECT_NE(response.find("Connection: Close\r\n"), std::string::npos) << response;
    // The header alone is not enough: the device has to close the socket after the response.
    EXPECT_TRUE(client.WaitClosed());

    HttpClient kept(port);  // HTTP/1.1 without it: the connection serves a second request
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(kept.Send("GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(kept.ReadResponse().compare(0, 15, "HTTP/1.1 200 OK"), 0) << i;
    }
}

// ----------------------------------------------------------------------------------------
// The route table: which handler each method and path reach

// A SOAP service of the stack's own framework: answers every action with "ok" and
// counts what reached it by which entry.
class CountingActionService : public CUpnpActionService, public CNetRefCounted {
public:
    explicit CountingActionService(IUpnpDevice* owner) : CUpnpActionService(nullptr, owner) {}
    ~CountingActionService() override { Stop(); }
    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
    // The entry for raw request data. It counts the call and passes it on to the framework; the
    // route table test expects the device not to come this way.
    int32_t HandleRequest(IUpnpClientHandler* connection, const char* data, uint32_t length) override {
        ++rawRequests;
        return HandleActionRequest(connection, data, length, -1);
    }
    void SendInitialEvent(IUpnpDevice*, CUpnpService*, const char*, const sockaddr*, const char*) override {}

    // Atomic, because connections are served on threads of their own while the test thread reads
    // the counts.
    std::atomic<int> rawRequests{0};
    std::atomic<int> actions{0};

protected:
    // Runs only for a request taken as an action; a POST without SOAPACTION ends in a fault before
    // it. The response name fits the action Act that the tests send.
    int32_t AnswerAction(IUpnpClientHandler* connection, const char*, const char*, uint32_t) override {
        ++actions;
        return SendSoapResponse(connection, "urn:test:service:Counting:1", "ActResponse", nullptr, 0);
    }
};

// Puts two kinds of service side by side: host, a fake that records what it is offered, and own,
// which is built on the stack's framework. The host comes first in the list, so its record shows
// which GET requests were offered to the services.
class RouteTableTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        InitAndStart();
        own = NewHostObject<CountingActionService>(nullptr, device);
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(own->Init("/s/control", "/s/event", "/s/scpd.xml", &provider), 0);
        ASSERT_EQ(device->AddService(&host), 0);
        ASSERT_EQ(device->AddService(own), 0);
        provider.AddContent("/s/scpd.xml", "<scpd/>", "text/xml");
        provider.AddContent("/song.mp3", "0123456789", "audio/mpeg");
        ASSERT_EQ(device->Start(), 0);
    }
    void TearDown() override {
        if (device) device->Stop();
        // Gives back the test's own reference after Stop has ended the connections that could call
        // the service, and before the device it was created with is released.
        if (own) own->Release();
        DeviceTest::TearDown();
    }

    FakeService host{"urn:test:service:Host:1", "urn:test:serviceId:Host", "/h"};
    CountingActionService* own = nullptr;
};

TEST_F(RouteTableTest, EachMethodAndPathReachesOneHandler) {
    // kDevice stands for a GET or HEAD that the device answers itself, with the description, the
    // provider's content or a 404; kNone for a request that no handler took.
    enum Reached { kDevice, kHost, kOwn, kNone };
    const struct {
        const char* method;
        const char* path;
        const char* headers;
        const char* status;
        Reached reached;     // the service whose control or GENA entry took it
        bool offeredToHost;  // a GET the host's service saw and declined
        const char* body;    // NULL: not checked
    } rows[] = {
        {"GET", "/description.xml", "", "HTTP/1.1 200", kDevice, false, nullptr},
        {"HEAD", "/DESCRIPTION.XML", "", "HTTP/1.1 200", kDevice, false, ""},
        // Any other GET is the host service's to decline first; the stack's services
        // serve none, so their SCPD is the host's content.
        {"GET", "/s/scpd.xml", "", "HTTP/1.1 200", kDevice, true, "<scpd/>"},
        {"GET", "/S/SCPD.XML", "", "HTTP/1.1 404", kDevice, true, nullptr},  // the host's content keeps case
        {"GET", "/s/control", "", "HTTP/1.1 404", kDevice, true, nullptr},
        {"HEAD", "/song.mp3", "", "HTTP/1.1 200", kDevice, true, ""},
        {"GET", "/song.mp3", "Range: bytes=8-20\r\n", "HTTP/1.1 206", kDevice, true, "89"},
        {"GET", "/h/control", "", "HTTP/1.1 404", kDevice, true, nullptr},
        // Control and GENA methods go to the service whose control or event URL it is.
        {"POST", "/s/control", "SOAPACTION: \"urn:test:service:Counting:1#Act\"\r\n", "HTTP/1.1 200", kOwn,
         false, nullptr},
        {"POST", "/S/EVENT", "SOAPACTION: \"urn:test:service:Counting:1#Act\"\r\n", "HTTP/1.1 200", kOwn,
         false, nullptr},
        {"POST", "/s/control", "", "HTTP/1.1 500", kOwn, false, nullptr},  // no SOAPACTION: fault 501
        {"SUBSCRIBE", "/s/event", "", "HTTP/1.1 412", kOwn, false, nullptr},
        {"UNSUBSCRIBE", "/s/control", "SID: uuid:none\r\n", "HTTP/1.1 412", kOwn, false, nullptr},
        {"POST", "/h/control", "", "HTTP/1.1 500", kHost, false, nullptr},  // the host's -3: fault 501
        {"SUBSCRIBE", "/H/Event", "", "HTTP/1.1 500", kHost, false, nullptr},
        // Everything else: 501.
        {"POST", "/s/scpd.xml", "", "HTTP/1.1 501", kNone, false, nullptr},
        {"POST", "/description.xml", "", "HTTP/1.1 501", kNone, false, nullptr},
        {"PUT", "/s/control", "", "HTTP/1.1 501", kNone, false, nullptr},
        {"NOTIFY", "/s/event", "", "HTTP/1.1 501", kNone, false, nullptr},
        {"OPTIONS", "/description.xml", "", "HTTP/1.1 501", kNone, false, nullptr},
    };
    for (const auto& row : rows) {
        const std::string what = std::string(row.method) + " " + row.path;
        // The services live through the whole table, so what a row caused is the difference
        // between the counts before and after it.
        const size_t hostBefore = host.Requests().size();
        const int actionsBefore = own->actions;
        // Only a POST with SOAPACTION carries the Act element and must raise the action count. The
        // POST to /s/control without that header reaches the same service but ends in a fault, so
        // its row adds no action.
        const bool actionSent = std::strcmp(row.method, "POST") == 0 && std::strstr(row.headers, "SOAPACTION");
        const std::string payload = actionSent ? "<Act/>" : "";
        const std::string response = HttpExchange(port,
                                                  what + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                      std::to_string(payload.size()) + "\r\n" + row.headers +
                                                      "\r\n" + payload,
                                                  std::strcmp(row.method, "HEAD") == 0);
        EXPECT_EQ(response.compare(0, 12, row.status), 0) << what << "\n" << response;
        const size_t hostSaw = host.Requests().size() - hostBefore;
        // Being offered a GET and being handed a control or event request both leave one record in
        // the host service, so either gives 1.
        EXPECT_EQ(hostSaw, row.reached == kHost || row.offeredToHost ? 1u : 0u) << what;
        EXPECT_EQ(own->actions - actionsBefore, row.reached == kOwn && actionSent ? 1 : 0) << what;
        if (row.body) {
            EXPECT_EQ(Body(response), row.body) << what;
        }
    }
    // The device hands its parsed requests to the stack's own service directly.
    EXPECT_EQ(own->rawRequests, 0);
}

TEST_F(RouteTableTest, ServiceUrlsSetLaterRouteAtOnce) {
    // Init runs again while the device is started, and the new URLs hold without a restart:
    // /t/control is served, and the old /s/control falls through to 501, so just one action is
    // counted.
    ASSERT_EQ(own->Init("/t/control", "/t/event", "/t/scpd.xml", &provider), 0);
    const std::string soap = " HTTP/1.1\r\nHost: x\r\nSOAPACTION: \"urn:test:service:Counting:1#Act\"\r\n"
                             "Content-Length: 6\r\n\r\n<Act/>";
    EXPECT_EQ(HttpExchange(port, "POST /t/control" + soap).compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(HttpExchange(port, "POST /s/control" + soap).compare(0, 12, "HTTP/1.1 501"), 0);
    EXPECT_EQ(own->actions, 1);
}

TEST(DlnaAdditionalInfo, SearchesTheLastRecordOfTheProtocol) {
    TestRootDevice* device = TestRootDevice::Create();
    FakeService other("urn:schemas-upnp-org:service:ContentDirectory:1", "urn:upnp-org:serviceId:CD", "/cd");
    FakeConnectionManager empty{{}};
    // Two records are for http-get. The later one decides, and within it the later audio/mpeg
    // entry, so NEW is found and neither FIRST nor OLD. The video/x entry has no text of its own
    // and gives null.
    FakeConnectionManager manager{
        {"http-get|audio/mpeg=FIRST;", "rtsp|audio/mpeg=RTSP;", "http-get|audio/mpeg=OLD;,audio/mpeg=NEW;,video/x"}};
    device->AddService(&other);
    device->AddService(&empty);  // a ConnectionManager without records is passed over
    device->AddService(&manager);
    // Type and protocol are compared with their case, so audio/MPEG and HTTP-GET find nothing.
    const struct {
        const char* mime;
        const char* protocol;
        const char* expected;
    } cases[] = {
        {"audio/mpeg", "http-get", "NEW;"}, {"audio/mpeg", "rtsp", "RTSP;"}, {"video/x", "http-get", nullptr},
        {"audio/MPEG", "http-get", nullptr}, {"audio/mpeg", "HTTP-GET", nullptr}, {nullptr, "http-get", nullptr},
        {"image/png", "http-get", nullptr},
    };
    for (const auto& c : cases) {
        const char* found = FindDlnaAdditionalInfo(device, c.mime, c.protocol);
        if (c.expected)
            EXPECT_STREQ(found, c.expected) << c.mime << " " << c.protocol;
        else
            EXPECT_EQ(found, nullptr) << (c.mime ? c.mime : "NULL") << " " << c.protocol;
    }
    EXPECT_EQ(FindDlnaAdditionalInfo(nullptr, "audio/mpeg", "http-get"), nullptr);
    // The services are local objects, so the device has to let go of them here, before they are
    // destroyed.
    device->Release();
}

}  // namespace
