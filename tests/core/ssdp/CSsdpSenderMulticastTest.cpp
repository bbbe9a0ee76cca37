/*
 * Sends SSDP searches and notifications through CSsdpSender and compares what arrives on the
 * multicast group with the expected text, byte for byte. A wire case opens a listener, then a
 * sending socket, makes one send call and collects the datagrams; these cases run only inside the
 * network harness. The other tests need no harness: they check the -1 results for a null socket or
 * oversized text, and how SsdpIsByeBye picks its token. Sockets stay the property of the test,
 * which destroys them itself.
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

#include "core/ssdp/CSsdpSender.h"
#include "support/GroupListener.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
// Returns null both when no socket is created and when Open fails; otherwise the caller must
// Destroy the socket. The IPv6 local address names its interface after the percent sign because a
// link-local address is ambiguous without one.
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

// With msearch set, nt and byebye are not read, which is why the search rows hold nullptr and
// false there.
struct SsdpCase {
    const char* name;
    bool ipv6;
    bool msearch;
    const char* nt;
    bool byebye;
    const char* expected;
};

// The test passes the bare id 1234, so the rows fix how USN is built: NT upnp:rootdevice gives
// uuid:1234::upnp:rootdevice, while NT uuid:1234 gives uuid:1234 alone. MAN and MX come from the
// sender, since the caller supplies only the ST line.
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
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    const SsdpCase& c = GetParam();
    // The listener has to be on the group before anything is sent, since a multicast datagram is
    // not kept for later members.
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
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.expected);
    EXPECT_EQ(got[1], c.expected);
    socket->Destroy();
}

INSTANTIATE_TEST_SUITE_P(All, CSsdpSenderWire, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SsdpCase>& i) { return i.param.name; });

TEST(CSsdpSender, RefusesWhatDoesNotFitAndMissingSocket) {
    CSsdpSender none(nullptr, nullptr);
    EXPECT_EQ(none.SendMSearch("ST: ssdp:all\r\n"), -1);
    EXPECT_EQ(none.SendNotify("upnp:rootdevice", false, "http://a/", "1", "s"), -1);

    INetSocket* socket = NetCreateSocket(nullptr);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(socket->Open("127.0.0.1", 9, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    CSsdpSender sender(nullptr, socket);
    // The socket is open here, so -1 can only come from the length: an ST line of 1106 characters,
    // and below it a URL of 2109.
    const std::string longTarget = "ST: " + std::string(1100, 'x') + "\r\n";
    EXPECT_EQ(sender.SendMSearch(longTarget.c_str()), -1);
    const std::string longLocation = "http://a/" + std::string(2100, 'y');
    EXPECT_EQ(sender.SendNotify("upnp:rootdevice", false, longLocation.c_str(), "1", "s"), -1);
    socket->Destroy();
}

// The scan ignores case and goes by whichever of the two tokens comes first, so a byebye in a
// later header does not override an earlier alive. With neither token the answer is false.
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
    // sizeof counts the terminating NUL, so 17 - 2 = 15 characters are offered and the token loses
    // its last letter.
    EXPECT_FALSE(SsdpIsByeBye(cut, static_cast<int32_t>(sizeof cut - 2)));
    EXPECT_FALSE(SsdpIsByeBye(cut, 0));
    EXPECT_FALSE(SsdpIsByeBye(nullptr, 10));
}
