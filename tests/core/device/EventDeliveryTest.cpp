// Event bodies and their delivery: golden property-set and LastChange documents, NOTIFY
// requests captured raw from a local listener, many subscribers at once, subscribers that
// never answer beside one that does, long bodies sent while other events are queued, and
// what Stop does to queued events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "core/soap/EventDocuments.h"
#include "core/platform/OsPrimitives.h"
#include "support/WaitUntil.h"
#include "support/DeviceDoubles.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

char* M(const char* text) { return const_cast<char*>(text); }

std::string Text(const XmlOutput& output) {
    return output ? std::string(XmlOutputText(output), static_cast<size_t>(XmlOutputLength(output))) : "(none)";
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(EventDocuments, GoldenPropertySet) {
    const UpnpNameValuePair one[] = {{M("SystemUpdateID"), M("5")}};
    EXPECT_EQ(Text(BuildPropertySet(one, 1)),
              std::string(kDeclaration) +
                  "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                  "<SystemUpdateID>5</SystemUpdateID></e:property></e:propertyset>\n");
    const UpnpNameValuePair several[] = {{M("A"), M("x < y & z")}, {nullptr, M("skipped")}, {M("B"), nullptr}};
    EXPECT_EQ(Text(BuildPropertySet(several, 3)),
              std::string(kDeclaration) +
                  "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><A>x &lt; y &amp; z</A>"
                  "</e:property><e:property><B></B></e:property></e:propertyset>\n");
    const UpnpNameValuePair bad[] = {{M("not a name"), M("1")}};
    EXPECT_FALSE(BuildPropertySet(bad, 1));
    const UpnpNameValuePair badText[] = {{M("A"), M("\xC3")}};
    EXPECT_FALSE(BuildPropertySet(badText, 1));
    EXPECT_FALSE(BuildPropertySet(nullptr, 1));
}

TEST(EventDocuments, GoldenLastChange) {
    UpnpNameValuePair state[] = {{M("val"), M("PLAYING")}};
    UpnpNameValuePair volume[] = {{M("channel"), M("Master")}, {nullptr, M("left out")}, {M("val"), nullptr}};
    const UpnpXmlElement variables[] = {
        {M("TransportState"), nullptr, state, 1},
        {nullptr, M("skipped"), nullptr, 0},
        {M("Volume"), M("a&b"), volume, 3},
    };
    const std::string lastChange = Text(BuildLastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", "0", variables, 3));
    EXPECT_EQ(lastChange,
              "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
              "<TransportState val=\"PLAYING\"/><Volume channel=\"Master\" val=\"\">a&amp;b</Volume>"
              "</InstanceID></Event>\n");
    EXPECT_EQ(Text(BuildLastChange("urn:x", nullptr, nullptr, 0)), "<Event xmlns=\"urn:x\"><InstanceID/></Event>\n");

    // Carried as one escaped text value of the LastChange property.
    const UpnpNameValuePair property[] = {{M("LastChange"), M(lastChange.c_str())}};
    const std::string body = Text(BuildPropertySet(property, 1));
    EXPECT_EQ(body, std::string(kDeclaration) +
                        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><LastChange>"
                        "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;&lt;InstanceID "
                        "val=&quot;0&quot;&gt;&lt;TransportState val=&quot;PLAYING&quot;/&gt;&lt;Volume "
                        "channel=&quot;Master&quot; val=&quot;&quot;&gt;a&amp;amp;b&lt;/Volume&gt;&lt;/InstanceID&gt;"
                        "&lt;/Event&gt;\n</LastChange></e:property></e:propertyset>\n");
}

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = TestRootDevice::Create();
        ASSERT_NE(device, nullptr);
        service = TestService::Create(device);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(service->Init("/control", "/event", "/scpd.xml", &provider), 0);
        service->SetInterfaceList(&interfaces);
        service->SetLogger(&logger, nullptr);
    }
    void TearDown() override {
        service->Release();
        device->Release();
    }
    std::string Subscribe(const std::string& callback) {
        const GenaAnswer answer =
            SendGena(*service, "SUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\nCALLBACK: " + callback +
                                   "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n",
                     callback.find('[') != std::string::npos ? "::1" : "127.0.0.1",
                     callback.find('[') != std::string::npos ? "::1" : "127.0.0.1");
        EXPECT_EQ(answer.status, 200);
        return answer.Sid();
    }
    void Notify(const std::string& sid, const char* value) {
        const UpnpNameValuePair property = {M("Counter"), M(value)};
        ASSERT_EQ(service->NotifySubscriber(&property, 1, sid.c_str()), 0);
    }
    bool Logged(const std::string& part) {
        for (const std::string& line : logger.Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    FakeInterfaceList interfaces{{"127.0.0.1/8", "::1"}};
    FakeProvider provider;
    RecordingLogger logger;
    TestRootDevice* device = nullptr;
    TestService* service = nullptr;
};

TEST_F(DeliveryTest, RawNotifyRequestsCarrySeqInOrder) {
    NotifyReceiver receiver;
    ASSERT_EQ(service->Start(), 0);
    const std::string sid = Subscribe(receiver.Callback("/evt"));  // initial event: Counter 0
    Notify(sid, "1");
    Notify(sid, "2");
    const std::vector<std::string> requests = receiver.WaitFor(3);
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string body = std::string(kDeclaration) +
                                 "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Counter>" +
                                 std::to_string(i) + "</Counter></e:property></e:propertyset>\n";
        const std::string expected = "NOTIFY /evt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(receiver.Port()) +
                                     "\r\nUser-Agent: " + TestRootDevice::kServer +
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\n"
                                     "NTS: upnp:propchange\r\nSID: " + sid + "\r\nSEQ: " + std::to_string(i) +
                                     "\r\nConnection: Close\r\n\r\n" + body;
        EXPECT_EQ(requests[i], expected);
    }
}

// A new subscriber's events wait until its SUBSCRIBE answer has gone out, and a little
// longer, so that it knows its SID when the first NOTIFY naming it comes. Its first event
// is the initial one (SEQ 0, every variable), even when a change comes while the answer
// is on its way: that change is told by a second full event.
TEST_F(DeliveryTest, NewSubscribersEventsWaitForItsAnswer) {
    NotifyReceiver receiver;
    ASSERT_EQ(service->Start(), 0);
    std::chrono::steady_clock::time_point answered;
    const GenaAnswer answer = SendGena(
        *service,
        "SUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\nCALLBACK: " + receiver.Callback("/new") +
            "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n",
        "127.0.0.1", "127.0.0.1", [&] {
            service->initialValue = "early";  // the state the initial event tells from now on
            const UpnpNameValuePair property = {M("Counter"), M("early")};
            service->NotifyAll(&property, 1);
            EXPECT_TRUE(receiver.WaitFor(1, 300).empty());  // the answer is still on its way
            answered = std::chrono::steady_clock::now();
        });
    ASSERT_EQ(answer.status, 200);
    const std::vector<std::string> requests = receiver.WaitFor(2);
    const auto after = std::chrono::steady_clock::now() - answered;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(after).count(),
              CUpnpService::kInitialEventDelayMs);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(requests[i].find("<Counter>early</Counter>"), std::string::npos) << requests[i];
        EXPECT_EQ(HeaderOf(requests[i], "SEQ"), std::to_string(i));
    }
    EXPECT_EQ(service->InitialSids().size(), 2u);
    // A renewal holds nothing back.
    SendGena(*service, "SUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\nSID: " + answer.Sid() +
                           "\r\nTIMEOUT: Second-1800\r\n\r\n");
    const UpnpNameValuePair toAll = {M("Counter"), M("all")};
    service->NotifyAll(&toAll, 1);
    Notify(answer.Sid(), "renewed");
    const std::vector<std::string> later = receiver.WaitFor(4);
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(HeaderOf(later[2], "SEQ"), "2");  // events to all reach it directly now
    EXPECT_NE(later[3].find("<Counter>renewed</Counter>"), std::string::npos);
}

TEST_F(DeliveryTest, Ipv6CallbackHostIsBracketed) {
    NotifyReceiver receiver(0, true);
    ASSERT_EQ(service->Start(), 0);
    const std::string sid = Subscribe(receiver.Callback("/six"));
    const std::vector<std::string> requests = receiver.WaitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(HeaderOf(requests[0], "Host"), "[::1]:" + std::to_string(receiver.Port()));
}

TEST_F(DeliveryTest, HundredSubscribersOneNotifyAll) {
    uint32_t cap = 200;
    ASSERT_EQ(service->SetOption(UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS, &cap, 4), 0);
    service->initialValue.clear();
    NotifyReceiver receiver(100);  // answers late, so connections stay open meanwhile
    for (int i = 0; i < 100; ++i) Subscribe(receiver.Callback("/s" + std::to_string(i)));
    ASSERT_EQ(service->Start(), 0);
    const UpnpNameValuePair property = {M("SystemUpdateID"), M("7")};
    service->NotifyAll(&property, 1);
    const std::vector<std::string> requests = receiver.WaitFor(100, 20000);
    OsSleep(300);  // anything extra would have come by now
    std::map<std::string, int> perPath;
    for (const std::string& r : receiver.WaitFor(100, 0)) ++perPath[r.substr(0, r.find(" HTTP/1.1"))];
    EXPECT_EQ(perPath.size(), 100u);
    for (const auto& entry : perPath) EXPECT_EQ(entry.second, 1) << entry.first;
    // Every subscriber has a slot of its own, and never a second NOTIFY in flight.
    EXPECT_LE(receiver.MaxOpen(), 100);
    EXPECT_GT(receiver.MaxOpen(), 1);
}

TEST_F(DeliveryTest, ASubscriberThatNeverAnswersHoldsUpNoOther) {
    service->initialValue.clear();
    NotifyReceiver silent(60000);
    NotifyReceiver prompt;
    const std::string slow = Subscribe(silent.Callback("/slow"));
    const std::string fast = Subscribe(prompt.Callback("/fast"));
    ASSERT_EQ(service->Start(), 0);
    for (int i = 0; i < 100; ++i) Notify(slow, "1");  // more than all the slots
    Notify(fast, "2");
    EXPECT_EQ(prompt.WaitFor(1, 3000).size(), 1u);
    // The silent one has its first event and waits for its answer before the next.
    EXPECT_EQ(silent.WaitFor(1, 1000).size(), 1u);
    EXPECT_EQ(silent.MaxOpen(), 1);
    service->Stop();  // drops the rest at once
}

// A callback that takes connections (the kernel completes them) and never reads or
// answers: the listener never accepts.
class SilentCallback {
public:
    SilentCallback() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = MakeAddress("127.0.0.1", 0);
        socklen_t size = sizeof(sockaddr_in);
        if (m_fd < 0 || bind(m_fd, AsSockaddr(address), size) != 0 || listen(m_fd, 1024) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no silent listener";
            return;
        }
        m_port = ntohs(address.sin6_port);  // at the same place in both families
    }
    ~SilentCallback() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string Callback(const std::string& path) const {
        return "<http://127.0.0.1:" + std::to_string(m_port) + path + ">";
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// As many subscribers as the cap allows that never answer (63 that never even read, one
// that reads every NOTIFY): a well-behaved subscriber still gets every event at once, and
// the reader gets every event in order, each about the answer wait after the one before.
TEST_F(DeliveryTest, SubscribersThatNeverAnswerTakeNoOthersSlotOrEvents) {
    uint32_t cap = 65;
    ASSERT_EQ(service->SetOption(UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS, &cap, 4), 0);
    service->initialValue.clear();
    SilentCallback silent;
    NotifyReceiver reader(600000);
    NotifyReceiver prompt;
    for (int i = 0; i < 63; ++i) Subscribe(silent.Callback("/silent" + std::to_string(i)));
    Subscribe(reader.Callback("/reader"));
    Subscribe(prompt.Callback("/prompt"));
    ASSERT_EQ(service->Start(), 0);
    constexpr int kEvents = 4;
    const auto start = std::chrono::steady_clock::now();
    for (int e = 0; e < kEvents; ++e) {
        const std::string value = std::to_string(e);
        const UpnpNameValuePair property = {M("SystemUpdateID"), M(value.c_str())};
        service->NotifyAll(&property, 1);
    }
    const auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    const auto inOrder = [](const std::vector<std::string>& requests) {
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(HeaderOf(requests[i], "SEQ"), std::to_string(i));
            EXPECT_NE(requests[i].find("<SystemUpdateID>" + std::to_string(i) + "<"), std::string::npos);
        }
    };
    // Before, the silent ones held every slot for 30 s.
    const std::vector<std::string> prompted = prompt.WaitFor(kEvents, 5000);
    EXPECT_EQ(prompted.size(), static_cast<size_t>(kEvents)) << sinceStart() << " ms";
    inOrder(prompted);
    // Before, each of the reader's events waited 30 s for the answer to the one before.
    int64_t last = 0;
    for (int e = 1; e <= kEvents; ++e) {
        ASSERT_EQ(reader.WaitFor(e, 10000).size(), static_cast<size_t>(e));
        const int64_t at = sinceStart();
        EXPECT_LT(at - last, CUpnpService::kReplyWaitMs + 3000) << "event " << e - 1;
        last = at;
    }
    // (The receiver may see the next connection before the end of the one before, so
    // how many it saw open at once tells nothing here.)
    const std::vector<std::string> read = reader.WaitFor(kEvents, 0);
    EXPECT_EQ(read.size(), static_cast<size_t>(kEvents));
    inOrder(read);
}

TEST_F(DeliveryTest, LongLastChangeArrivesWholeWhileOthersQueue) {
    NotifyReceiver receiver;
    NotifyReceiver busy;
    ASSERT_EQ(service->Start(), 0);
    service->initialValue.clear();
    const std::string sid = Subscribe(receiver.Callback("/long"));
    const std::string other = Subscribe(busy.Callback("/busy"));
    std::string text;
    while (text.size() < 4096) text += "Track <" + std::to_string(text.size()) + "> & more; ";
    UpnpNameValuePair metadata[] = {{M("val"), M(text.c_str())}};
    const UpnpXmlElement variable = {M("AVTransportURIMetaData"), nullptr, metadata, 1};

    std::atomic<bool> done{false};
    std::thread queuer([&] {
        for (int i = 0; !done && i < 400; ++i) {
            Notify(other, "1");  // each sets the sender's wake event
            OsSleep(1);
        }
    });
    ASSERT_EQ(service->SendLastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", "0", &variable, 1, sid.c_str()), 0);
    const std::vector<std::string> requests = receiver.WaitFor(1);
    done = true;
    queuer.join();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = BodyOf(requests[0]);
    EXPECT_EQ(std::to_string(body.size()), HeaderOf(requests[0], "Content-Length"));
    const XmlOutput lastChange = BuildLastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", "0", &variable, 1);
    const std::string document = Text(lastChange);
    const UpnpNameValuePair property = {M("LastChange"), M(document.c_str())};
    EXPECT_EQ(body, Text(BuildPropertySet(&property, 1)));
    EXPECT_GT(body.size(), 4096u);
}

TEST_F(DeliveryTest, StopDropsQueuedEventsAndSeqGoesOn) {
    NotifyReceiver receiver;
    service->initialValue.clear();
    const std::string sid = Subscribe(receiver.Callback("/q"));
    ASSERT_EQ(service->SendLastChange("urn:x", "0", nullptr, 0, sid.c_str()), -6);  // stopped
    ASSERT_EQ(service->Start(), 0);
    service->Stop();
    for (int i = 0; i < 10; ++i) Notify(sid, "queued");
    // Queued while stopped, they wait for the next Start and are then too old.
    service->AdvanceClock(CUpnpService::kNotifyLimitMs);
    ASSERT_EQ(service->Start(), 0);
    const auto timedOut = [&] {
        int n = 0;
        for (const std::string& line : logger.Lines()) n += line.find("Notify timed out: " + sid) != std::string::npos;
        return n;
    };
    WaitUntil([&] { return timedOut() >= 10; }, 3000);
    EXPECT_EQ(timedOut(), 10);
    service->AdvanceClock(-CUpnpService::kNotifyLimitMs);
    Notify(sid, "fresh");
    const std::vector<std::string> requests = receiver.WaitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(HeaderOf(requests[0], "SEQ"), "10");
    EXPECT_NE(requests[0].find("<Counter>fresh</Counter>"), std::string::npos);
    EXPECT_TRUE(Logged("Notify timed out: " + sid + " [/q]"));
    EXPECT_EQ(timedOut(), 10);
}

TEST_F(DeliveryTest, SenderPurgesExpiredSubscribers) {
    // A renderer's service never notifies all, so only the sender can purge.
    service->initialValue.clear();
    Subscribe("<http://127.0.0.1:9/old>");
    ASSERT_EQ(service->Start(), 0);
    OsSleep(50);
    EXPECT_EQ(service->GetSubscriptionCount(), 1u);
    service->AdvanceClock(3600001);
    WaitUntil([&] { return service->GetSubscriptionCount() == 0; }, 3000);
    EXPECT_EQ(service->GetSubscriptionCount(), 0u);
    EXPECT_TRUE(Logged("Subscriber timed out: "));
}

TEST_F(DeliveryTest, FailedDeliveriesAreDroppedOnce) {
    uint16_t closedPort;
    {
        NotifyReceiver gone;
        closedPort = gone.Port();
    }
    ASSERT_EQ(service->Start(), 0);
    Subscribe("<http://127.0.0.1:" + std::to_string(closedPort) + "/refused>");
    WaitUntil([&] { return Logged("Connection failed when sending notify"); }, 2000);
    OsSleep(200);
    int failures = 0;
    for (const std::string& line : logger.Lines())
        if (line.find("Connection failed when sending notify") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1);

    // A subscriber that leaves before its event goes out.
    NotifyReceiver receiver(0);
    service->Stop();
    const std::string sid = Subscribe(receiver.Callback("/left"));
    SendGena(*service, "UNSUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\nSID: " + sid + "\r\n\r\n");
    ASSERT_EQ(service->Start(), 0);
    WaitUntil([&] { return Logged("Subscriber vanished before notify: " + sid); }, 2000);
    EXPECT_TRUE(Logged("Subscriber vanished before notify: " + sid));
    EXPECT_TRUE(receiver.WaitFor(1, 100).empty());
}

}  // namespace
