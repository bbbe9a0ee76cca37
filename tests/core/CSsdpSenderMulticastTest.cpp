/*
 * Sends SSDP searches and notices through a real UDP socket and compares what arrives at a
 * separate group member byte for byte. Each wire case joins the group first, then sends, then
 * collects until the line falls silent. Those cases need the interface qv0 and skip unless the
 * environment announces the harness; the refusal and token tests use only loopback or plain text
 * and run anywhere.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CSsdpSender.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
// Only the exact value "1" counts: an unset or empty variable, or "true", makes the wire cases
// skip.
bool InHarness() {
    const char* v = std::getenv("QV_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

// A plain receiver of the SSDP group on port 1900, independent of the code under test.
class GroupListener {
public:
    // Failures are gathered in m_ok rather than thrown. If socket() fails, bind on -1 fails too,
    // so ok() still reports it, and the join is tried only after a successful bind.
    explicit GroupListener(bool ipv6) {
        m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Must come before bind, where it takes effect: it lets port 1900 be shared with another
        // socket that also set the option.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ipv6) {
            // Keeps this socket off IPv4, so it neither collides with an IPv4 user of port 1900
            // nor receives IPv4 datagrams.
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            // The zeroed address is the wildcard. Bound to one unicast address, the socket would
            // not be given datagrams addressed to the group.
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(1900);
            m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ipv6_mreq m{};
            inet_pton(AF_INET6, "ff02::c", &m.ipv6mr_multiaddr);
            // ff02::c has link-local scope, so the membership belongs to one link and has to name
            // the one the sender uses.
            m.ipv6mr_interface = if_nametoindex("qv0");
            m_ok = m_ok && setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(1900);
            m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ip_mreqn m{};
            inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
            // With imr_ifindex left at zero, this address selects the interface: loopback, the
            // same one the IPv4 sender is opened on.
            inet_pton(AF_INET, "127.0.0.1", &m.imr_address);
            m_ok = m_ok && setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        }
    }
    ~GroupListener() { close(m_fd); }
    bool ok() const { return m_ok; }

    // Datagrams that arrive within the time.
    std::vector<std::string> Collect(int milliseconds) {
        std::vector<std::string> got;
        pollfd p{m_fd, POLLIN, 0};
        // The limit applies to each wait, not to the whole call. With 300, datagrams at 0 and 100
        // ms end the loop at about 400 ms, after one full silent interval.
        while (poll(&p, 1, milliseconds) == 1) {
            char buffer[4096];
            ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            // Zero is not an error here: an empty datagram is kept as an empty string and so still
            // counts.
            if (n < 0) break;
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Gives an open socket the caller must Destroy, or null if creating or opening it failed; a socket
// that did not open is destroyed here.
INetSocket* OpenSender(bool ipv6) {
    INetSocket* s = NetCreateSocket(nullptr);
    const char* group = ipv6 ? "FF02::C" : "239.255.255.250";
    const char* local = ipv6 ? "fe80::c0:1%qv0" : "127.0.0.1";
    if (s && s->Open(group, 1900, local, 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM) != NET_RESULT_DONE) {
        s->Destroy();
        return nullptr;
    }
    return s;
}

struct SsdpCase {
    // Becomes the test name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool ipv6;
    bool msearch;
    // Used, like byebye, only when msearch is false.
    const char* nt;
    bool byebye;
    const char* expected;
};

// The expected texts repeat the location, "1234" and server arguments given in the test body, so
// both must change together. The USN depends on nt: "upnp:rootdevice" gives
// "uuid:1234::upnp:rootdevice", while "uuid:1234" already is the device's own name and stands
// alone. An IPv6 group is bracketed in HOST.
const SsdpCase kCases[] = {
    {"msearch_v4", false, true, nullptr, false,
     "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
     "ST: ssdp:all\r\n\r\n"},
    {"msearch_v6", true, true, nullptr, false,
     "M-SEARCH * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
     "ST: ssdp:all\r\n\r\n"},
    {"alive_root_v4", false, false, "upnp:rootdevice", false,
     "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
     "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nLOCATION: http://10.199.0.1:4004/d.xml\r\n"
     "USN: uuid:1234::upnp:rootdevice\r\nSERVER: Test/1.0 UPnP/1.0 Q/1\r\n\r\n"},
    {"alive_udn_v4", false, false, "uuid:1234", false,
     "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
     "NT: uuid:1234\r\nNTS: ssdp:alive\r\nLOCATION: http://10.199.0.1:4004/d.xml\r\n"
     "USN: uuid:1234\r\nSERVER: Test/1.0 UPnP/1.0 Q/1\r\n\r\n"},
    {"byebye_root_v6", true, false, "upnp:rootdevice", true,
     "NOTIFY * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
     "NT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\nLOCATION: http://10.199.0.1:4004/d.xml\r\n"
     "USN: uuid:1234::upnp:rootdevice\r\nSERVER: Test/1.0 UPnP/1.0 Q/1\r\n\r\n"},
    {"byebye_udn_v6", true, false, "uuid:1234", true,
     "NOTIFY * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
     "NT: uuid:1234\r\nNTS: ssdp:byebye\r\nLOCATION: http://10.199.0.1:4004/d.xml\r\n"
     "USN: uuid:1234\r\nSERVER: Test/1.0 UPnP/1.0 Q/1\r\n\r\n"},
};
}  // namespace

class CSsdpSenderWire : public ::testing::TestWithParam<SsdpCase> {};

// Exact bytes, two datagrams per call and no more.
TEST_P(CSsdpSenderWire, SendsTheExactTextTwice) {
    if (!InHarness()) GTEST_SKIP() << "needs tests/netns";
    const SsdpCase& c = GetParam();
    // Joined before anything is sent, because a datagram sent before the join would not be
    // delivered to it.
    GroupListener listener(c.ipv6);
    ASSERT_TRUE(listener.ok());
    INetSocket* socket = OpenSender(c.ipv6);
    ASSERT_NE(socket, nullptr);
    CSsdpSender sender(nullptr, socket);
    const int32_t rc = c.msearch ? sender.SendMSearch("ST: ssdp:all\r\n")
                                 : sender.SendNotify(c.nt, c.byebye, "http://10.199.0.1:4004/d.xml",
                                                     "1234", "Test/1.0 UPnP/1.0 Q/1");
    EXPECT_EQ(rc, 0);
    const std::vector<std::string> got = listener.Collect(300);
    // Fatal on mismatch, since the next lines index both entries. A third datagram would fail here
    // as well.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.expected);
    EXPECT_EQ(got[1], c.expected);
    socket->Destroy();
}

INSTANTIATE_TEST_SUITE_P(All, CSsdpSenderWire, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SsdpCase>& i) { return i.param.name; });

// Two separate reasons for -1: no socket at all, and text too long. The second half opens a
// working loopback socket so that the missing one cannot explain the refusal.
TEST(CSsdpSender, RefusesWhatDoesNotFitAndMissingSocket) {
    CSsdpSender none(nullptr, nullptr);
    EXPECT_EQ(none.SendMSearch("ST: ssdp:all\r\n"), -1);
    EXPECT_EQ(none.SendNotify("upnp:rootdevice", false, "http://a/", "1", "s"), -1);

    INetSocket* socket = NetCreateSocket(nullptr);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(socket->Open("127.0.0.1", 9, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    CSsdpSender sender(nullptr, socket);
    // 4 + 1100 + 2 = 1106 bytes before the fixed request lines are added. The test shows that this
    // is too long, not where the limit lies.
    const std::string longTarget = "ST: " + std::string(1100, 'x') + "\r\n";
    EXPECT_EQ(sender.SendMSearch(longTarget.c_str()), -1);
    const std::string longLocation = "http://a/" + std::string(2100, 'y');
    EXPECT_EQ(sender.SendNotify("upnp:rootdevice", false, longLocation.c_str(), "1", "s"), -1);
    socket->Destroy();
}

// Whichever of the two tokens comes first settles the answer, in either letter case and even
// outside an NTS line; with neither present the answer is false.
TEST(SsdpIsByeBye, FirstTokenDecides) {
    struct {
        const char* text;
        bool byebye;
    } cases[] = {
        {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", false},
        {"NOTIFY * HTTP/1.1\r\nNTS: SSDP:BYEBYE\r\n\r\n", true},
        {"NOTIFY * HTTP/1.1\r\nNT: x\r\n\r\n", false},
        {"NTS: ssdp:alive\r\nX: ssdp:byebye\r\n", false},
        {"ssdp:byebye ssdp:alive", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SsdpIsByeBye(c.text, static_cast<int32_t>(std::strlen(c.text))), c.byebye) << c.text;
    // The token must lie within the length.
    const char cut[] = "NTS: ssdp:byebye";
    // sizeof counts the terminator, so 17 - 2 = 15 passes all but the final "e". A scan running
    // past the length would find the whole token.
    EXPECT_FALSE(SsdpIsByeBye(cut, static_cast<int32_t>(sizeof cut - 2)));
    EXPECT_FALSE(SsdpIsByeBye(cut, 0));
    EXPECT_FALSE(SsdpIsByeBye(nullptr, 10));
}
