// AVTransport and RenderingControl on a started root device over loopback: which
// action reaches the host's handler with what, the faults when it does not answer,
// answers given later from another thread, and LastChange events for subscribers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IUpnpAVTransport.h"
#include "IUpnpRenderingControl.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/ProcessMemory.h"
#include "support/ServiceDoubles.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The tests append "#" and an action name to these to form a SOAPACTION value, and compare the
// descriptor's type with the first.
const std::string kAvtType = "urn:schemas-upnp-org:service:AVTransport:1";
const std::string kRcsType = "urn:schemas-upnp-org:service:RenderingControl:1";

// A copy of what one OnAction call received, which the test can check after the callback has
// returned. hasName keeps a null name apart from an empty one, since both leave name empty.
struct ActionCall {
    IUpnpService* service;
    uint32_t index;
    bool hasName;
    std::string name;
    std::vector<std::pair<std::string, std::string>> args;
};

// The host's handler: records every call; answers as the test says.
class RecordingHandler : public IUpnpAVActionHandler {
public:
    // kDecline returns false and sends nothing. kAnswer responds inside the callback. kKeep
    // returns true without a response and holds the connection for a later answer.
    enum Mode { kDecline, kAnswer, kKeep };

    void OnSubscribe(IUpnpDevice*, IUpnpServiceDescriptor* service, const char* sid, const sockaddr*,
                     const char*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        subscribed.emplace_back(service->GetKind(), sid);
        // The callback runs with m_lock held, so it must not call a method of this handler that
        // takes the lock. Anyone who gets the lock afterwards and sees this entry knows the
        // callback has finished.
        if (onSubscribe) onSubscribe(sid);
    }
    void OnUnsubscribe(IUpnpDevice*, IUpnpServiceDescriptor*, const char* sid) override {
        std::lock_guard<std::mutex> guard(m_lock);
        unsubscribed.push_back(sid);
    }
    bool OnAction(IUpnpDevice*, IUpnpService* service, IUpnpClientHandler* connection, uint32_t index,
                  const char* name, const UpnpNameValuePair* args, int32_t count) override {
        // The name is replaced by "" when null, because a std::string cannot be built from a null
        // pointer.
        ActionCall call{service, index, name != nullptr, name ? name : "", {}};
        for (int32_t i = 0; i < count; ++i) call.args.emplace_back(args[i].name, args[i].value);
        // The lock is held through the answer as well, so Calls() does not return this call before
        // the answering below is done.
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back(call);
        if (mode == kAnswer) {
            const UpnpNameValuePair out[] = {{const_cast<char*>("CurrentTransportState"), const_cast<char*>("STOPPED")}};
            // AVTransport gets a success response and the other service a fault, so one mode
            // covers both kinds of answer.
            if (service == avt) avt->SendActionResponse(connection, name, out, 1);
            else connection->SendSoapFault(service, faultCode);
        } else if (mode == kKeep) {
            // The reference keeps the connection object alive after this callback returns. It
            // passes to whoever calls TakeKept.
            connection->AddRef();
            kept = connection;
        }
        // False tells the stack that nobody answered, and the tests then expect fault 401. True
        // leaves the response entirely to the handler.
        return mode != kDecline;
    }
    // Returns a copy, so the caller can look through it while later calls are still being added.
    std::vector<ActionCall> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }
    // Both are reported after the answer went out: these wait (bounded) for count reports.
    std::vector<std::pair<int32_t, std::string>> Subscribed(size_t count) { return WaitFor(&subscribed, count); }
    std::vector<std::string> Unsubscribed(size_t count) { return WaitFor(&unsubscribed, count); }
    // Hands over the kept reference, which the caller must release. Clearing the member makes a
    // second call return null, so the method can be polled until a connection arrives.
    IUpnpClientHandler* TakeKept() {
        std::lock_guard<std::mutex> guard(m_lock);
        IUpnpClientHandler* connection = kept;
        kept = nullptr;
        return connection;
    }

    // The tests write these settings without the lock, so change them only while no request or
    // subscription is being handled.
    Mode mode = kDecline;
    int32_t faultCode = 702;
    IUpnpAVTransport* avt = nullptr;
    std::function<void(const char*)> onSubscribe;
    std::vector<std::pair<int32_t, std::string>> subscribed;
    std::vector<std::string> unsubscribed;

private:
    // Polls until the list holds at least count entries, then returns a copy of it. After a
    // timeout the copy is shorter than count, so callers check the size before they index it.
    template <class T>
    std::vector<T> WaitFor(const std::vector<T>* list, size_t count) {
        WaitUntil([&] {
            // The lock is taken for each check and released in between; held over the whole wait,
            // it would keep the handler from adding the awaited entry.
            std::lock_guard<std::mutex> guard(m_lock);
            return list->size() >= count;
        }, 3000);
        std::lock_guard<std::mutex> guard(m_lock);
        return *list;
    }

    std::mutex m_lock;
    std::vector<ActionCall> calls;
    IUpnpClientHandler* kept = nullptr;
};

// Puts both services on one root device with a shared handler and observer. Each test gets a fresh
// set, so recorded calls and ended connections start from zero.
class AVServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also fills in port, which the request helpers below connect to.
        device = TestRootDevice::CreateOnLoopback(provider, interfaces, &port);
        ASSERT_NE(device, nullptr);
        avt = GetUpnpAVTransportService(nullptr, device);
        rcs = GetUpnpRenderingControlService(nullptr, device);
        ASSERT_TRUE(avt && rcs);
        // The handler needs this pointer to tell the services apart and to send AVTransport
        // responses.
        handler.avt = avt;
        // Both handlers are in place before anything starts, so the first request already finds
        // one.
        avt->SetHandler(&handler);
        rcs->SetHandler(&handler);
        ASSERT_EQ(avt->Init("/avt/control", "/avt/event", "/avt/scpd.xml", &provider), 0);
        ASSERT_EQ(rcs->Init("/rcs/control", "/rcs/event", "/rcs/scpd.xml", &provider), 0);
        ASSERT_EQ(device->AddService(avt), 0);
        ASSERT_EQ(device->AddService(rcs), 0);
        ASSERT_EQ(device->SetObserver(&observer), 0);
        // The device starts before its services, and both services are added by then. A service
        // that is not started refuses SendLastChange with -6.
        ASSERT_EQ(device->Start(), 0);
        ASSERT_EQ(avt->Start(), 0);
        ASSERT_EQ(rcs->Start(), 0);
    }
    void TearDown() override {
        // The device stops while the services still exist. The handler, observer and provider are
        // fixture members and are destroyed only after TearDown.
        device->Stop();
        avt->Release();
        rcs->Release();
        device->Release();
    }
    // Takes the header's action and the body's action separately, so a test can make them differ.
    // The length is computed from the finished body.
    static std::string Request(const std::string& path, const std::string& soapAction, const std::string& action,
                               const std::string& type, const std::string& arguments) {
        const std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
            "<u:" + action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action +
            "></s:Body></s:Envelope>";
        return "POST " + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml\r\nSOAPACTION: \"" +
               soapAction + "\"\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string Post(const std::string& path, const std::string& soapAction, const std::string& action = "Play",
                     const std::string& arguments = "<InstanceID>0</InstanceID>") {
        // The body's namespace is the part before "#". With no "#", find gives npos and substr
        // keeps the whole text, so a bare service type works too.
        const std::string type = soapAction.substr(0, soapAction.find('#'));
        return HttpExchange(port, Request(path, soapAction, action, type, arguments));
    }
    // Returns the SID from the answer, which SendLastChange and UNSUBSCRIBE need to name this
    // subscriber.
    std::string Subscribe(const std::string& path, NotifyReceiver& receiver) {
        const std::string answer = HttpExchange(port, "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: " +
                                                          receiver.Callback("/evt") +
                                                          "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n");
        return HeaderOf(answer, "SID");
    }

    FakeInterfaceList interfaces{{"127.0.0.1/8"}};
    FakeProvider provider;
    TestRootDevice* device = nullptr;
    IUpnpAVTransport* avt = nullptr;
    IUpnpRenderingControl* rcs = nullptr;
    RecordingHandler handler;
    RecordingObserver observer;  // hears of every connection that ends
    uint16_t port = 0;
};

TEST_F(AVServicesTest, SoapActionsReachTheHandlerWithIndexAndName) {
    // index is the action's number within its service, or 255 when the name is unknown. "#play"
    // has the right type, so its name is passed on, but it differs in case from "Play" and gets
    // 255. A header with another service type, or with no "#", gives 255 and a null name.
    struct Case {
        const char* path;
        std::string soapAction;
        uint32_t index;
        bool hasName;
        const char* name;
    } cases[] = {
        {"/avt/control", kAvtType + "#SetAVTransportURI", 0, true, "SetAVTransportURI"},
        {"/avt/control", kAvtType + "#Play", 8, true, "Play"},
        {"/avt/control", kAvtType + "#GetCurrentTransportActions", 16, true, "GetCurrentTransportActions"},
        {"/avt/control", kAvtType + "#play", 255, true, "play"},
        {"/avt/control", kAvtType + "#", 255, true, ""},
        {"/avt/control", kAvtType, 255, false, ""},
        {"/avt/control", "urn:schemas-upnp-org:service:ContentDirectory:1#Browse", 255, false, ""},
        {"/avt/control", kRcsType + "#SetVolume", 255, false, ""},
        {"/avt/control", "urn:schemas-upnp-org:service:AVTransport:2#Play", 255, false, ""},
        {"/rcs/control", kRcsType + "#ListPresets", 0, true, "ListPresets"},
        {"/rcs/control", kRcsType + "#GetVolumeDBRange", 32, true, "GetVolumeDBRange"},
        {"/rcs/control", kRcsType + "#SetLoudness", 34, true, "SetLoudness"},
        {"/rcs/control", kRcsType + "#SetVolumeX", 255, true, "SetVolumeX"},
        {"/rcs/control", kRcsType + "#", 255, true, ""},
        {"/rcs/control", kAvtType + "#Play", 255, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soapAction);
        // Calls pile up over the cases, so each round compares with the count before it.
        const size_t before = handler.Calls().size();
        // The body says Play in each case, so the expected index and name can come only from the
        // SOAPACTION header.
        const std::string answer = Post(c.path, c.soapAction);
        // The handler is in its default mode and declines, which is why known actions also end in
        // fault 401.
        EXPECT_NE(answer.find("<errorCode>401</errorCode>"), std::string::npos) << answer;
        const std::vector<ActionCall> calls = handler.Calls();
        ASSERT_EQ(calls.size(), before + 1);
        const ActionCall& call = calls.back();
        EXPECT_EQ(call.index, c.index);
        EXPECT_EQ(call.hasName, c.hasName);
        EXPECT_EQ(call.name, c.name);
        const bool toAvt = std::string(c.path) == "/avt/control";
        // The casts give both branches one pointer type; the two service interfaces could not
        // stand in one conditional expression without them.
        EXPECT_EQ(call.service, toAvt ? static_cast<IUpnpService*>(avt) : static_cast<IUpnpService*>(rcs));
        // A header of another type names no action: nothing is parsed from the body.
        if (!c.hasName) {
            EXPECT_TRUE(call.args.empty());
        }
    }
}

TEST_F(AVServicesTest, ArgumentsInDocumentOrder) {
    Post("/rcs/control", kRcsType + "#SetVolume", "SetVolume",
         "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>37</DesiredVolume>");
    const std::vector<ActionCall> calls = handler.Calls();
    // Stops the test here if the call is missing, because the next lines index the first entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 29u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "37"}};
    EXPECT_EQ(calls[0].args, expected);
}

// Control bodies that would cost a parser dearly are answered with a fault at little
// cost: one declared beyond the control cap is not even read, one sent in chunks is read
// but not parsed, and markup beyond the bounds is not turned into a tree.
TEST_F(AVServicesTest, CostlyBodiesAreFaultsAtLittleCost) {
    // Leaves out the body framing, so that each case can add its own CONTENT-LENGTH or chunked
    // header.
    const std::string header = "POST /avt/control HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml\r\n"
                               "SOAPACTION: \"" + kAvtType + "#SetAVTransportURI\"\r\n";
    // Stops inside the action element. The filler goes between open and close, which keeps the
    // chunked and the attribute body balanced.
    const std::string open = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<s:Body><u:SetAVTransportURI xmlns:u=\"" + kAvtType + "\"><InstanceID>0</InstanceID>";
    const std::string close = "</u:SetAVTransportURI></s:Body></s:Envelope>";
    // 15 MiB of tiny elements in 64 KiB chunks: within the generic body cap, far beyond
    // the control cap.
    std::string chunked = header + "TRANSFER-ENCODING: chunked\r\n\r\n";
    // Four bytes at a time reach exactly 65536 after 16384 elements. The 240 chunks below then
    // make 15,728,640 bytes, or 15 MiB.
    std::string piece;
    while (piece.size() < 65536) piece += "<b/>";
    char size[32];
    // Chunk sizes are hexadecimal and do not count the line break after the data: a piece of 65536
    // bytes is announced as 10000.
    std::snprintf(size, sizeof(size), "%zx\r\n", open.size());
    chunked += size + open + "\r\n";
    for (int i = 0; i < 240; ++i) {
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    std::snprintf(size, sizeof(size), "%zx\r\n", close.size());
    chunked += size + close + "\r\n0\r\n\r\n";
    // 128,000 times the same attribute, well within the control cap.
    std::string attributes = open + "<CurrentURI";
    // Each repeat is 5 bytes, so the attributes add 640,000 bytes.
    for (int i = 0; i < 128000; ++i) attributes += " a=\"\"";
    attributes += ">http://127.0.0.1/a.mp3</CurrentURI>" + close;
    // The first case declares 16 MiB but sends only the opening part, so its answer has to come
    // without the rest of the body. Only the attribute case reaches the handler, and it does so
    // with no arguments.
    const struct {
        const char* what;
        std::string request;
        bool reachesHandler;
    } cases[] = {
        {"16 MiB declared", header + "CONTENT-LENGTH: 16777216\r\n\r\n" + open, false},
        {"15 MiB chunked", chunked, false},
        {"128,000 attributes",
         header + "CONTENT-LENGTH: " + std::to_string(attributes.size()) + "\r\n\r\n" + attributes, true},
    };
    // Measures what one 16 MiB copy costs in this process, so the limit below follows the
    // allocator in use instead of a fixed figure.
    const int64_t copy = PeakCostOfCopy(16 << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t calls = handler.Calls().size();
        std::string answer;
        // The client is created inside the measured block, so its own memory counts towards the
        // cost. A failed ASSERT_TRUE leaves only the lambda; answer then stays empty and the
        // checks after it fail.
        const int64_t cost = PeakCostOf([&] {
            HttpClient client(port);
            ASSERT_TRUE(client.Send(c.request));
            answer = client.ReadResponse();
        });
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 500"), 0) << answer.substr(0, 200);
        EXPECT_NE(answer.find("<errorCode>"), std::string::npos);
        // The body read whole, in a buffer that grows by doubling, is all a request may
        // cost, and a little more; a tree of the tiny elements alone would take more than
        // 30 copies of 16 MiB.
        EXPECT_LT(cost, 4 * copy + (16 << 20)) << "16 MiB copied cost " << copy;
        const std::vector<ActionCall> after = handler.Calls();
        // Must come before back(), which needs at least one recorded call.
        ASSERT_EQ(after.size(), calls + (c.reachesHandler ? 1 : 0));
        if (c.reachesHandler) {
            EXPECT_TRUE(after.back().args.empty());
        }
    }
}

TEST_F(AVServicesTest, UnansweredActionsGetFault401AndOneLogLine) {
    RecordingLogger logger;
    avt->SetLogger(&logger, nullptr);
    // Covers the service with no handler at all; the second request covers a handler that returns
    // false. Both must look the same to the client.
    avt->SetHandler(nullptr);
    EXPECT_NE(Post("/avt/control", kAvtType + "#Play").find("<errorCode>401</errorCode><errorDescription>Invalid Action<"),
              std::string::npos);
    avt->SetHandler(&handler);  // declines
    EXPECT_NE(Post("/avt/control", kAvtType + "#Stop", "Stop").find("<errorCode>401</errorCode>"), std::string::npos);
    // Counts only lines that match in full, so other log output does not disturb the result. One
    // line for Play and one for Stop make 2.
    int notImplemented = 0;
    for (const std::string& line : logger.Lines())
        notImplemented += line == "2        127.0.0.1\tAction not implemented: Play\n" ||
                          line == "2        127.0.0.1\tAction not implemented: Stop\n";
    EXPECT_EQ(notImplemented, 2);
    // The logger is local to this test, while the service lives until TearDown, so it is detached
    // before it goes out of scope.
    avt->SetLogger(nullptr, nullptr);
}

TEST_F(AVServicesTest, HandlerAnswersAndFaultTexts) {
    handler.mode = RecordingHandler::kAnswer;
    // The answer is sent from inside OnAction. The response element is built from the action name
    // the handler passes back, with "Response" added.
    const std::string answer = Post("/avt/control", kAvtType + "#GetTransportInfo", "GetTransportInfo");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<u:GetTransportInfoResponse xmlns:u=\"" + kAvtType +
                          "\"><CurrentTransportState>STOPPED</CurrentTransportState></u:GetTransportInfoResponse>"),
              std::string::npos)
        << answer;

    // RenderingControl's texts: 701 and 702 have their own, 402 is a general SOAP fault, and 703
    // has no text and falls back to "Unknown Error".
    struct FaultCase {
        int32_t code;
        const char* text;
    } faults[] = {{702, "InvalidInstanceID"}, {701, "InvalidName"}, {703, "Unknown Error"}, {402, "Invalid Args"}};
    for (const FaultCase& f : faults) {
        handler.faultCode = f.code;
        const std::string fault = Post("/rcs/control", kRcsType + "#GetVolume", "GetVolume");
        EXPECT_NE(fault.find("<errorCode>" + std::to_string(f.code) + "</errorCode><errorDescription>" + f.text + "<"),
                  std::string::npos)
            << fault;
    }
    // The same code can mean something else in AVTransport: 701 is "InvalidName" for
    // RenderingControl but a transition error here. 700 and 719 lie just outside the codes checked
    // here and get the fallback text.
    EXPECT_STREQ(avt->GetErrorDescription(701), "Transitionnotavailable");
    EXPECT_STREQ(avt->GetErrorDescription(718), "InvalidInstanceID");
    EXPECT_STREQ(avt->GetErrorDescription(719), "Unknown Error");
    EXPECT_STREQ(avt->GetErrorDescription(700), "Unknown Error");
}

TEST_F(AVServicesTest, LateAnswersOnAKeptConnection) {
    handler.mode = RecordingHandler::kKeep;
    // Counts the ended connections the observer has reported since SetUp. The comparison is "at
    // least", so a late check does not miss its moment.
    const auto ended = [&](size_t count) {
        const std::vector<int32_t> codes = observer.Codes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), UPNP_DEVICE_CLIENT_ENDED)) >= count;
    };
    {
        HttpClient client(port);
        ASSERT_TRUE(client.Send(Request("/avt/control", kAvtType + "#GetTransportInfo", "GetTransportInfo", kAvtType, "")));
        // Answered true without a response: the stack sends nothing of its own.
        EXPECT_EQ(client.ReadResponse(false, 300), "");
        // The read above has given the handler time to store the connection, so a single call is
        // enough here.
        IUpnpClientHandler* connection = handler.TakeKept();
        ASSERT_NE(connection, nullptr);
        // Answers from a thread the stack does not own, after OnAction has returned. The kept
        // reference is released there once the response is sent.
        std::thread host([&] {
            const UpnpNameValuePair out = {const_cast<char*>("CurrentTransportState"), const_cast<char*>("PLAYING")};
            EXPECT_EQ(avt->SendActionResponse(connection, "GetTransportInfo", &out, 1), 0);
            connection->Release();
        });
        // The thread uses locals of this block by reference, so it must finish before the block
        // ends.
        host.join();
        EXPECT_NE(client.ReadResponse().find("<CurrentTransportState>PLAYING</CurrentTransportState>"),
                  std::string::npos);
    }
    {
        // Held by pointer so that the client can be closed in the middle of the block while the
        // kept connection lives on.
        auto client = std::make_unique<HttpClient>(port);
        ASSERT_TRUE(client->Send(Request("/avt/control", kAvtType + "#Play", "Play", kAvtType, "")));
        IUpnpClientHandler* connection = nullptr;
        // Send does not wait for the handler, so the test polls until OnAction has stored the
        // connection.
        ASSERT_TRUE(WaitUntil([&] { return (connection = handler.TakeKept()) != nullptr; }, 2000));
        // The server notices the close a little later. The wait that follows counts two ends, the
        // first block's client and this one; without it the late answer could still find the
        // connection open.
        client.reset();  // the peer goes away before the answer
        // Both connections of this test have ended.
        EXPECT_TRUE(WaitUntil([&] { return ended(2); }, 2000));
        const UpnpNameValuePair out = {const_cast<char*>("Result"), const_cast<char*>("late")};
        // The connection has ended: the sends fail, and nothing is read or written past it.
        EXPECT_EQ(avt->SendActionResponse(connection, "Play", &out, 1), -1);
        EXPECT_EQ(connection->SendSoapFault(avt, 701), -1);
        // The failed sends do not use up the reference, so it is still released here.
        connection->Release();
    }
    // The device still serves.
    handler.mode = RecordingHandler::kDecline;
    EXPECT_NE(Post("/avt/control", kAvtType + "#Play").find("<errorCode>401</errorCode>"), std::string::npos);
}

TEST_F(AVServicesTest, LastChangeReachesOnlyTheNamedSubscriber) {
    // The state travels as a "val" attribute; the element itself has no text.
    UpnpNameValuePair valueAttribute = {const_cast<char*>("val"), const_cast<char*>("PLAYING")};
    UpnpXmlElement state = {const_cast<char*>("TransportState"), nullptr, &valueAttribute, 1};
    // Sends the first event from within OnSubscribe, to the SID just created. It calls only the
    // service and not the handler, whose lock is held at that moment.
    handler.onSubscribe = [&](const char* sid) { EXPECT_EQ(avt->SendLastChange("0", &state, 1, sid), 0); };
    NotifyReceiver receiver;
    const std::string sid = Subscribe("/avt/event", receiver);
    // "uuid:" is 5 characters and a UUID in text form 36, which makes 41.
    ASSERT_EQ(sid.size(), 41u);
    const std::vector<std::string> initial = receiver.WaitFor(1);
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(HeaderOf(initial[0], "SID"), sid);
    EXPECT_EQ(HeaderOf(initial[0], "SEQ"), "0");
    const std::string body = BodyOf(initial[0]);
    EXPECT_NE(body.find("urn:schemas-upnp-org:metadata-1-0/AVT/"), std::string::npos) << body;
    // The LastChange document is carried as text inside the event's XML, so its quotes arrive
    // escaped.
    EXPECT_NE(body.find("TransportState val=&quot;PLAYING&quot;"), std::string::npos) << body;
    // Besides checking the entry, this takes the handler's lock, which OnSubscribe holds until its
    // callback is done. Only after that is onSubscribe replaced below.
    ASSERT_EQ(handler.Subscribed(1).size(), 1u);
    EXPECT_EQ(handler.Subscribed(1)[0], std::make_pair(int32_t{UPNP_SERVICE_KIND_AV_TRANSPORT}, sid));

    // RenderingControl's events carry its own namespace.
    handler.onSubscribe = nullptr;
    NotifyReceiver rcsReceiver;
    const std::string rcsSid = Subscribe("/rcs/event", rcsReceiver);
    // The list still holds the AVTransport entry, so the new subscription is the second one.
    const auto both = handler.Subscribed(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1], std::make_pair(int32_t{UPNP_SERVICE_KIND_RENDERING_CONTROL}, rcsSid));
    // Two attributes on one element: the channel and its value. The count of 2 passed below must
    // match this array.
    UpnpNameValuePair volume[] = {{const_cast<char*>("channel"), const_cast<char*>("Master")},
                                  {const_cast<char*>("val"), const_cast<char*>("20")}};
    UpnpXmlElement volumeElement = {const_cast<char*>("Volume"), nullptr, volume, 2};
    // With onSubscribe cleared, this event is sent from the test itself, after the subscription is
    // complete.
    EXPECT_EQ(rcs->SendLastChange("0", &volumeElement, 1, rcsSid.c_str()), 0);
    const std::vector<std::string> rcsEvents = rcsReceiver.WaitFor(1);
    ASSERT_EQ(rcsEvents.size(), 1u);
    EXPECT_NE(BodyOf(rcsEvents[0]).find("urn:schemas-upnp-org:metadata-1-0/RCS/"), std::string::npos);

    // No SID, or one of another service: nothing goes out.
    EXPECT_EQ(avt->SendLastChange("0", &state, 1, nullptr), 0);
    EXPECT_EQ(avt->SendLastChange("0", &state, 1, rcsSid.c_str()), 0);
    // Of these three calls only this one names an AVTransport subscriber. The receiver must
    // therefore hold two events in all, and SEQ 1 on the second shows that the other calls used up
    // no sequence number.
    EXPECT_EQ(avt->SendLastChange("0", &state, 1, sid.c_str()), 0);
    const std::vector<std::string> events = receiver.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(HeaderOf(events[1], "SEQ"), "1");
    // Nor later.
    EXPECT_EQ(receiver.WaitFor(3, 300).size(), 2u);

    const std::string gone =
        HttpExchange(port, "UNSUBSCRIBE /avt/event HTTP/1.1\r\nHOST: 127.0.0.1\r\nSID: " + sid + "\r\n\r\n");
    EXPECT_EQ(gone.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << gone;
    // The report can come after the HTTP answer, so this waits for it instead of reading the list
    // directly.
    EXPECT_EQ(handler.Unsubscribed(1), std::vector<std::string>{sid});

    avt->Stop();
    // Once stopped, both calls give -6. The null SID gave 0 while the service ran, so the stopped
    // state takes precedence over the SID.
    EXPECT_EQ(avt->SendLastChange("0", &state, 1, sid.c_str()), -6);
    EXPECT_EQ(avt->SendLastChange("0", &state, 1, nullptr), -6);
}

// Uses the services without a device, calling HandleRequest directly to check the return codes and
// that nothing is sent in these cases.
TEST(AVServicesDirectTest, RequestsThatGetNoAnswer) {
    IUpnpAVTransport* avt = GetUpnpAVTransportService(nullptr, nullptr);
    ASSERT_NE(avt, nullptr);
    EXPECT_EQ(avt->GetDescriptor()->GetKind(), UPNP_SERVICE_KIND_AV_TRANSPORT);
    EXPECT_STREQ(avt->GetDescriptor()->GetServiceType(), kAvtType.c_str());
    EXPECT_STREQ(avt->GetDescriptor()->GetServiceId(), "urn:upnp-org:serviceId:AVTransport");
    IUpnpRenderingControl* rcs = GetUpnpRenderingControlService(nullptr, nullptr);
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(rcs->GetDescriptor()->GetKind(), UPNP_SERVICE_KIND_RENDERING_CONTROL);
    EXPECT_STREQ(rcs->GetDescriptor()->GetServiceId(), "urn:upnp-org:serviceId:RenderingControl");
    EXPECT_EQ(avt->SendLastChange("0", nullptr, 0, nullptr), -6);  // created stopped

    FakeConnection connection("127.0.0.1", "127.0.0.1");
    const std::string get = "GET /avt/scpd.xml HTTP/1.1\r\nHOST: x\r\n\r\n";
    const std::string noAction = "POST /avt/control HTTP/1.1\r\nHOST: x\r\nCONTENT-LENGTH: 0\r\n\r\n";
    const std::string post = "POST /avt/control HTTP/1.1\r\nHOST: x\r\nSOAPACTION: \"" + kAvtType +
                             "#Play\"\r\nCONTENT-LENGTH: 0\r\n\r\n";
    // A null connection or null data gives -1, and a GET gives -3. A POST without SOAPACTION gives
    // -1, and so does one whose body cannot be read.
    struct Case {
        IUpnpClientHandler* connection;
        const std::string* data;
        int32_t result;
    } cases[] = {{nullptr, &post, -1}, {&connection, nullptr, -1}, {&connection, &get, -3},
                 {&connection, &noAction, -1}, {&connection, &post, -1}};  // the fake reads no body
    // Both services get the same requests, including the /avt/ paths, and must return the same
    // codes. The casts give the list a single element type.
    for (IUpnpService* service : {static_cast<IUpnpService*>(avt), static_cast<IUpnpService*>(rcs)})
        for (const Case& c : cases)
            EXPECT_EQ(service->HandleRequest(c.connection, c.data ? c.data->data() : nullptr,
                                             c.data ? static_cast<uint32_t>(c.data->size()) : 0),
                      c.result);
    // Checked once after all ten calls, two services with five cases each: none of them may have
    // written a response.
    EXPECT_EQ(connection.responses, 0);
    // No device holds these services, so the test releases the references it got when it created
    // them.
    avt->Release();
    rcs->Release();
}

}  // namespace
