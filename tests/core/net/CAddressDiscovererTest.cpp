#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/CAddressDiscoverer.h"
#include "core/net/LoopbackUrl.h"
#include "support/CountingHost.h"
#include "support/FakeInterfaceList.h"

namespace {

using Quorvan::Nevrasca::INetInterfaceList;

class TestDiscoverer : public CAddressDiscoverer {
public:
    using CAddressDiscoverer::SetHostName;
    using CAddressDiscoverer::SetInterfaceList;
    using CAddressDiscoverer::SetOwnAddresses;
};

std::string Build(CAddressDiscoverer& discoverer, const char* local, uint16_t localPort,
                  const char* peer, uint16_t defaultPort, const char* path,
                  int32_t* result = nullptr) {
    const sockaddr_in6 localAddress = MakeAddress(local, localPort);
    const sockaddr_in6 peerAddress = peer ? MakeAddress(peer, 40000) : sockaddr_in6{};
    char url[256];
    std::memset(url, 'x', sizeof(url));
    const int32_t r =
        discoverer.BuildUrl(url, sizeof(url), AsSockaddr(localAddress),
                            peer ? AsSockaddr(peerAddress) : nullptr, defaultPort, path);
    if (result) *result = r;
    return r == 0 ? std::string(url) : "(" + std::string(url) + ")";
}

// The machine of most cases: two IPv4 subnets, loopback, a link-local address on
// interface 4 and a global IPv6 address listed after ::1.
const char* const kMachine = "127.0.0.1/8 192.168.1.5/24 10.0.0.5/8 ::1 fe80::1%4 2001:db8::5";

std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

TEST(CAddressDiscoverer, BuildUrlFacesThePeer) {
    const struct {
        const char* interfaces;
        const char* ownIPv4;
        const char* ownIPv6;
        const char* local;
        uint16_t localPort;
        const char* peer;
        const char* expected;  // with the default port 8080 and the path "/d"
    } cases[] = {
        // Unspecified local address: the interface whose subnet holds the peer.
        {kMachine, nullptr, nullptr, "0.0.0.0", 49152, "192.168.1.20", "http://192.168.1.5:49152/d"},
        {kMachine, nullptr, nullptr, "0.0.0.0", 49152, "10.20.30.40", "http://10.0.0.5:49152/d"},
        {kMachine, nullptr, nullptr, "0.0.0.0", 49152, "127.0.0.1", "http://127.0.0.1:49152/d"},
        // IPv4-mapped peers and local addresses are plain IPv4.
        {kMachine, nullptr, nullptr, "0.0.0.0", 1, "::ffff:192.168.1.20", "http://192.168.1.5:1/d"},
        {kMachine, nullptr, nullptr, "::ffff:0.0.0.0", 5000, "10.1.1.1", "http://10.0.0.5:5000/d"},
        // Port 0 takes the default port.
        {kMachine, nullptr, nullptr, "0.0.0.0", 0, "192.168.1.20", "http://192.168.1.5:8080/d"},
        // IPv6: a link-local peer gets the address on its link, without the zone.
        {kMachine, nullptr, nullptr, "::", 49152, "fe80::99%4", "http://[fe80::1]:49152/d"},
        // A global peer gets the global address, never ::1 (listed first, same scope 0)...
        {kMachine, nullptr, nullptr, "::", 49152, "2001:db8::99", "http://[2001:db8::5]:49152/d"},
        // ... and nothing local-only even as a fallback: the host name instead.
        {"::1 fe80::1%4", nullptr, "fe80::7", "::", 1, "2001:db8::99", "http://testhost:1/d"},
        // A link-local fallback is fine for a peer on a link.
        {"::1", nullptr, "fe80::7", "::", 1, "fe80::99%9", "http://[fe80::7]:1/d"},
        // No facing interface: the host name's own address, else the host name.
        {kMachine, "192.168.1.77", nullptr, "0.0.0.0", 1, "172.16.0.9", "http://192.168.1.77:1/d"},
        {kMachine, "192.168.1.77", nullptr, "0.0.0.0", 1, nullptr, "http://192.168.1.77:1/d"},
        {kMachine, nullptr, "2001:db8::77", "::", 1, nullptr, "http://[2001:db8::77]:1/d"},
        {kMachine, nullptr, nullptr, "0.0.0.0", 1, "172.16.0.9", "http://testhost:1/d"},
        {"", nullptr, nullptr, "0.0.0.0", 0, nullptr, "http://testhost:8080/d"},
        // An IPv4 entry without a mask faces nobody.
        {"192.168.1.5/0", nullptr, nullptr, "0.0.0.0", 1, "192.168.1.20", "http://testhost:1/d"},
        // An IPv4 peer of a dual-stack listener is not handed the IPv6 own address.
        {"", "192.168.1.77", "2001:db8::77", "::", 1, "::ffff:172.16.0.9", "http://192.168.1.77:1/d"},
        // A specific local address is the host, whoever asks.
        {kMachine, "192.168.1.77", nullptr, "10.0.0.5", 1, "192.168.1.20", "http://10.0.0.5:1/d"},
        {kMachine, nullptr, nullptr, "fe80::1%4", 1900, nullptr, "http://[fe80::1]:1900/d"},
    };
    for (const auto& row : cases) {
        FakeInterfaceList list(Words(row.interfaces));
        TestDiscoverer discoverer;
        discoverer.SetInterfaceList(&list);
        discoverer.SetHostName("testhost");
        const sockaddr_in6 own4 = row.ownIPv4 ? MakeAddress(row.ownIPv4, 0) : sockaddr_in6{};
        const sockaddr_in6 own6 = row.ownIPv6 ? MakeAddress(row.ownIPv6, 0) : sockaddr_in6{};
        discoverer.SetOwnAddresses(row.ownIPv4 ? AsSockaddr(own4) : nullptr,
                                   row.ownIPv6 ? AsSockaddr(own6) : nullptr);
        EXPECT_EQ(Build(discoverer, row.local, row.localPort, row.peer, 8080, "/d"), row.expected)
            << row.interfaces << " | " << row.local << " peer " << (row.peer ? row.peer : "none");
    }
}

TEST(CAddressDiscoverer, BuildUrlRefusesWhatItCannotWrite) {
    FakeInterfaceList list(Words(kMachine));
    {
        TestDiscoverer discoverer;
        discoverer.SetInterfaceList(&list);
        EXPECT_EQ(list.Count(), 2);
        const sockaddr_in6 local = MakeAddress("0.0.0.0", 80);

        // No host name and nothing facing the peer: no URL rather than "http://:80".
        int32_t result = 0;
        EXPECT_EQ(Build(discoverer, "0.0.0.0", 80, "172.16.0.9", 80, "/", &result), "()");
        EXPECT_EQ(result, -1);

        discoverer.SetHostName("testhost");
        EXPECT_EQ(Build(discoverer, "0.0.0.0", 80, nullptr, 80, nullptr), "http://testhost:80");

        // A URL one byte too long for the buffer is not cut short.
        char url[21];
        ASSERT_EQ(std::strlen("http://testhost:80/a"), 20u);
        EXPECT_EQ(discoverer.BuildUrl(url, 20, AsSockaddr(local), nullptr, 80, "/a"), -1);
        EXPECT_STREQ(url, "");
        EXPECT_EQ(discoverer.BuildUrl(url, 21, AsSockaddr(local), nullptr, 80, "/a"), 0);
        EXPECT_STREQ(url, "http://testhost:80/a");

        EXPECT_EQ(discoverer.BuildUrl(url, sizeof(url), nullptr, nullptr, 80, "/"), -1);
        EXPECT_EQ(discoverer.BuildUrl(nullptr, 0, AsSockaddr(local), nullptr, 80, "/"), -1);
    }
    EXPECT_EQ(list.Count(), 1);  // the discoverer let go of its reference
}

// On this machine: the host name is read, and a host name that resolves to a loopback
// address (Debian maps it to 127.0.1.1) never becomes the host of a URL.
TEST(CAddressDiscoverer, RefreshReadsThisMachine) {
    CountingHost::Reset();
    {
        CAddressDiscoverer discoverer;
        ASSERT_EQ(discoverer.Refresh(CountingHost::Api), 0);
        char name[256] = {};
        ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
        EXPECT_STREQ(discoverer.GetHostName(), name);
        ASSERT_NE(discoverer.GetInterfaceList(), nullptr);

        for (const char* local : {"0.0.0.0", "::"}) {
            const std::string url = Build(discoverer, local, 8200, nullptr, 80, "/x");
            EXPECT_EQ(url.find("http://127."), std::string::npos) << url;
            EXPECT_EQ(url.find("[::1]"), std::string::npos) << url;
            EXPECT_EQ(url.substr(url.size() - 7), ":8200/x") << url;
        }
        // A second Refresh refreshes the list it made (nothing is made twice or leaked).
        EXPECT_EQ(discoverer.Refresh(CountingHost::Api), 0);
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
}

// The interfaces of the test namespace: both ends of the veth pair sit in 10.199.0.0/24
// (either may face a peer there); a link-local peer is faced by the address on its link.
TEST(CAddressDiscoverer, BuildUrlOverTheNamespaceInterfaces) {
    const char* flag = std::getenv("QV_NETNS");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "needs tests/netns";
    CAddressDiscoverer discoverer;
    ASSERT_EQ(discoverer.Refresh(nullptr), 0);
    const std::string qv0 = std::to_string(if_nametoindex("qv0"));
    const std::string v4 = Build(discoverer, "0.0.0.0", 49152, "10.199.0.77", 80, "/d");
    EXPECT_TRUE(v4 == "http://10.199.0.1:49152/d" || v4 == "http://10.199.0.2:49152/d") << v4;
    EXPECT_EQ(Build(discoverer, "::", 49152, ("fe80::c0:2%" + qv0).c_str(), 80, "/d"),
              "http://[fe80::c0:1]:49152/d");
    EXPECT_EQ(Build(discoverer, "0.0.0.0", 49152, "127.0.0.1", 80, "/d"),
              "http://127.0.0.1:49152/d");
}

TEST(IsLoopbackUrl, OnlyTheLoopbackAddressCounts) {
    char thisHost[256] = {};
    ASSERT_EQ(gethostname(thisHost, sizeof(thisHost) - 1), 0);
    const std::string ownName = std::string("http://") + thisHost + ":80/";
    const struct {
        const char* url;
        int32_t result;
        bool loopback;
        bool ipv6;
    } cases[] = {
        {"http://127.0.0.1:49152/desc.xml", 0, true, false},
        {"http://127.0.0.1/", 0, true, false},
        {"http://127.0.0.2:80/", 0, false, false},
        {"http://127.1.2.3/", 0, false, false},
        {"http://192.168.1.5:80/", 0, false, false},
        {"http://[::1]:5000/x", 0, true, true},
        {"http://[fe80::1]:80/", 0, false, true},
        {"http://[::ffff:127.0.0.1]/", 0, false, true},
        {"http://localhost:8080/", 0, true, false},
        {"http://LocalHost/", 0, true, false},
        // Other names are not looked up, even this machine's own (which /etc/hosts
        // may map to a loopback address).
        {ownName.c_str(), 0, false, false},
        {"http://media.example.invalid/", 0, false, false},
        {"http://:80/", -1, false, false},
        {"http://[::1/", -1, false, false},
    };
    CountingHost::Reset();
    for (const auto& row : cases) {
        bool loopback = !row.loopback;
        bool ipv6 = !row.ipv6;
        auto hostMalloc = reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc"));
        auto hostFree = reinterpret_cast<UpnpFreeFunc>(CountingHost::Api("free"));
        EXPECT_EQ(IsLoopbackUrl(row.url, hostMalloc, hostFree, &loopback, &ipv6), row.result)
            << row.url;
        EXPECT_EQ(loopback, row.loopback) << row.url;
        EXPECT_EQ(ipv6, row.ipv6) << row.url;
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
    bool loopback = true;
    bool ipv6 = true;
    EXPECT_EQ(IsLoopbackUrl(nullptr, nullptr, nullptr, &loopback, &ipv6), -1);
    EXPECT_EQ(IsLoopbackUrl("http://127.0.0.1/", nullptr, nullptr, &loopback, &ipv6), 0);
    EXPECT_TRUE(loopback);
}

}  // namespace
