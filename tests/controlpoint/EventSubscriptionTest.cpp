// The control point's event subscriptions over loopback against a publisher double (a
// scripted server whose answers a test decides request by request): one SUBSCRIBE per
// URL, renewals that carry only SID and TIMEOUT, UNSUBSCRIBE, attempts without a usable
// answer made again, a renewal answered 412 followed by a fresh SUBSCRIBE, a renewal
// in flight never started twice; and the NOTIFY side: a matched NOTIFY answered 200 and
// handed to the listeners as event variables, an unknown SID 412, malformed requests
// refused, bodies that are no property set delivered without variables, a SEQ gap
// renewing at once.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "ControlPointDoubles.h"
#include "ControlPointFixture.h"
#include "core/soap/EventDocuments.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

using Subscriptions = ControlPointFixture;

std::string Granted(const std::string& sid, int seconds) {
    return HttpAnswer(200, "", "SID: " + sid + "\r\nTIMEOUT: Second-" + std::to_string(seconds) + "\r\n");
}

// "subscribe", "renew" or "unsubscribe" with the path, e.g. "renew /evt".
std::string KindOf(const std::string& request) {
    const std::string path = request.substr(request.find(' ') + 1, request.find(" HTTP/") - request.find(' ') - 1);
    if (request.rfind("UNSUBSCRIBE ", 0) == 0) return "unsubscribe " + path;
    if (request.rfind("SUBSCRIBE ", 0) != 0) return "other " + path;
    return (HeaderValue(request, "SID").empty() ? "subscribe " : "renew ") + path;
}

std::vector<std::string> Kinds(const std::vector<std::string>& requests, const std::string& path = "") {
    std::vector<std::string> kinds;
    for (const std::string& r : requests)
        if (path.empty() || KindOf(r).find(" " + path) != std::string::npos) kinds.push_back(KindOf(r));
    return kinds;
}

// The CALLBACK of a first SUBSCRIBE: port and path.
struct Callback {
    uint16_t port = 0;
    std::string path;
};
Callback CallbackOf(const std::string& request) {
    std::smatch m;
    const std::string value = HeaderValue(request, "CALLBACK");
    if (!std::regex_match(value, m, std::regex(R"(<http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32})>)"))) return {};
    return {static_cast<uint16_t>(std::stoi(m[1])), m[2]};
}

std::string PropertySet(const std::vector<std::pair<std::string, std::string>>& properties) {
    std::vector<UpnpNameValuePair> pairs;
    for (const auto& p : properties)
        pairs.push_back({const_cast<char*>(p.first.c_str()), const_cast<char*>(p.second.c_str())});
    const XmlOutput set = BuildPropertySet(pairs.data(), static_cast<int32_t>(pairs.size()));
    return std::string(XmlOutputText(set), static_cast<size_t>(XmlOutputLength(set)));
}

// A LastChange document as our renderer publishes it.
std::string LastChange(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<UpnpNameValuePair> values;
    std::vector<UpnpXmlElement> elements;
    char val[] = "val";
    values.reserve(variables.size());
    for (const auto& v : variables) values.push_back({val, const_cast<char*>(v.second.c_str())});
    for (size_t i = 0; i < variables.size(); ++i)
        elements.push_back({const_cast<char*>(variables[i].first.c_str()), nullptr, &values[i], 1});
    const XmlOutput document = BuildLastChange("urn:schemas-upnp-org:metadata-1-0/AVT/", "0", elements.data(),
                                               static_cast<int32_t>(elements.size()));
    return std::string(XmlOutputText(document), static_cast<size_t>(XmlOutputLength(document)));
}

std::string Notify(const Callback& to, const std::string& sid, const std::string& seq, const std::string& body,
                   const std::string& nts = "upnp:propchange") {
    return "NOTIFY " + to.path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(to.port) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: " + nts + "\r\nSID: " + sid +
           "\r\nSEQ: " + seq + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

uint16_t LocalPortOf(const sockaddr* address) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::vector<RecordingListener::Event> NotifyEvents(RecordingListener& listener) {
    std::vector<RecordingListener::Event> found;
    for (const auto& e : listener.Events())
        if (e.code == UPNP_CP_EVENT_NOTIFY) found.push_back(e);
    return found;
}

// One record and one SUBSCRIBE per URL however often it is named; the SUBSCRIBE asks for
// 30 seconds with CALLBACK and NT, the renewal (due at half of the 2 seconds granted)
// carries SID and TIMEOUT only, UNSUBSCRIBE the SID, and then the record is gone.
TEST_F(Subscriptions, SubscribeRenewAndUnsubscribe) {
    server.SetResponder([](const std::string& request, size_t) {
        return ScriptedAnswer{KindOf(request).rfind("unsubscribe", 0) == 0 ? HttpAnswer(200, "") : Granted("uuid:one", 2)};
    });
    const std::string url = server.Url("/evt");
    const char* urls[] = {url.c_str(), url.c_str()};
    ASSERT_EQ(point->Subscribe(urls, 2), 0);
    ASSERT_EQ(point->Subscribe(urls, 1), 0);
    EXPECT_EQ(point->GetSubscriptionCount(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return point->GetConnectionCount() == 0; }, 10000));
    std::vector<std::string> requests = server.Requests();
    const std::string host = "HOST: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    const std::string tail = R"(DATE: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT\r\n)"
                             R"(User-Agent: Win/OSX/\*nix \[32/64\], UPnP/1\.0, Quorvan Control Point/9\.8\.11\.2814\r\n)"
                             R"(Connection: Close\r\n\r\n)";
    EXPECT_TRUE(std::regex_match(requests[0], std::regex("SUBSCRIBE /evt HTTP/1\\.1\r\n" + host +
                                                         "CALLBACK: <http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{32}>\r\n"
                                                         "NT: upnp:event\r\nTIMEOUT: Second-30\r\n" + tail)))
        << requests[0];
    const sockaddr* notifyListener = point->GetListenerAddress(false);
    ASSERT_NE(notifyListener, nullptr);
    EXPECT_EQ(CallbackOf(requests[0]).port, LocalPortOf(notifyListener));
    EXPECT_TRUE(std::regex_match(requests[1], std::regex("SUBSCRIBE /evt HTTP/1\\.1\r\n" + host +
                                                         "SID: uuid:one\r\nTIMEOUT: Second-30\r\n" + tail)))
        << requests[1];
    EXPECT_EQ(point->GetSubscriptionSid(url.c_str()), "uuid:one");

    ASSERT_EQ(point->Unsubscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionCount() == 0; }, 10000));
    // A renewal already on its way may still arrive after it.
    std::vector<std::string> unsubscribes;
    for (const std::string& r : server.Requests())
        if (KindOf(r) == "unsubscribe /evt") unsubscribes.push_back(r);
    ASSERT_EQ(unsubscribes.size(), 1u);
    EXPECT_TRUE(std::regex_match(unsubscribes[0],
                                 std::regex("UNSUBSCRIBE /evt HTTP/1\\.1\r\n" + host + "SID: uuid:one\r\n" + tail)))
        << unsubscribes[0];
    EXPECT_EQ(point->Unsubscribe(urls, 1), -1);  // nothing is subscribed any more
    ASSERT_TRUE(JobsEnded());
}

// A URL whose SUBSCRIBE got no SID is not unsubscribed: nothing is sent and the record
// stays. Without URLs: -7.
TEST_F(Subscriptions, UnsubscribeWithoutSidSendsNothing) {
    server.SetResponder([](const std::string&, size_t) { return ScriptedAnswer{HttpAnswer(500, "")}; });
    const std::string url = server.Url("/evt");
    const char* urls[] = {url.c_str()};
    EXPECT_EQ(point->Subscribe(nullptr, 1), -7);
    EXPECT_EQ(point->Subscribe(urls, 0), -7);
    EXPECT_EQ(point->Unsubscribe(urls, 1), -1);
    ASSERT_EQ(point->Subscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1 && point->GetConnectionCount() == 0; }, 10000));
    EXPECT_EQ(point->Unsubscribe(urls, 1), 0);
    EXPECT_EQ(point->GetConnectionCount(), 0u);
    EXPECT_EQ(point->GetSubscriptionCount(), 1u);
    EXPECT_EQ(point->GetSubscriptionSid(url.c_str()), "");
}

// An attempt that got no answer, then one answered 500, are made again (each with a
// callback path of its own) until one is granted. A renewal whose answer never comes
// is not started again while another subscription goes on renewing.
TEST_F(Subscriptions, FailedAttemptsAreMadeAgainAndRenewalsInFlightAreNot) {
    point->SetRetryDelay(200);
    // The third attempt of /flaky is granted; before it, no answer and a 500.
    std::atomic<int> flakyAttempts{0};
    server.SetResponder([&flakyAttempts](const std::string& request, size_t) {
        const std::string kind = KindOf(request);
        if (kind == "renew /slow") return ScriptedAnswer{"", false, true};
        if (kind == "subscribe /slow") return ScriptedAnswer{Granted("uuid:slow", 2)};
        if (kind.find("/steady") != std::string::npos) return ScriptedAnswer{Granted("uuid:steady", 2)};
        const int attempt = flakyAttempts++;
        if (attempt == 0) return ScriptedAnswer{"", true};
        if (attempt == 1) return ScriptedAnswer{HttpAnswer(500, "")};
        return ScriptedAnswer{Granted("uuid:flaky", 30)};
    });
    const std::string flaky = server.Url("/flaky"), slow = server.Url("/slow"), steady = server.Url("/steady");
    const char* urls[] = {flaky.c_str(), slow.c_str(), steady.c_str()};
    ASSERT_EQ(point->Subscribe(urls, 3), 0);
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionSid(flaky.c_str()) == "uuid:flaky"; }, 10000));
    const std::vector<std::string> flakyRequests = [&] {
        std::vector<std::string> found;
        for (const std::string& r : server.Requests())
            if (KindOf(r) == "subscribe /flaky") found.push_back(r);
        return found;
    }();
    ASSERT_EQ(flakyRequests.size(), 3u);
    EXPECT_NE(CallbackOf(flakyRequests[0]).path, CallbackOf(flakyRequests[1]).path);
    EXPECT_NE(CallbackOf(flakyRequests[1]).path, CallbackOf(flakyRequests[2]).path);

    // Once the renewal of /slow waits for its answer, /steady renews every second: by its
    // third renewal after that, /slow would have been renewed again twice.
    ASSERT_TRUE(WaitUntil([&] { return Kinds(server.Requests(), "/slow").size() == 2; }, 10000));
    const size_t steadyBefore = Kinds(server.Requests(), "/steady").size();
    ASSERT_TRUE(WaitUntil([&] { return Kinds(server.Requests(), "/steady").size() >= steadyBefore + 3; }, 15000));
    EXPECT_EQ(Kinds(server.Requests(), "/slow"), (std::vector<std::string>{"subscribe /slow", "renew /slow"}));
    EXPECT_EQ(Kinds(server.Requests(), "/flaky").size(), 3u);  // granted for 30 s: no renewal yet
}

// A renewal answered 412 forgets the SID and subscribes afresh; a SEQ gap renews at once
// rather than at the usual time (15 s here); the old SID is answered 412 from then on.
TEST_F(Subscriptions, SeqGapRenewsAndRenewalRefusedSubscribesAfresh) {
    std::atomic<int> firsts{0};
    server.SetResponder([&firsts](const std::string& request, size_t) {
        const std::string kind = KindOf(request);
        if (kind == "renew /evt") return ScriptedAnswer{HttpAnswer(412, "")};
        if (kind == "subscribe /evt") return ScriptedAnswer{Granted(firsts++ == 0 ? "uuid:a" : "uuid:b", 30)};
        return ScriptedAnswer{HttpAnswer(200, "")};
    });
    const std::string url = server.Url("/evt");
    const char* urls[] = {url.c_str()};
    ASSERT_EQ(point->Subscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionSid(url.c_str()) == "uuid:a"; }, 10000));
    const Callback callback = CallbackOf(server.Requests().at(0));
    ASSERT_NE(callback.port, 0);
    const std::string body = PropertySet({{"SystemUpdateID", "4"}});
    EXPECT_EQ(StatusOf(SendHttpRequest(callback.port, Notify(callback, "uuid:a", "0", body))), 200);
    EXPECT_EQ(StatusOf(SendHttpRequest(callback.port, Notify(callback, "uuid:a", "1", body))), 200);
    EXPECT_EQ(Kinds(server.Requests()), (std::vector<std::string>{"subscribe /evt"}));
    // SEQ 2 is missing: the event still counts, and the subscription is renewed.
    EXPECT_EQ(StatusOf(SendHttpRequest(callback.port, Notify(callback, "uuid:a", "3", body))), 200);
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionSid(url.c_str()) == "uuid:b"; }, 10000));
    EXPECT_EQ(Kinds(server.Requests()), (std::vector<std::string>{"subscribe /evt", "renew /evt", "subscribe /evt"}));
    EXPECT_EQ(NotifyEvents(listener).size(), 3u);
    EXPECT_EQ(StatusOf(SendHttpRequest(callback.port, Notify(callback, "uuid:a", "4", body))), 412);
    const Callback fresh = CallbackOf(server.Requests().back());
    EXPECT_EQ(StatusOf(SendHttpRequest(fresh.port, Notify(fresh, "uuid:b", "0", body))), 200);
    EXPECT_EQ(NotifyEvents(listener).size(), 4u);
}

// Every NOTIFY on the callback gets the answer its form calls for; the matched ones reach
// the listeners with the subscription's URL and SID, their variables in document order
// (a LastChange opened into its InstanceID and the variables inside). A listener may
// subscribe from inside the event.
TEST_F(Subscriptions, NotifyAnswersAndEventVariables) {
    server.SetResponder([](const std::string& request, size_t) {
        return ScriptedAnswer{Granted(KindOf(request) == "subscribe /evt" ? "uuid:s1" : "uuid:other", 30)};
    });
    const std::string url = server.Url("/evt"), other = server.Url("/other");
    const char* urls[] = {url.c_str()};
    listener.then = [&](const RecordingListener::Event& e) {
        const char* more[] = {other.c_str()};
        if (e.code == UPNP_CP_EVENT_NOTIFY) point->Subscribe(more, 1);
    };
    ASSERT_EQ(point->Subscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionSid(url.c_str()) == "uuid:s1"; }, 10000));
    const Callback to = CallbackOf(server.Requests().at(0));
    ASSERT_NE(to.port, 0);
    const std::string lastChange =
        LastChange({{"TransportState", "PLAYING"}, {"CurrentTrackURI", "http://10.0.0.2/a?b=1&c=<2>"}});
    const std::string doctype =
        "<?xml version=\"1.0\"?><!DOCTYPE e:propertyset [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><V>&b;</V></e:property>"
        "</e:propertyset>";
    const struct {
        const char* name;
        std::string request;
        int status;
        const char* variables;  // NULL: no event
    } cases[] = {
        {"LastChangeThenPlain", Notify(to, "uuid:s1", "0", PropertySet({{"LastChange", lastChange}, {"Volume", "7"}})),
         200,
         "InstanceID@val=0;TransportState@val=PLAYING;CurrentTrackURI@val=http://10.0.0.2/a?b=1&c=<2>;Volume=7;"},
        {"PlainThenLastChange",
         Notify(to, "uuid:s1", "1", PropertySet({{"A_ARG", ""}, {"LastChange", LastChange({{"Mute", "1"}})}})), 200,
         "A_ARG;InstanceID@val=0;Mute@val=1;"},
        {"EntitiesAreNotExpanded", Notify(to, "uuid:s1", "2", doctype), 200, ""},
        {"NotWellFormed", Notify(to, "uuid:s1", "3", "<e:propertyset><e:property>"), 200, ""},
        {"OtherRoot", Notify(to, "uuid:s1", "4", "<root><property><V>1</V></property></root>"), 200, ""},
        {"NoBody", Notify(to, "uuid:s1", "5", ""), 200, ""},
        {"UnknownSid", Notify(to, "uuid:nobody", "0", PropertySet({{"V", "1"}})), 412, nullptr},
        {"WrongNts", Notify(to, "uuid:s1", "6", PropertySet({{"V", "1"}}), "upnp:other"), 412, nullptr},
        {"NoSid", "NOTIFY / HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nContent-Length: 0\r\n\r\n", 412,
         nullptr},
        {"NoNt", "NOTIFY / HTTP/1.1\r\nNTS: upnp:propchange\r\nSID: uuid:s1\r\nContent-Length: 0\r\n\r\n", 400, nullptr},
        {"NotANotify", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 500, nullptr},
        {"Malformed", "NOTIFY\r\n\r\n", 500, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = NotifyEvents(listener).size();
        const std::string answer = SendHttpRequest(to.port, c.request);
        EXPECT_EQ(StatusOf(answer), c.status);
        // Only a matched NOTIFY leaves the publisher's connection open.
        EXPECT_EQ(HeaderValue(answer, "Connection"), c.status == 200 ? "Keep-Alive" : "Close") << answer;
        const auto events = NotifyEvents(listener);
        if (!c.variables) {
            EXPECT_EQ(events.size(), before);
            continue;
        }
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().data, c.variables);
        EXPECT_EQ(events.back().url, url);
        EXPECT_EQ(events.back().text, "uuid:s1");
        EXPECT_EQ(events.back().status, 0);
    }
    EXPECT_EQ(Kinds(server.Requests(), "/evt"), (std::vector<std::string>{"subscribe /evt"}));  // no gap: no renewal
    ASSERT_TRUE(WaitUntil([&] { return point->GetSubscriptionSid(other.c_str()) == "uuid:other"; }, 10000));
    EXPECT_EQ(Kinds(server.Requests(), "/other"), (std::vector<std::string>{"subscribe /other"}));
    // Stop frees the records without UNSUBSCRIBE; a NOTIFY after a restart is unknown.
    listener.then = nullptr;
    ASSERT_EQ(point->Stop(), 0);
    EXPECT_EQ(point->GetSubscriptionCount(), 0u);
    ASSERT_EQ(point->Start(), 0);
    EXPECT_EQ(StatusOf(SendHttpRequest(to.port, Notify(to, "uuid:s1", "7", PropertySet({{"V", "1"}})))), 412);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// With listeners of both families, a publisher reached over IPv6 is given the IPv6
// listener's address and port, one over IPv4 the IPv4 listener's.
TEST_F(Subscriptions, EachFamilysCallbackNamesItsOwnListener) {
    ScriptedHttpServer server6(true);
    if (server6.Port() == 0) GTEST_SKIP() << "no ::1 here";
    // Without a bind address (the fixture's sends from 127.0.0.1 only).
    CUpnpControlPoint* dual = CUpnpControlPoint::Create(&CountingHost::Api, &discoverer);
    ASSERT_NE(dual, nullptr);
    ASSERT_EQ(dual->Init(nullptr, 0), 0);
    const sockaddr* v4 = dual->GetListenerAddress(false);
    const sockaddr* v6 = dual->GetListenerAddress(true);
    ASSERT_NE(v4, nullptr);
    if (v6 && dual->Start() == 0) {
        const auto grant = [](const std::string&, size_t) { return ScriptedAnswer{Granted("uuid:f", 30)}; };
        server.SetResponder(grant);
        server6.SetResponder(grant);
        const std::string url4 = server.Url("/evt"), url6 = server6.Url("/evt");
        const char* urls[] = {url4.c_str(), url6.c_str()};
        ASSERT_EQ(dual->Subscribe(urls, 2), 0);
        ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1 && server6.Requests().size() == 1; }, 10000));
        const std::string request6 = server6.Requests()[0];
        EXPECT_EQ(HeaderValue(request6, "HOST"), "[::1]:" + std::to_string(server6.Port()));
        const uint16_t port6 = ntohs(reinterpret_cast<const sockaddr_in6*>(v6)->sin6_port);
        EXPECT_TRUE(std::regex_match(HeaderValue(request6, "CALLBACK"),
                                     std::regex("<http://\\[::1\\]:" + std::to_string(port6) + "/[0-9a-f]{32}>")))
            << request6;
        EXPECT_EQ(CallbackOf(server.Requests()[0]).port, LocalPortOf(v4));
    }
    EXPECT_EQ(dual->Release(), 0);
    if (!v6) GTEST_SKIP() << "no IPv6 listener here";
}

}  // namespace
