// The root device's SSDP presence and search answers, in the network harness: exact
// NOTIFY datagrams and their counts, and unicast answers to a table of search targets.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/CUpnpDevice.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/GroupListener.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kCdType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kCmType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Builds the whole expected datagram, since the tests compare byte for byte. For the device's own
// UDN the USN is the NT itself; for another target it is the UDN, two colons and the target, as in
// uuid:UDN::upnp:rootdevice. A byebye carries the same headers as an alive and differs only in
// NTS.
std::string Notify(const std::string& nt, bool byebye, const std::string& location) {
    const std::string udn = TestRootDevice::kUdn;
    const std::string usn = nt == "uuid:" + udn ? nt : "uuid:" + udn + "::" + nt;
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nNT: " + nt +
           "\r\nNTS: " + (byebye ? "ssdp:byebye" : "ssdp:alive") + "\r\nLOCATION: " + location +
           "\r\nUSN: " + usn + "\r\nSERVER: " + TestRootDevice::kServer + "\r\n\r\n";
}

// Each text twice, in any order.
std::vector<std::string> Twice(const std::vector<std::string>& texts) {
    std::vector<std::string> all;
    // Puts in two copies of each text; the sort after it makes the list comparable with Sorted
    // output, whatever order the datagrams came in.
    for (const std::string& t : texts) all.insert(all.end(), 2, t);
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Only this device's datagrams: other tests may run devices on loopback meanwhile.
std::vector<std::string> Naming(const std::vector<std::string>& datagrams, const std::string& location) {
    // The complete LOCATION line is matched with its line ends, so a location that merely starts
    // like this one is not taken.
    std::vector<std::string> mine;
    for (const std::string& d : datagrams)
        if (d.find("\r\nLOCATION: " + location + "\r\n") != std::string::npos) mine.push_back(d);
    return mine;
}

// A unicast receiver for search answers.
class AnswerSocket {
public:
    // A colon in the host text selects IPv6. Binding to port 0 lets the system choose a free port,
    // and getsockname reads it back into port, which the tests then name as the searcher's port.
    explicit AnswerSocket(const char* host) {
        const bool v6 = std::strchr(host, ':') != nullptr;
        m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = MakeAddress(host, 0);
        socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        bind(m_fd, AsSockaddr(address), length);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin6_port);  // sin_port sits at the same offset
    }
    ~AnswerSocket() { close(m_fd); }
    // The timeout applies to each wait and not to the whole call: it starts afresh after a
    // datagram, and the method returns once the socket has been quiet that long. Datagrams stay in
    // the order of arrival.
    std::vector<std::string> Collect(int milliseconds) {
        std::vector<std::string> got;
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, milliseconds) == 1) {
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
            if (n < 0) break;
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
};

std::string Header(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    // The 4 covers the line break before the name and the colon and blank after it: for ST the
    // value starts 6 bytes past the match.
    const size_t start = at + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

// Starts from a configured but stopped device on IPv4 loopback and one IPv6 link address. Outside
// the harness SetUp skips before anything is created, so device and interfaces are still null when
// TearDown runs.
class DevicePresence : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
        scope = if_nametoindex("qv0");
        ASSERT_NE(scope, 0u);
        // The link address carries the scope number of qv0, since a link-local address alone does
        // not tell which interface it belongs to.
        interfaces = new FakeInterfaceList({"127.0.0.1/8", "fe80::c0:1%" + std::to_string(scope)});
        provider.deviceTemplate = "<root/>";
        device = TestRootDevice::Create();
        device->SetInterfaceList(interfaces);
        // No address is given, so an IPv4 and an IPv6 listener both have to come up; their ports
        // are asked for afterwards.
        ASSERT_EQ(device->Init(0, nullptr, 1, "/description.xml", &provider), 0);
        port4 = device->GetListenerPort(false);
        port6 = device->GetListenerPort(true);
        ASSERT_NE(port4, 0);
        ASSERT_NE(port6, 0);
        location4 = "http://127.0.0.1:" + std::to_string(port4) + "/description.xml";
        // Services have to follow Init, which drops those added before it.
        ASSERT_EQ(device->AddService(&directory), 0);
        ASSERT_EQ(device->AddService(&manager), 0);
    }
    void TearDown() override {
        // The device goes first, because it was given the interface list and could otherwise
        // outlive it.
        if (device) device->Release();
        delete interfaces;
    }

    uint32_t scope = 0;
    FakeInterfaceList* interfaces = nullptr;
    FakeProvider provider;
    FakeService directory{kCdType, "urn:upnp-org:serviceId:ContentDirectory", "/cd"};
    FakeService manager{kCmType, "urn:upnp-org:serviceId:ConnectionManager", "/cm"};
    TestRootDevice* device = nullptr;
    uint16_t port4 = 0, port6 = 0;
    std::string location4;
};

TEST_F(DevicePresence, AliveAndByeByeSetsAreExact) {
    // Both groups are listened to before Start, or the first notifications could be missed.
    GroupListener group(false);
    GroupListener group6(true);
    ASSERT_TRUE(group.ok() && group6.ok());
    // With both services running the set has five targets: the root device, the UDN, the device
    // type and the two service types. Each is sent twice, which makes the ten IPv6 datagrams
    // counted below.
    directory.Start();
    manager.Start();
    ASSERT_EQ(device->Start(), 0);
    const std::vector<std::string> alive = Naming(group.Collect(600), location4);
    const std::string udnNt = std::string("uuid:") + TestRootDevice::kUdn;
    EXPECT_EQ(Sorted(alive), Twice({Notify("upnp:rootdevice", false, location4), Notify(udnNt, false, location4),
                                    Notify(TestRootDevice::kType, false, location4), Notify(kCdType, false, location4),
                                    Notify(kCmType, false, location4)}));
    // The IPv6 set names the IPv6 listener's own port on the link's address.
    const std::string location6 = "http://[fe80::c0:1]:" + std::to_string(port6) + "/description.xml";
    const std::vector<std::string> alive6 = Naming(group6.Collect(300), location6);
    ASSERT_EQ(alive6.size(), 10u);

    // A service of its own: its one message, twice.
    EXPECT_EQ(device->AnnounceService(&directory), 0);
    EXPECT_EQ(Naming(group.Collect(300), location4), Twice({Notify(kCdType, false, location4)}));
    group6.Collect(100);

    // Stop: the services stop first, so the byebye set names them.
    EXPECT_EQ(device->Stop(), 0);
    EXPECT_EQ(Sorted(Naming(group.Collect(600), location4)),
              Twice({Notify("upnp:rootdevice", true, location4), Notify(udnNt, true, location4),
                     Notify(TestRootDevice::kType, true, location4), Notify(kCdType, true, location4),
                     Notify(kCmType, true, location4)}));
    EXPECT_EQ(device->Stop(), 0);
    EXPECT_TRUE(Naming(group.Collect(300), location4).empty());  // a stopped device is silent
}

TEST_F(DevicePresence, DeviceWithoutServicesSendsNothing) {
    GroupListener group(false);
    ASSERT_TRUE(group.ok());
    ASSERT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);  // drops the services
    ASSERT_EQ(device->Start(), 0);
    // This Init may have opened another port than the one in SetUp, so the location is built anew
    // and location4 is not used.
    const std::string location = "http://127.0.0.1:" + std::to_string(device->GetListenerPort(false)) +
                                 "/description.xml";
    EXPECT_TRUE(Naming(group.Collect(400), location).empty());
    device->Stop();
    EXPECT_TRUE(Naming(group.Collect(300), location).empty());
}

TEST_F(DevicePresence, SearchTargetsGetTheirAnswers) {
    directory.Start();  // the ConnectionManager stays stopped
    ASSERT_EQ(device->Start(), 0);
    const std::string udnNt = std::string("uuid:") + TestRootDevice::kUdn;
    const std::string prefix = udnNt + "::";
    // Answers are listed in the order in which they must arrive. The bare UDN without uuid: gets
    // none; with uuid: and in capitals it is answered in the device's own spelling. The stopped
    // ConnectionManager is missing from the ssdp:all answers.
    const struct {
        const char* target;
        std::vector<std::pair<std::string, std::string>> answers;  // ST, USN
    } cases[] = {
        {"ssdp:all",
         {{"upnp:rootdevice", prefix + "upnp:rootdevice"},
          {udnNt, udnNt},
          {TestRootDevice::kType, prefix + TestRootDevice::kType},
          {kCdType, prefix + kCdType}}},
        {"UPNP:ROOTDEVICE", {{"upnp:rootdevice", prefix + "upnp:rootdevice"}}},
        {TestRootDevice::kUdn, {}},
        {"uuid:1CE6A023-E2CC-43BC-80C0-0123456789AB", {{udnNt, udnNt}}},
        {TestRootDevice::kType, {{TestRootDevice::kType, prefix + TestRootDevice::kType}}},
        {kCdType, {{kCdType, prefix + kCdType}}},
        {kCmType, {}},  // stopped
        {"urn:schemas-upnp-org:service:AVTransport:1", {}},
    };
    AnswerSocket receiver("127.0.0.1");
    for (const auto& c : cases) {
        device->OnSearchRequest("127.0.0.1", receiver.port, c.target, nullptr);
        const std::vector<std::string> got = receiver.Collect(200);
        // An ASSERT, since the loop below indexes the expected answers by what was received.
        ASSERT_EQ(got.size(), c.answers.size()) << c.target;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << got[i];
            EXPECT_EQ(Header(got[i], "ST"), c.answers[i].first) << c.target;
            EXPECT_EQ(Header(got[i], "USN"), c.answers[i].second) << c.target;
            EXPECT_EQ(Header(got[i], "LOCATION"), location4);
            EXPECT_EQ(Header(got[i], "CACHE-CONTROL"), "max-age=1800");
            // EXT has no value and no blank after its colon, so Header could not find it.
            EXPECT_NE(got[i].find("\r\nEXT:\r\n"), std::string::npos);
            EXPECT_EQ(Header(got[i], "SERVER"), TestRootDevice::kServer);
        }
    }
    // The ConnectionManager once started is found too.
    manager.Start();
    device->OnSearchRequest("127.0.0.1", receiver.port, kCmType, nullptr);
    EXPECT_EQ(receiver.Collect(200).size(), 1u);

    // IPv6 over the link: the IPv6 listener's port.
    AnswerSocket receiver6(("fe80::c0:1%" + std::to_string(scope)).c_str());
    device->OnSearchRequest(("fe80::c0:1%" + std::to_string(scope)).c_str(), receiver6.port, "upnp:rootdevice",
                            nullptr);
    const std::vector<std::string> got6 = receiver6.Collect(200);
    ASSERT_EQ(got6.size(), 1u);
    // The scope is part of the address the answer goes to, but it does not appear in the LOCATION.
    EXPECT_EQ(Header(got6[0], "LOCATION"), "http://[fe80::c0:1]:" + std::to_string(port6) + "/description.xml");

    // Not from a local network, without a port, or to a stopped device: no answer.
    device->OnSearchRequest("10.199.0.2", receiver.port, "ssdp:all", nullptr);
    device->OnSearchRequest("127.0.0.1", 0, "ssdp:all", nullptr);
    device->Stop();
    device->OnSearchRequest("127.0.0.1", receiver.port, "ssdp:all", nullptr);
    // One quiet period covers all three calls, as none of them may produce a datagram.
    EXPECT_TRUE(receiver.Collect(200).empty());
}

}  // namespace
