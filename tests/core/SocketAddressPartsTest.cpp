/*
 * Checks which host texts IsLocalPeerHost takes for neighbours, given a fixed list of interface
 * addresses.
 */
#include <gtest/gtest.h>

#include "core/SocketAddressParts.h"
#include "support/FakeInterfaceList.h"

namespace {

TEST(IsLocalPeerHost, OnlyNeighboursCount) {
    FakeInterfaceList list({"127.0.0.1/8", "192.168.1.5/24", "fe80::1%4", "2001:db8:0:1::5"});
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"192.168.1.20", true},          {"192.168.2.20", false},
        {"127.0.0.1", true},             {"::ffff:192.168.1.20", true},
        {"::ffff:8.8.8.8", false},       {"fe80::99%4", true},
        {"fe80::99%5", false},           {"fe80::99", false},  // a link-local without its link
        {"2001:db8:0:1::77", true},      {"2001:db8:0:2::77", false},
        {"8.8.8.8", false},              {"example.org", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLocalPeerHost(&list, c.host), c.local) << c.host;
    EXPECT_FALSE(IsLocalPeerHost(nullptr, "192.168.1.20"));
    EXPECT_FALSE(IsLocalPeerHost(&list, nullptr));
}

}  // namespace
