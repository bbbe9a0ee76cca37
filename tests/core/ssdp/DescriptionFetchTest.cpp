// Description and service-description retrieval over a loopback HTTP server that
// answers each request target with scripted bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "INetInterfaceList.h"
#include "INetSocket.h"
#include "core/description/CUpnpDeviceDescriptorRecognizer.h"
#include "core/http/HttpDocumentFetch.h"
#include "core/platform/OsPrimitives.h"
#include "support/CountingHost.h"
#include "support/LoopbackSockets.h"

using Quorvan::Nevrasca::INetInterfaceList;
using Quorvan::Nevrasca::INetSocket;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A file that cannot be opened yields an empty string, which then shows up as a failed fetch in
// the test that uses it.
std::string Fixture(const std::string& name) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    std::ifstream in(dir + "/descriptions/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Content-Length is the byte count of the body, so the answer is complete by construction; tests
// of broken lengths write their header by hand.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Getters may return null, and building a std::string from null is undefined. The substitute also
// makes such a failure readable.
std::string Text(const char* text) { return text ? text : "(null)"; }

// An answer of this text is no answer: the connection stays silent for a while.
const char kSilence[] = "(silence)";

// Answers every connection with the bytes mapped to its request target (404 for the
// others) and closes it; keeps every request it read.
class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(std::map<std::string, std::string> answers) : m_answers(std::move(answers)) {
        m_listener = OpenLoopbackListener("127.0.0.1", &m_port);
        // The thread starts last, when the answers and the port are set. Without a listener there
        // is no thread and the port stays 0.
        if (m_listener) m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedHttpServer() {
        // The thread uses the listener until it ends, so the order is flag, join, Destroy. If the
        // thread is playing silence, the join waits that out.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener) m_listener->Destroy();
    }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<std::string> Requests() {
        // Returns a copy made under the lock, since the server thread may be adding to the list.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::vector<std::string> Targets() {
        std::vector<std::string> targets;
        for (const std::string& request : Requests()) {
            // The target lies between the first two spaces: "GET /cms.xml HTTP/1.1" gives
            // "/cms.xml".
            const size_t start = request.find(' ') + 1;
            targets.push_back(request.substr(start, request.find(' ', start) - start));
        }
        return targets;
    }

private:
    void Run() {
        while (!m_stop) {
            // The wait is short so that m_stop is looked at again even when nobody connects.
            if (m_listener->WaitReady(false, 50) != NET_RESULT_DONE) continue;
            const int handle = m_listener->Accept(nullptr, nullptr, nullptr, nullptr);
            if (handle == NET_INVALID_HANDLE) continue;
            // Connections are served one after another on this thread, so a client that comes
            // during a silent answer has to wait its turn.
            INetSocket* connection = NetCreateSocket(nullptr);
            connection->Attach(handle, nullptr, 0, nullptr, 0, 1, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM);
            connection->SetBlocking(2);
            std::string request;
            char buffer[2048];
            uint32_t got = 0;
            // A request may arrive in pieces, so reading goes on until the blank line that ends
            // the headers, or until the peer closes or receiving fails.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   connection->Receive(buffer, sizeof buffer, &got, 0) == NET_RESULT_DONE) {
                request.append(buffer, got);
            }
            // Without a space, npos + 1 wraps to 0 and the whole text becomes the target, which
            // then matches no answer and gets the 404.
            const size_t start = request.find(' ') + 1;
            const std::string target = request.substr(start, request.find(' ', start) - start);
            {
                // Recorded before the answer goes out: a client that has its answer can count on
                // finding its request in the list.
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
            }
            auto found = m_answers.find(target);
            const std::string answer = found != m_answers.end()
                                           ? found->second
                                           : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            uint32_t sent = 0;
            // The connection is held open without a byte and then closed, so the client sees
            // silence first and an end of stream later.
            if (answer == kSilence)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            else
                connection->Send(answer.data(), static_cast<uint32_t>(answer.size()), &sent);
            connection->Destroy();
        }
    }

    // Not changed once the thread runs, so it is read there without the lock; m_lock guards
    // m_requests alone.
    std::map<std::string, std::string> m_answers;
    INetSocket* m_listener = nullptr;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class DescriptionFetch : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        m_interfaces = NetCreateInterfaceList(nullptr);
        ASSERT_NE(m_interfaces, nullptr);
        ASSERT_EQ(m_interfaces->Refresh(1), 0);
    }
    void TearDown() override {
        // The interface list does not draw on CountingHost, so the count below covers just the
        // records and their texts.
        if (m_interfaces) m_interfaces->Release();
        EXPECT_EQ(CountingHost::Get().live.load(), 0) << "every text and record returned";
    }
    CUpnpDeviceDescriptorRecognizer* NewRecord() {
        CUpnpDeviceDescriptorRecognizer* record = CUpnpDeviceDescriptorRecognizer::Create(CountingHost::Api);
        // A record without a network to judge addresses by refuses every location, so tests that
        // expect a fetch must go through here. The caller deletes the record.
        record->SetReachableNetwork(m_interfaces, 0);
        return record;
    }
    // AddLocation's result for a description answered with these bytes.
    int32_t FetchAnswer(const std::string& answer) {
        // Each call has its own server and port, so no state passes between cases. The record is
        // deleted before the server goes.
        ScriptedHttpServer server({{"/desc.xml", answer}});
        CUpnpDeviceDescriptorRecognizer* record = NewRecord();
        const int32_t result = record->AddLocation(server.Url("/desc.xml").c_str());
        delete record;
        return result;
    }

    INetInterfaceList* m_interfaces = nullptr;
};

TEST_F(DescriptionFetch, ReadsDeviceServicesAndActionsResolvingScpdUrls) {
    ScriptedHttpServer server({{"/upnp/desc.xml", Ok(Fixture("description.xml"))},
                               {"/upnp/scpd/cds.xml", Ok(Fixture("cds.xml"))},
                               {"/cms.xml", Ok(Fixture("cms.xml"))}});
    CUpnpDeviceDescriptorRecognizer* record = NewRecord();
    ASSERT_EQ(record->AddLocation(server.Url("/upnp/desc.xml").c_str()), 0);

    EXPECT_EQ(record->GetKind(), UPNP_DEVICE_KIND_MEDIA_SERVER);
    EXPECT_EQ(Text(record->GetFriendlyName()), "Fixture Server & Co");
    EXPECT_EQ(Text(record->GetManufacturer(nullptr)), "Fixture Works");
    EXPECT_FALSE(record->HasNonLoopbackLocation());
    ASSERT_EQ(record->GetServiceCount(), 3u);

    IUpnpServiceDescriptor* cds = record->GetService(0);
    EXPECT_EQ(cds->GetKind(), UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
    // The stored URLs are paths without scheme or host, and the SCPD path has already been
    // resolved against the location of the description.
    EXPECT_EQ(Text(cds->GetScpdUrl()), "/upnp/scpd/cds.xml");
    EXPECT_EQ(Text(cds->GetControlUrl()), "/control/cds");
    EXPECT_EQ(Text(cds->GetEventSubUrl()), "/event/cds");
    EXPECT_EQ(Text(cds->GetServiceId()), "urn:upnp-org:serviceId:ContentDirectory");
    // Action names are matched without regard to case: the same cds.xml is asked for "Browse" in a
    // later test.
    EXPECT_TRUE(cds->HasAction("browse"));
    EXPECT_TRUE(cds->HasAction("Search"));
    EXPECT_FALSE(cds->HasAction("Stop"));

    IUpnpServiceDescriptor* cms = record->GetService(1);
    EXPECT_EQ(Text(cms->GetScpdUrl()), "/cms.xml");
    EXPECT_TRUE(cms->HasAction("GetProtocolInfo"));

    // Fields before serviceType are not read: no SCPD URL, no fetch, no actions.
    IUpnpServiceDescriptor* early = record->GetService(2);
    EXPECT_EQ(early->GetKind(), UPNP_SERVICE_KIND_OTHER);
    EXPECT_EQ(early->GetScpdUrl(), nullptr);
    EXPECT_EQ(early->GetControlUrl(), nullptr);
    EXPECT_EQ(Text(early->GetServiceId()), "urn:example-com:serviceId:Early");
    delete record;

    // The order matters too: the description comes first, then one SCPD for each service that has
    // a URL, in service order. The third service causes no request.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/upnp/desc.xml", "/upnp/scpd/cds.xml", "/cms.xml"}));
    // The CRLF on both sides makes the search match the whole header line, port included, and not
    // part of a longer value.
    const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    for (const std::string& request : server.Requests()) {
        EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;
        EXPECT_NE(request.find(host), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nConnection: Close\r\n"), std::string::npos) << request;
    }
}

TEST_F(DescriptionFetch, AnswersThatDoNotMakeADeviceFail) {
    const std::string description = Fixture("description.xml");
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 65000\r\n\r\n";
    // Each row lacks one thing a device needs. A perfectly good description still fails without
    // Content-Length. The "cut short" answer promises 5000 bytes and closes after at most 300. The
    // largest length is 2^64 - 1, to which not even one byte can be added in 64 bits without
    // wrapping to zero.
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!"},
        {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"no Content-Length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + description},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + description.substr(0, 300)},
        {"length beyond 64 bits' reach", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nx"},
        {"header and body above 65,535", header + std::string(65000, ' ')},
        {"not XML", Ok("this is no document")},
        {"root is not root", Ok("<scpd><actionList/></scpd>")},
        {"DOCTYPE", Ok("<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY e \"x\">]><root><device/></root>")},
        {"no answer at all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FetchAnswer(c.answer), -1) << c.name;
}

TEST_F(DescriptionFetch, SizeLimitIsHeaderAndBodyTogether) {
    const std::string xml = "<root><device><friendlyName>edge</friendlyName></device></root>";
    // Both sides of the border are tried. Ok("") is 62 bytes with a one-digit length; a five-digit
    // length adds 4, so the body gets total - 66 bytes.
    for (const uint32_t total : {kFetchedDocumentLimit, kFetchedDocumentLimit + 1}) {
        // Padded with a comment; the body's length has five digits either way.
        const size_t bodySize = total - (Ok("").size() + 4);
        // The 7 stands for the comment's own marks, four characters to open and three to close;
        // the rest of the body is filled with x.
        const std::string answer = Ok(xml + "<!--" + std::string(bodySize - xml.size() - 7, 'x') + "-->");
        // Guards the arithmetic above: if the header in Ok changed, the test would otherwise probe
        // the wrong size unnoticed.
        ASSERT_EQ(answer.size(), total);
        EXPECT_EQ(FetchAnswer(answer), total == kFetchedDocumentLimit ? 0 : -1) << total;
    }
}

TEST_F(DescriptionFetch, FetchesOnlyFromNumericLocalHosts) {
    ScriptedHttpServer server({{"/desc.xml", Ok(Fixture("description.xml"))}});
    const std::string port = std::to_string(server.Port());
    // The server holds a valid description under /desc.xml, so a host wrongly accepted would show
    // up as a success or as a recorded request.
    const std::string cases[] = {
        "http://localhost:" + port + "/desc.xml",  // a name is never looked up
        "http://198.51.100.7:" + port + "/desc.xml",  // TEST-NET-2, on no local subnet
        "http://127.0.0.1:" + port + "/" + std::string(1100, 'p'),  // the request cannot fit
        "no url at all",
    };
    for (const std::string& url : cases) {
        CUpnpDeviceDescriptorRecognizer* record = NewRecord();
        EXPECT_EQ(record->AddLocation(url.c_str()), -1) << url;
        delete record;
    }
    CUpnpDeviceDescriptorRecognizer* unscoped = CUpnpDeviceDescriptorRecognizer::Create(CountingHost::Api);
    EXPECT_EQ(unscoped->AddLocation(server.Url("/desc.xml").c_str()), -1) << "no network given";
    delete unscoped;
    // The refusals have to come before anything is sent, not after an answer.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DescriptionFetch, ServiceDescriptionsGiveUpOnSilenceAndPastTheirDeadline) {
    ScriptedHttpServer server({{"/silent.xml", kSilence}, {"/cds.xml", Ok(Fixture("cds.xml"))}});
    CUpnpServiceDescriptorRecognizer* service = CUpnpServiceDescriptorRecognizer::Create(CountingHost::Api);
    // The server closes this connection without a byte, so the service is left with no actions but
    // can still be used for the next fetch.
    service->FetchScpd("/silent.xml", "127.0.0.1", server.Port());
    EXPECT_FALSE(service->HasAction("Browse"));
    // A deadline one tick in the past. The path is one the server answers well, so only the
    // deadline can keep the action list empty.
    service->FetchScpd("/cds.xml", "127.0.0.1", server.Port(), GetTickCountMs() - 1);
    EXPECT_FALSE(service->HasAction("Browse")) << "no fetch starts past the deadline";
    service->FetchScpd("/cds.xml", "127.0.0.1", server.Port());
    EXPECT_TRUE(service->HasAction("Browse"));
    delete service;
    // Two requests for three calls: the late one never reached the server.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/silent.xml", "/cds.xml"}));
}

TEST_F(DescriptionFetch, NewLocationsAreOrderedByReach) {
    // A routable IPv4 address moves ahead of link-local IPv6 and of loopback, whichever came
    // first. Between two loopback addresses the earlier one keeps the front, as the last row
    // shows.
    const struct {
        const char* first;
        const char* second;
        const char* front;
        bool nonLoopback;
    } cases[] = {
        {"http://[fe80::1]:80/d.xml", "http://10.0.0.5:80/d.xml", "http://10.0.0.5:80/d.xml", true},
        {"http://127.0.0.1:80/d.xml", "http://10.0.0.5:80/d.xml", "http://10.0.0.5:80/d.xml", true},
        {"http://10.0.0.5:80/d.xml", "http://[fe80::1]:80/d.xml", "http://10.0.0.5:80/d.xml", true},
        {"http://127.0.0.1:80/d.xml", "http://[::1]:80/d.xml", "http://127.0.0.1:80/d.xml", false},
    };
    for (const auto& c : cases) {
        CUpnpDeviceDescriptorRecognizer* record = NewRecord();
        // Nothing has to answer at these addresses: only the order and the comparison of the URLs
        // are tested.
        ASSERT_TRUE(record->AppendLocation(c.first));
        EXPECT_TRUE(record->AddLocationIfNew(c.second));
        EXPECT_FALSE(record->AddLocationIfNew(c.second)) << "known already";
        EXPECT_EQ(Text(record->GetLocation(0)), c.front) << c.first << " then " << c.second;
        EXPECT_EQ(record->HasNonLoopbackLocation(), c.nonLoopback) << c.first;
        delete record;
    }
    CUpnpDeviceDescriptorRecognizer* known = NewRecord();
    CUpnpDeviceDescriptorRecognizer* heard = NewRecord();
    known->AppendLocation("http://10.0.0.5:80/d.xml");
    // Scheme and path differ from the known location only in case, so the merge finds nothing new
    // and returns false.
    heard->AppendLocation("HTTP://10.0.0.5:80/D.XML");
    EXPECT_FALSE(known->MergeLocations(*heard)) << "case is ignored";
    heard->AppendLocation("http://10.0.0.6:80/d.xml");
    // Of the two locations in heard, one is known and one is new; the result is true as soon as
    // something was added, and the new one follows at index 1.
    EXPECT_TRUE(known->MergeLocations(*heard));
    EXPECT_EQ(Text(known->GetLocation(1)), "http://10.0.0.6:80/d.xml");
    delete known;
    delete heard;
}

}  // namespace
