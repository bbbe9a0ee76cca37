/*
 * Checks the interface list against the known addresses of the test network namespace, and skips
 * when run outside it. The list is created empty, filled by Refresh and searched by address text;
 * its last Release must leave no live block in the counting host.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "INetInterfaceList.h"
#include "NetAddress.h"
#include "support/CountingHost.h"

namespace {

bool InNamespace() {
    const char* flag = std::getenv("QV_NETNS");
    return flag && std::string(flag) == "1";
}

// Matches on converted text, so a link-local address must be given with its "%index" zone. The
// entry belongs to the list; look it up again after a Refresh.
const NetInterfaceEntry* Find(Quorvan::Nevrasca::INetInterfaceList* list, const char* text) {
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        char address[65];
        const NetInterfaceEntry* entry = list->GetAt(i);
        if (NetAddressToString(NET_FAMILY_OF_ADDRESS, reinterpret_cast<const sockaddr*>(entry->address), address,
                               sizeof address) == 0 &&
            text == std::string(address))
            return entry;
    }
    return nullptr;
}

TEST(NetInterfaceList, ListsTheHarnessInterfaces) {
    if (!InNamespace()) GTEST_SKIP() << "needs tests/netns";
    CountingHost::Reset();
    auto* list = NetCreateInterfaceList(CountingHost::Api);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 0u);  // empty until Refresh
    ASSERT_EQ(list->Refresh(1), 0);

    const uint32_t qv0 = if_nametoindex("qv0");
    const NetInterfaceEntry* v4 = Find(list, "10.199.0.1");
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->interfaceIndex, qv0);
    // The mask is in network byte order, as inet_addr returns it.
    EXPECT_EQ(v4->ipv4Mask, inet_addr("255.255.255.0"));
    EXPECT_EQ(reinterpret_cast<const sockaddr*>(v4->address)->sa_family, AF_INET);

    const std::string linkLocal = "fe80::c0:1%" + std::to_string(qv0);
    const NetInterfaceEntry* v6 = Find(list, linkLocal.c_str());
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(v6->address)->sin6_scope_id, qv0);
    EXPECT_EQ(v6->interfaceIndex, qv0);
    EXPECT_EQ(v6->ipv4Mask, 0u);

    const NetInterfaceEntry* loopback = Find(list, "127.0.0.1");
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->ipv4Mask, inet_addr("255.0.0.0"));
    // One past the last index gives null.
    EXPECT_EQ(list->GetAt(list->GetCount()), nullptr);

    // Refresh(0) replaces the earlier entries and leaves loopback addresses out.
    ASSERT_EQ(list->Refresh(0), 0);
    EXPECT_EQ(Find(list, "127.0.0.1"), nullptr);
    EXPECT_EQ(Find(list, "::1"), nullptr);
    EXPECT_NE(Find(list, "10.199.0.1"), nullptr);

    // The creator hands over one reference, hence 2, 1, 0.
    EXPECT_EQ(list->AddRef(), 2);
    EXPECT_EQ(list->Release(), 1);
    EXPECT_EQ(list->Release(), 0);
    EXPECT_EQ(CountingHost::Get().live, 0);
}

}  // namespace
