/*
 * Checks the text side of the network layer: cutting URLs into parts, telling numeric hosts from
 * names, and turning address text into bytes or socket addresses and back. Much of it is table
 * driven, with SCOPED_TRACE naming the row that failed. The splitter allocates the strings it
 * returns through the counting host's malloc, and the tests give them back through the matching
 * free. The count of live blocks is shared state in CountingHost, so tests that read it call Reset
 * first and expect zero at the end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

#include "NetAddress.h"
#include "support/CountingHost.h"

namespace {

UpnpMallocFunc HostMalloc() {
    return reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc"));
}
UpnpFreeFunc HostFree() { return reinterpret_cast<UpnpFreeFunc>(CountingHost::Api("free")); }

// Compares and releases in one step: the part is copied into a string, then handed back to the
// host's free, so each returned pointer may go through here once. A null part reads as "<null>",
// which keeps a missing part distinct from an empty one.
std::string Take(char* part) {
    std::string text = part ? part : "<null>";
    HostFree()(part);
    return text;
}

// One URL with the outcome expected of it. Absent parts are written "<null>" rather than nullptr
// because they are compared with the string from Take.
struct SplitCase {
    const char* url;
    int32_t result;
    const char* host;
    uint16_t port;  // preset 80
    const char* path;
    const char* scheme;
    const char* userInfo;
};

// The good rows fix the rules: the host loses its brackets but keeps its zone, a missing path
// becomes "/", a query stays with the path ("h?q=1" gives "/?q=1") while a fragment is dropped,
// and outer blanks are trimmed. A URL without a scheme still splits, with a null scheme. Port 0 is
// accepted, but 65536 is one more than 16 bits can hold.
const SplitCase kSplitCases[] = {
    {"http://192.168.1.5:49152/desc/device.xml", 0, "192.168.1.5", 49152, "/desc/device.xml",
     "http", "<null>"},
    {"http://192.168.1.5/desc.xml", 0, "192.168.1.5", 80, "/desc.xml", "http", "<null>"},
    {"http://192.168.1.5:8080", 0, "192.168.1.5", 8080, "/", "http", "<null>"},
    {"http://192.168.1.5", 0, "192.168.1.5", 80, "/", "http", "<null>"},
    {"http://[::1]:5000/a?b=c#frag", 0, "::1", 5000, "/a?b=c", "http", "<null>"},
    {"http://[fe80::1%3]:49152/x", 0, "fe80::1%3", 49152, "/x", "http", "<null>"},
    {"http://[fe80::1%eth0]/x", 0, "fe80::1%eth0", 80, "/x", "http", "<null>"},
    {"http://h?q=1", 0, "h", 80, "/?q=1", "http", "<null>"},
    {"http://user:pw@10.0.0.1:81/p", 0, "10.0.0.1", 81, "/p", "http", "user:pw"},
    {"10.0.0.1:81/p", 0, "10.0.0.1", 81, "/p", "<null>", "<null>"},
    {" \thttp://10.0.0.1/d.xml  ", 0, "10.0.0.1", 80, "/d.xml", "http", "<null>"},
    {"http://name.local:0/p", 0, "name.local", 0, "/p", "http", "<null>"},
    // Malformed: nothing is left allocated and the preset port stays.
    {"http://[::1:80/x", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://[::1]x/x", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://fe80::1/x", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://host:65536/", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://host:8a/", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://host:/", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http:///path", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://10.0.0.1/a b", -1, "<null>", 80, "<null>", "<null>", "<null>"},
    {"http://10.0.0.1/x\r\nHost: evil", -1, "<null>", 80, "<null>", "<null>", "<null>"},
};

TEST(NetSplitUrl, SplitsUrlsIntoTheirParts) {
    CountingHost::Reset();
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.url);
        char *path = nullptr, *host = nullptr, *scheme = nullptr, *user = nullptr;
        uint16_t port = 80;
        EXPECT_EQ(NetSplitUrl(c.url, &path, &port, &host, &scheme, &user, HostMalloc(), HostFree()),
                  c.result);
        // Failed rows go through Take as well, so a part left behind by a failed split shows up as
        // text instead of "<null>".
        EXPECT_EQ(Take(host), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(Take(path), c.path);
        EXPECT_EQ(Take(scheme), c.scheme);
        EXPECT_EQ(Take(user), c.userInfo);
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
}

// A null output pointer means that the part is not wanted. The test then covers a null URL and a
// host that is out of memory.
TEST(NetSplitUrl, OnlyTheAskedPartsAreMadeAndAFailedCopyLeavesNothing) {
    CountingHost::Reset();
    char* host = nullptr;
    EXPECT_EQ(NetSplitUrl("http://10.0.0.1/x", nullptr, nullptr, &host, nullptr, nullptr,
                          HostMalloc(), HostFree()),
              0);
    EXPECT_EQ(Take(host), "10.0.0.1");
    // A single allocation for a single wanted part: no working copy of the URL is made through the
    // host on the way.
    EXPECT_EQ(CountingHost::Get().mallocs, 1);

    // Take freed the old host string but could not clear this variable, so it still holds the
    // stale pointer. The failing call has to set it to null itself, or a caller that frees its
    // outputs after an error would free the block twice.
    EXPECT_EQ(NetSplitUrl(nullptr, nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(host, nullptr);

    // With two parts wanted and no memory, both outputs must end up null, so the caller has
    // nothing to clean up.
    CountingHost::FailMalloc(true);
    char* path = nullptr;
    EXPECT_EQ(NetSplitUrl("http://10.0.0.1/x", &path, nullptr, &host, nullptr, nullptr,
                          HostMalloc(), HostFree()),
              -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(host, nullptr);
    // The switch belongs to the shared host, so it is turned back before the test ends.
    CountingHost::FailMalloc(false);
    EXPECT_EQ(CountingHost::Get().live, 0);
}

struct HostCase {
    const char* text;
    bool numeric;
    bool ipv6;
};

// Numeric means a complete literal with nothing around it: blanks, URL brackets and the short form
// "127.1" are refused. A zone is allowed on IPv6 alone and must be an index or the name of an
// existing interface, so "%lo" passes while "%nosuchif0" fails. 99999999999 does not fit a 32-bit
// index.
const HostCase kHostCases[] = {
    {"192.168.1.5", true, false},
    {"0.0.0.0", true, false},
    {"::1", true, true},
    {"fe80::1%4", true, true},
    {"fe80::1%lo", true, true},
    {"FF02::C", true, true},
    {"::ffff:1.2.3.4", true, true},
    {"127.1", false, false},
    {"1.2.3.4%1", false, false},
    {"[::1]", false, false},
    {"fe80::1%", false, false},
    {"fe80::1%nosuchif0", false, false},
    {"fe80::1%99999999999", false, false},
    {"host.example", false, false},
    {"", false, false},
    {" 1.2.3.4", false, false},
    {"1.2.3.4 ", false, false},
    {"::1::2", false, false},
};

TEST(NetAddress, NumericHostAndIPv6LiteralTests) {
    for (const HostCase& c : kHostCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetIsNumericHost(c.text), c.numeric);
        EXPECT_EQ(NetIsIPv6Literal(c.text), c.ipv6);
    }
    EXPECT_FALSE(NetIsNumericHost(nullptr));
    EXPECT_FALSE(NetIsIPv6Literal(nullptr));
}

// Text to bytes and back through a socket address: the text comes back as written
// (zones as "%index").
TEST(NetAddress, TextAndAddressRoundTrip) {
    // The expected text is separate from the input because the output is normalised: "FF02::C"
    // returns in lower case, and the zone name in "fe80::1%lo" returns as "%1". That row relies on
    // the loopback interface having index 1.
    struct Case {
        int32_t family;
        const char* text;
        uint32_t scope;
        const char* back;
    } cases[] = {
        {NET_FAMILY_IPV4, "10.199.0.1", 0, "10.199.0.1"},
        {NET_FAMILY_IPV6, "::1", 0, "::1"},
        {NET_FAMILY_IPV6, "fe80::c0:1%7", 7, "fe80::c0:1%7"},
        {NET_FAMILY_IPV6, "fe80::1%lo", 1, "fe80::1%1"},
        {NET_FAMILY_IPV6, "FF02::C", 0, "ff02::c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char bytes[16] = {};
        // 99 is a value no row expects, so a scope of 0 proves that the call wrote it, for IPv4
        // too.
        uint32_t scope = 99;
        ASSERT_EQ(NetStringToAddress(c.family, c.text, bytes, &scope), 0);
        EXPECT_EQ(scope, c.scope);
        sockaddr_storage address{};
        // The socket address is filled in by hand with the system's AF_ constants, since the
        // NET_FAMILY_ numbers need not match them. The port is set but must not show up in the
        // text.
        if (c.family == NET_FAMILY_IPV4) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(1900);
            std::memcpy(&v4->sin_addr, bytes, 4);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(1900);
            std::memcpy(&v6->sin6_addr, bytes, 16);
            v6->sin6_scope_id = scope;
        }
        char text[65];
        ASSERT_EQ(
            NetAddressToString(c.family, reinterpret_cast<sockaddr*>(&address), text, sizeof text),
            0);
        EXPECT_STREQ(text, c.back);
        // The second pass lets the function read the family from the address itself and must give
        // the same text as naming it.
        ASSERT_EQ(NetAddressToString(NET_FAMILY_OF_ADDRESS, reinterpret_cast<sockaddr*>(&address), text, sizeof text),
                  0);
        EXPECT_STREQ(text, c.back);
    }
}

TEST(NetAddress, ConversionsRefuseWrongInput) {
    unsigned char bytes[16];
    EXPECT_EQ(NetStringToAddress(NET_FAMILY_IPV4, "::1", bytes, nullptr), -1);
    EXPECT_EQ(NetStringToAddress(NET_FAMILY_IPV6, "10.0.0.1", bytes, nullptr), -1);
    EXPECT_EQ(NetStringToAddress(NET_FAMILY_IPV4, "10.0.0.1%1", bytes, nullptr), -1);
    EXPECT_EQ(NetStringToAddress(7, "10.0.0.1", bytes, nullptr), -1);
    EXPECT_EQ(NetStringToAddress(NET_FAMILY_IPV4, "host", bytes, nullptr), -1);
    EXPECT_EQ(NetStringToAddress(NET_FAMILY_IPV4, nullptr, bytes, nullptr), -1);

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::c0:1", &v6.sin6_addr);
    v6.sin6_scope_id = 12;
    const auto* address = reinterpret_cast<const sockaddr*>(&v6);
    // Family and buffer are both wrong here; the last check of this test repeats the mismatch with
    // a real buffer.
    EXPECT_EQ(NetAddressToString(NET_FAMILY_IPV4, address, nullptr, 10), -1);
    // "fe80::c0:1%12" is 13 characters: a buffer of exactly 14 holds it, 13 is refused.
    const std::string expected = "fe80::c0:1%12";
    for (size_t size : {expected.size() + 1, expected.size(), size_t{1}}) {
        auto buffer = std::make_unique<char[]>(size);  // exact size: ASan sees any overrun
        int32_t result = NetAddressToString(NET_FAMILY_IPV6, address, buffer.get(), static_cast<uint32_t>(size));
        if (size > expected.size()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(buffer.get(), expected);
        } else {
            EXPECT_EQ(result, -1);
            // make_unique zeroes the buffer, so this catches the start of a cut text left behind
            // by a refused conversion.
            EXPECT_EQ(buffer[0], '\0');
        }
    }
    EXPECT_EQ(NetAddressToString(NET_FAMILY_IPV4, address, std::make_unique<char[]>(64).get(), 64), -1);
}

// Port 80 is passed as the default and shows up in rows that name no port. In "::1" the colons
// belong to the address, so a port after an IPv6 host needs brackets. A colon with no digits after
// it is an error, not a request for the default.
TEST(NetAddress, HostPortToAddress) {
    struct Case {
        const char* text;
        int32_t result;
        int family;
        uint16_t port;
        uint32_t scope;
    } cases[] = {
        {"192.168.1.20:49153", 0, AF_INET, 49153, 0},
        {"192.168.1.20", 0, AF_INET, 80, 0},
        {"[fe80::2%5]:8080", 0, AF_INET6, 8080, 5},
        {"[::1]", 0, AF_INET6, 80, 0},
        {"::1", 0, AF_INET6, 80, 0},
        {"host.example:80", -1, 0, 0, 0},
        {"192.168.1.20:", -1, 0, 0, 0},
        {"192.168.1.20:99999", -1, 0, 0, 0},
        {"[::1", -1, 0, 0, 0},
        {"[::1]:x", -1, 0, 0, 0},
        {"", -1, 0, 0, 0},
    };
    CountingHost::Reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_storage address{};
        ASSERT_EQ(NetHostPortToAddress(c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                       reinterpret_cast<sockaddr*>(&address), 80, HostMalloc(),
                                       HostFree()),
                  c.result);
        // A refused row has no address to compare; its remaining fields are fillers.
        if (c.result != 0) continue;
        ASSERT_EQ(address.ss_family, c.family);
        if (c.family == AF_INET) {
            EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port), c.port);
        } else {
            EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port), c.port);
            EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&address)->sin6_scope_id, c.scope);
        }
    }
    EXPECT_EQ(CountingHost::Get().live, 0);

    // The length decides, not a terminator: the bytes after it are not read.
    const char text[] = "10.0.0.7:81/path";
    sockaddr_in v4{};
    ASSERT_EQ(
        NetHostPortToAddress(text, 10, reinterpret_cast<sockaddr*>(&v4), 80, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(v4.sin_port), 8);
}

TEST(NetAddress, ResolveHostToIPv4) {
    char buffer[16];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(NetResolveHostToIPv4("10.1.2.3", buffer, &length, NET_FAMILY_IPV4), 0);
    EXPECT_STREQ(buffer, "10.1.2.3");
    EXPECT_EQ(length, 8u);
    length = 8;  // no room for the terminator
    EXPECT_EQ(NetResolveHostToIPv4("10.1.2.3", buffer, &length, NET_FAMILY_IPV4), -1);
    // Full room again, so that the next two refusals are due to the family and the empty host, not
    // to the size.
    length = sizeof buffer;
    EXPECT_EQ(NetResolveHostToIPv4("10.1.2.3", buffer, &length, NET_FAMILY_IPV6), -1);
    EXPECT_EQ(NetResolveHostToIPv4("", buffer, &length, NET_FAMILY_IPV4), -1);
}

}  // namespace
