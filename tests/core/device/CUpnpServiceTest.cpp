// The service framework: lifecycle against a device that records announcements, SOAP
// answers and faults over a real root device on loopback, and GENA subscriptions
// (callback rules, renewals, expiry, the cap, callbacks into the service).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/device/CUpnpService.h"
#include "core/platform/OsPrimitives.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A root device that only counts what its services announce and withdraw.
class RecordingDevice : public TestRootDevice {
public:
    explicit RecordingDevice(UpnpGetApiFunc getApi) : TestRootDevice(getApi) {}
    // Returns success without calling the base class, so the counter holds exactly the number of
    // calls the service made and Start cannot fail on account of the device.
    int32_t AnnounceService(IUpnpServiceDescriptor*) override {
        ++announces;
        return 0;
    }
    int32_t WithdrawService(IUpnpServiceDescriptor*) override {
        ++withdraws;
        return 0;
    }
    // Atomic because the racing test calls Start and Stop from two threads, and both may reach
    // these counters at the same time.
    std::atomic<int> announces{0};
    std::atomic<int> withdraws{0};
};

// The callback is pasted in as it stands, so the caller supplies the angle brackets. The extra
// text must be whole header lines, each with its own CRLF, because the last CRLF here ends the
// header block.
std::string Subscribe(const std::string& callback, const std::string& extra = "TIMEOUT: Second-1800\r\n") {
    return "SUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:8080\r\nCALLBACK: " + callback +
           "\r\nNT: upnp:event\r\n" + extra + "\r\n";
}

// A renewal is told apart by its SID and carries neither CALLBACK nor NT. Tests use the second
// argument to leave TIMEOUT out or to put a CALLBACK in its place.
std::string Renew(const std::string& sid, const std::string& extra = "TIMEOUT: Second-300\r\n") {
    return "SUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:8080\r\nSID: " + sid + "\r\n" + extra + "\r\n";
}

std::string Unsubscribe(const std::string& sid) {
    return "UNSUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:8080\r\nSID: " + sid + "\r\n\r\n";
}

class ServiceTest : public ::testing::Test {
protected:
    // The service is initialised but not started. Subscriptions are accepted in that state too, so
    // most tests run without a sender and call Start only when they need one.
    void SetUp() override {
        device = NewHostObject<RecordingDevice>(nullptr, nullptr);
        ASSERT_NE(device, nullptr);
        service = TestService::Create(device);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(service->Init("/control", "/event", "/scpd.xml", &provider), 0);
        service->SetInterfaceList(&interfaces);
        service->initialValue.clear();  // no deliveries unless a test asks for them
    }
    // The service goes before the device it was created on. The provider count then has to be back
    // at its starting 1, which shows that the reference taken by Init was returned and that the
    // service did not outlive its last Release.
    void TearDown() override {
        service->Release();
        device->Release();
        EXPECT_EQ(provider.refs, 1);
    }

    FakeInterfaceList interfaces{{"127.0.0.1/8", "192.168.1.10/24", "10.0.0.1/8", "fe80::1%2", "2001:db8::10"}};
    FakeProvider provider;
    RecordingDevice* device = nullptr;
    TestService* service = nullptr;
};

TEST_F(ServiceTest, LifecycleAnnouncesOnceAndReplacesTheProvider) {
    IUpnpServiceDescriptor* descriptor = service->GetDescriptor();
    // Both sides are cast to void* so that the plain addresses are compared. Comparing the typed
    // pointers would let the compiler adjust one of them between base classes first.
    EXPECT_EQ(static_cast<void*>(descriptor), static_cast<void*>(static_cast<CUpnpServiceDescriptor*>(service)));
    EXPECT_EQ(descriptor->GetState(), UPNP_STATE_GONE);

    service->Stop();  // before any Start: nothing at all
    EXPECT_EQ(device->withdraws, 0);

    FakeProvider second;
    // A missing URL or provider is refused before anything is taken over: the count of the second
    // provider stays at 1, and the first one remains in use.
    EXPECT_EQ(service->Init(nullptr, "/e", "/s", &second), -7);
    EXPECT_EQ(service->Init("/c", "/e", "/s", nullptr), -7);
    EXPECT_EQ(second.refs, 1);
    ASSERT_EQ(service->Init("/c2", "/e2", "/s2.xml", &second), 0);
    EXPECT_EQ(provider.refs, 1);  // the first provider got its one Release
    EXPECT_EQ(second.refs, 2);
    EXPECT_STREQ(descriptor->GetControlUrl(), "/c2");
    EXPECT_STREQ(descriptor->GetEventSubUrl(), "/e2");
    EXPECT_STREQ(descriptor->GetScpdUrl(), "/s2.xml");

    EXPECT_EQ(service->Start(), 0);
    // A repeated Start succeeds but does nothing more, so the device still sees a single
    // announcement. Stop behaves the same way further down.
    EXPECT_EQ(service->Start(), 0);
    EXPECT_EQ(device->announces, 1);
    EXPECT_EQ(descriptor->GetState(), UPNP_STATE_ALIVE);
    EXPECT_EQ(service->Init("/c3", "/e3", "/s3", &provider), -6);  // not while connections read them
    EXPECT_STREQ(descriptor->GetControlUrl(), "/c2");

    service->Stop();
    service->Stop();
    EXPECT_EQ(device->withdraws, 1);
    EXPECT_EQ(descriptor->GetState(), UPNP_STATE_GONE);
    EXPECT_EQ(service->Start(), 0);
    EXPECT_EQ(device->announces, 2);
    service->Stop();
    // Puts the fixture's provider back while the local one is still alive. Otherwise the service
    // would keep a pointer to an object that ends with this test, and TearDown would release it
    // too late.
    ASSERT_EQ(service->Init("/control", "/event", "/scpd.xml", &provider), 0);
    EXPECT_EQ(second.refs, 1);
}

TEST_F(ServiceTest, StartAndStopRacingLeaveAConsistentService) {
    // Whatever the interleaving, a running service has a sender: an event queued after
    // the last Start is delivered.
    NotifyReceiver receiver;
    // Subscribed before the race, so the subscription also has to survive twenty rounds of
    // stopping and starting.
    const GenaAnswer answer = SendGena(*service, Subscribe(receiver.Callback("/race")));
    ASSERT_EQ(answer.status, 200);
    // Either call may win a round, so the state after it is unknown. Only the Start after the loop
    // makes it certain.
    for (int round = 0; round < 20; ++round) {
        std::thread stopper([&] { service->Stop(); });
        service->Start();
        stopper.join();
    }
    service->Start();
    EXPECT_EQ(service->GetDescriptor()->GetState(), UPNP_STATE_ALIVE);
    const UpnpNameValuePair property = {const_cast<char*>("Counter"), const_cast<char*>("1")};
    ASSERT_EQ(service->NotifySubscriber(&property, 1, answer.Sid().c_str()), 0);
    EXPECT_EQ(receiver.WaitFor(1).size(), 1u);
    // Each withdrawal must pair with an earlier announcement, which leaves just the one of the
    // last Start. The totals themselves depend on how the rounds fell out.
    EXPECT_EQ(device->announces - device->withdraws, 1);
}

TEST_F(ServiceTest, LoggerIsReleasedAndSilenced) {
    RecordingLogger logger;
    service->SetLogger(&logger, nullptr);
    EXPECT_EQ(logger.refs, 2);
    ASSERT_EQ(service->Start(), 0);
    // Taking the logger away gives its reference back at once, so it may live on the stack. The
    // Stop that follows writes nothing, and the single recorded line comes from Start.
    service->SetLogger(nullptr, nullptr);
    EXPECT_EQ(logger.refs, 1);
    service->Stop();
    const std::vector<std::string> lines = logger.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("4 ") + TestService::kId + ": Service started\n");
}

TEST_F(ServiceTest, ErrorDescriptionsFallBackToTheSharedTable) {
    EXPECT_STREQ(service->GetErrorDescription(800), "Echo & Trouble <800>");
    EXPECT_STREQ(service->GetErrorDescription(606), "Action not authorized");
    EXPECT_STREQ(service->GetErrorDescription(718), "Unknown Error");
    // The option number is judged before the value: the same null pointer and size give -3 here,
    // but -7 for the known option below. That option also refuses a value that is not 4 bytes
    // long.
    EXPECT_EQ(service->SetOption(7, nullptr, 4), -3);
    uint32_t two = 2;
    EXPECT_EQ(service->SetOption(UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS, &two, 2), -7);
    EXPECT_EQ(service->SetOption(UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS, nullptr, 4), -7);
}

// Which CALLBACK values a SUBSCRIBE arriving on `local` from `peer` may name.
TEST_F(ServiceTest, CallbackTable) {
    struct Case {
        const char* callback;
        const char* peer;
        const char* local;
        int32_t status;
        // The port expected in the stored address, 80 when the URL names none. Refused rows leave
        // this and the path unused, since the loop moves on before reading them.
        uint16_t port;
        const char* path;
    } cases[] = {
        {"<http://192.168.1.20:49152/evt>", "192.168.1.30", "192.168.1.10", 200, 49152, "/evt"},
        {"<http://192.168.1.30/evt>", "192.168.1.30", "192.168.1.10", 200, 80, "/evt"},
        {"  <HTTP://192.168.1.30:5000/a/b?c=d>", "192.168.1.30", "192.168.1.10", 200, 5000, "/a/b?c=d"},
        {"<http://10.0.0.7:5000>", "10.0.0.9", "10.0.0.1", 200, 5000, "http://10.0.0.7:5000"},
        {"<http://192.168.1.30:1/one><http://192.168.1.31:2/two>", "192.168.1.30", "192.168.1.10", 200, 1, "/one"},
        {"<http://127.0.0.1:4000/lo>", "127.0.0.1", "127.0.0.1", 200, 4000, "/lo"},
        {"<http://127.0.0.2:4000/lo>", "127.0.0.1", "127.0.0.1", 200, 4000, "/lo"},
        {"<http://[fe80::99]:4000/v6>", "fe80::5%2", "fe80::1%2", 200, 4000, "/v6"},
        {"<http://[2001:db8::77]:4000/g>", "2001:db8::5", "2001:db8::10", 200, 4000, "/g"},
        // refused: another network than the one the request came in on, names, schemes
        {"<http://10.0.0.7:5000/evt>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://192.168.1.20:5000/evt>", "127.0.0.1", "127.0.0.1", 412, 0, nullptr},
        {"<http://8.8.8.8/evt>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://example.com/evt>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://localhost:4000/evt>", "127.0.0.1", "127.0.0.1", 412, 0, nullptr},
        {"<https://192.168.1.30/evt>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<192.168.1.30/evt>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://192.168.1.30:5000", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://192.168.1.30:99999/x>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http:///x>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://[fe80::99:4000/v6>", "fe80::5%2", "fe80::1%2", 412, 0, nullptr},
        {"<http://192.168.1.30:4000%2F/x>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
        {"<http://[fe80::99]:4000/v6>", "2001:db8::5", "2001:db8::10", 412, 0, nullptr},
        {"<http://[2001:db9::1]:4000/g>", "2001:db8::5", "2001:db8::10", 412, 0, nullptr},
        {"<http://[::1]:4000/g>", "2001:db8::5", "2001:db8::10", 412, 0, nullptr},
        {"<http://192.168.1.30:4000/a b>", "192.168.1.30", "192.168.1.10", 412, 0, nullptr},
    };
    // Lower-case hex in groups of 8-4-4-4-12 after the prefix, 41 characters in all. The match
    // covers the whole string, so trailing text would fail it.
    const std::regex sidForm("uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        const GenaAnswer answer = SendGena(*service, Subscribe(c.callback), c.peer, c.local);
        // The accepted rows pile up in the one service, nine by the end, so the default cap has to
        // leave room for them.
        ASSERT_EQ(answer.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(answer.headers, "");
            continue;
        }
        const std::string sid = answer.Sid();
        EXPECT_TRUE(std::regex_match(sid, sidForm)) << sid;
        EXPECT_EQ(answer.headers, "SID: " + sid + "\r\nTIMEOUT: Second-1800\r\n");
        const UpnpSubscription* record = service->FindSubscription(sid.c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(SocketAddressPort(record->callbackAddress.Get()), c.port);
        EXPECT_STREQ(record->callbackPath, c.path);
        // Still 0 because nothing has been sent: the service is stopped and its initial value was
        // cleared.
        EXPECT_EQ(record->nextSeq, 0u);
    }
}

TEST_F(ServiceTest, SubscribeRenewAndUnsubscribe) {
    struct Handler : IUpnpAVActionHandler {
        void OnSubscribe(IUpnpDevice*, IUpnpServiceDescriptor*, const char*, const sockaddr*, const char*) override {}
        // Notes what it was given, then calls back into the service. If the lock were held, the
        // join would never return and the test would hang. Calling from this same thread would
        // prove less, because a recursive lock would let it through.
        void OnUnsubscribe(IUpnpDevice* d, IUpnpServiceDescriptor* s, const char* sid) override {
            device = d;
            descriptor = s;
            sids.push_back(sid);
            // A host hands the work to its own thread and waits for it: that thread must
            // not find the service lock still held for this call.
            std::thread host([&] {
                subscribersLeft = service->GetSubscriptionCount();
                const UpnpNameValuePair p = {const_cast<char*>("Counter"), const_cast<char*>("9")};
                notifyResult = service->NotifySubscriber(&p, 1, sid);
                lastChangeResult = service->SendLastChange("urn:x", "0", nullptr, 0, sid);
            });
            host.join();
        }
        bool OnAction(IUpnpDevice*, IUpnpService*, IUpnpClientHandler*, uint32_t, const char*,
                      const UpnpNameValuePair*, int32_t) override {
            return false;
        }
        TestService* service = nullptr;
        IUpnpDevice* device = nullptr;
        IUpnpServiceDescriptor* descriptor = nullptr;
        std::vector<std::string> sids;
        // Start values that no check expects, so a handler that was never called shows up as a
        // failure.
        size_t subscribersLeft = 99;
        int32_t notifyResult = 99, lastChangeResult = 99;
    } handler;
    handler.service = service;
    service->SetActionHandler(&handler);

    const GenaAnswer first = SendGena(*service, Subscribe("<http://127.0.0.1:4000/evt>"));
    ASSERT_EQ(first.status, 200);
    const std::string sid = first.Sid();
    EXPECT_EQ(service->InitialSids(), std::vector<std::string>{sid});
    // The same CALLBACK again (any millisecond): another SID.
    const GenaAnswer second = SendGena(*service, Subscribe("<http://127.0.0.1:4000/evt>"));
    ASSERT_EQ(second.status, 200);
    // Subscriptions are not merged by callback: the same URL twice makes two records, and the
    // counts further down rely on that.
    EXPECT_NE(second.Sid(), sid);

    UpnpSubscription* record = service->FindSubscription(sid.c_str());
    ASSERT_NE(record, nullptr);
    // Set by hand, since no event goes out here. A renewal must carry on at 5, as a restart at 0
    // would break the numbering the subscriber follows.
    record->nextSeq = 5;
    const GenaAnswer renewed = SendGena(*service, Renew(sid));
    EXPECT_EQ(renewed.status, 200);
    EXPECT_EQ(renewed.headers, "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n");
    record = service->FindSubscription(sid.c_str());
    EXPECT_EQ(record->nextSeq, 5u);
    EXPECT_EQ(record->timeoutSeconds, 300u);
    EXPECT_STREQ(record->callbackPath, "/evt");
    // An infinite subscription is not granted. The answer names 1800 seconds, and a subscriber has
    // to renew by what the answer says.
    EXPECT_EQ(SendGena(*service, Renew(sid, "TIMEOUT: Second-infinite\r\n")).headers,
              "SID: " + sid + "\r\nTIMEOUT: Second-1800\r\n");
    // A renewal may move the callback only where a new subscription could go.
    EXPECT_EQ(SendGena(*service, Renew(sid, "CALLBACK: <http://192.168.1.44/x>\r\n")).status, 412);
    // A refused renewal changes nothing: the old path is still in place.
    EXPECT_STREQ(service->FindSubscription(sid.c_str())->callbackPath, "/evt");
    EXPECT_EQ(SendGena(*service, Renew(sid, "CALLBACK: <http://127.0.0.1:4001/moved>\r\n")).status, 200);
    EXPECT_STREQ(service->FindSubscription(sid.c_str())->callbackPath, "/moved");
    EXPECT_EQ(service->InitialSids().size(), 2u);  // renewals send no initial event

    EXPECT_EQ(SendGena(*service, Renew("uuid:00000000-0000-0000-0000-000000000000")).status, 412);
    // Cut from 41 to 40 characters, so a SID that matches only at its start is not accepted.
    EXPECT_EQ(SendGena(*service, Renew(sid.substr(0, 40))).status, 412);
    EXPECT_EQ(SendGena(*service, "SUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\n\r\n").status, 412);  // no CALLBACK

    EXPECT_EQ(SendGena(*service, Unsubscribe(sid)).status, 200);
    EXPECT_EQ(service->FindSubscription(sid.c_str()), nullptr);
    EXPECT_EQ(handler.sids, std::vector<std::string>{sid});
    EXPECT_EQ(handler.device, device);
    EXPECT_EQ(handler.descriptor, service->GetDescriptor());
    // Two subscriptions existed, so a count of 1 inside the callback shows that the record was
    // removed before the handler was called.
    EXPECT_EQ(handler.subscribersLeft, 1u);
    // The event was accepted although its SID was already gone. NotifySubscriber only queues, so a
    // result of 0 does not mean the subscriber exists.
    EXPECT_EQ(handler.notifyResult, 0);
    EXPECT_EQ(handler.lastChangeResult, -6);  // stopped
    EXPECT_EQ(SendGena(*service, Unsubscribe(sid)).status, 412);
    EXPECT_EQ(SendGena(*service, "UNSUBSCRIBE /event HTTP/1.1\r\nHOST: x\r\n\r\n").status, 412);
    EXPECT_EQ(handler.sids.size(), 1u);
    EXPECT_EQ(SendGena(*service, "NOTIFY /event HTTP/1.1\r\nHOST: x\r\n\r\n").status, 501);
}

TEST_F(ServiceTest, ExpiryAtTwiceTheTimeout) {
    // Without a frozen clock, the real milliseconds between the calls would push the exact limit
    // below over the edge.
    service->FreezeClock();
    const std::string sid = SendGena(*service, Subscribe("<http://127.0.0.1:4000/evt>")).Sid();
    ASSERT_FALSE(sid.empty());
    service->AdvanceClock(3600000);  // exactly twice 1800 s: still there
    service->PurgeExpiredSubscriptions();
    EXPECT_NE(service->FindSubscription(sid.c_str()), nullptr);
    service->AdvanceClock(1);
    const UpnpNameValuePair p = {const_cast<char*>("Counter"), const_cast<char*>("1")};
    service->NotifyAll(&p, 1);  // purges first
    EXPECT_EQ(service->FindSubscription(sid.c_str()), nullptr);
    // A renewal, by contrast, starts the time again.
    const std::string other = SendGena(*service, Subscribe("<http://127.0.0.1:4000/evt>")).Sid();
    // Two steps of 3000 s make 6000 s since the subscription, well past the 3600 s limit, but only
    // 3000 s since the renewal.
    service->AdvanceClock(3000000);
    EXPECT_EQ(SendGena(*service, Renew(other, "")).status, 200);
    service->AdvanceClock(3000000);
    service->PurgeExpiredSubscriptions();
    EXPECT_NE(service->FindSubscription(other.c_str()), nullptr);
}

// A subscriber that stops reading its answer holds up only its own connection: while the
// answer is being sent, other threads still reach the service and queue events.
TEST_F(ServiceTest, GenaAnswersAreSentWithoutTheServiceLock) {
    struct StalledConnection : FakeConnection {
        StalledConnection() : FakeConnection("127.0.0.1", "127.0.0.1") {}
        int32_t SendResponse(int32_t status, const void* body, int64_t length, const char* type, int64_t first,
                             int64_t last, const char* extra, int64_t modified, bool keepOpen, bool timeMode) override {
            // The stalled peer: the send lasts until another thread has used the service
            // (or 5 s have passed).
            std::future<void> finished = done.get_future();
            other = std::thread([this] {
                const UpnpNameValuePair p = {const_cast<char*>("Counter"), const_cast<char*>("1")};
                service->NotifyAll(&p, 1);
                service->GetSubscriptionCount();
                done.set_value();
            });
            // The wait has a limit so that a lock held during the send gives a failed check
            // instead of a deadlock. For the same reason the thread is not joined here.
            reachedWhileSending = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            return FakeConnection::SendResponse(status, body, length, type, first, last, extra, modified, keepOpen,
                                                timeMode);
        }
        // A promise can be fulfilled only once, so each request gets a fresh connection and must
        // be answered exactly once.
        std::promise<void> done;
        std::thread other;  // joined once the request has been handled
        TestService* service = nullptr;
        bool reachedWhileSending = false;
    };
    // Covers both outcomes: a subscription that is accepted, and an unsubscribe that is refused
    // because its SID is unknown.
    for (const std::string& request :
         {Subscribe("<http://127.0.0.1:4000/evt>"), Unsubscribe("uuid:00000000-0000-0000-0000-000000000000")}) {
        SCOPED_TRACE(request);
        StalledConnection connection;
        connection.service = service;
        Quorvan::Nevrasca::INetHttpMessage* message = NetCreateHttpMessage(nullptr);
        ASSERT_EQ(message->Parse(request.data(), static_cast<uint32_t>(request.size()), 0), 0);
        EXPECT_EQ(service->HandleEventSubscription(&connection, message, request.data(),
                                                   static_cast<uint32_t>(request.size())),
                  0);
        message->Release();
        // Must come before the connection goes out of scope, since destroying a thread that is
        // still joinable ends the program. It is not joinable if no answer was sent.
        if (connection.other.joinable()) connection.other.join();
        EXPECT_EQ(connection.responses, 1);
        EXPECT_TRUE(connection.reachedWhileSending);
    }
}

TEST_F(ServiceTest, SubscriptionsAreCapped) {
    uint32_t cap = 3;
    ASSERT_EQ(service->SetOption(UPNP_SERVICE_OPTION_MAX_SUBSCRIPTIONS, &cap, 4), 0);
    std::set<std::string> sids;
    // Collected in a set, so two equal SIDs would make it smaller than 3.
    for (int i = 0; i < 3; ++i) sids.insert(SendGena(*service, Subscribe("<http://127.0.0.1:4000/e>")).Sid());
    EXPECT_EQ(sids.size(), 3u);
    EXPECT_EQ(SendGena(*service, Subscribe("<http://127.0.0.1:4000/e>")).status, 500);
    EXPECT_EQ(SendGena(*service, Renew(*sids.begin())).status, 200);  // renewals still work
    EXPECT_EQ(SendGena(*service, Unsubscribe(*sids.begin())).status, 200);
    EXPECT_EQ(SendGena(*service, Subscribe("<http://127.0.0.1:4000/e>")).status, 200);
    // Expired subscribers make room.
    service->AdvanceClock(3600001);
    EXPECT_EQ(SendGena(*service, Subscribe("<http://127.0.0.1:4000/e>")).status, 200);
    EXPECT_EQ(service->GetSubscriptionCount(), 1u);
}

}  // namespace
