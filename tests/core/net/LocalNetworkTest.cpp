// Which peers count as neighbours, over a made-up machine's interfaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/net/LocalNetwork.h"

using Quorvan::Nevrasca::INetInterfaceList;

namespace {

// Tries IPv4 first and falls back to IPv6. The scope goes in as a number of its own because
// inet_pton takes no "%3" behind an address, and it is stored for IPv6 only. Text that is neither
// kind fails the expectation but does not stop the test.
sockaddr_storage Address(const char* text, uint32_t scope = 0) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
        v6->sin6_family = AF_INET6;
        v6->sin6_scope_id = scope;
    }
    return storage;
}

// An interface list filled by hand through Add, so the cases don't depend on the machine they run
// on. The fixture owns it as a member, which is why AddRef and Release return a constant and
// delete nothing.
class MadeUpInterfaces : public INetInterfaceList {
public:
    void Add(uint32_t index, const char* address, const char* mask = nullptr) {
        NetInterfaceEntry entry{};
        entry.interfaceIndex = index;
        // A link-local entry takes its interface index as its scope: Add(3, "fe80::c0:1") stores
        // scope 3, so a peer with scope 3 is on that link and one with scope 7 is not. Other
        // addresses keep scope 0.
        const bool linkLocal = std::strncmp(address, "fe80", 4) == 0;
        const sockaddr_storage storage = Address(address, linkLocal ? index : 0);
        std::memcpy(entry.address, &storage, sizeof(entry.address));
        // Without a mask the field stays zero from the initializer above.
        if (mask) inet_pton(AF_INET, mask, &entry.ipv4Mask);
        m_entries.push_back(entry);
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    uint32_t GetCount() override { return static_cast<uint32_t>(m_entries.size()); }
    int32_t Refresh(int32_t) override { return 0; }
    const NetInterfaceEntry* GetAt(uint32_t index) override {
        // The pointer reaches into the vector, so a later Add may leave it dangling. An index past
        // the end gives null.
        return index < m_entries.size() ? &m_entries[index] : nullptr;
    }

private:
    std::vector<NetInterfaceEntry> m_entries;
};

class LocalNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        m_list.Add(1, "127.0.0.1", "255.0.0.0");
        m_list.Add(3, "10.199.0.1", "255.255.255.0");
        m_list.Add(1, "::1");
        m_list.Add(2, "fd00::2");
        m_list.Add(3, "fe80::c0:1");
    }
    MadeUpInterfaces m_list;
};

TEST_F(LocalNetwork, PeersOnALocalSubnetOrLink) {
    const struct {
        const char* address;
        uint32_t scope;
        bool local;
    } cases[] = {
        {"10.199.0.77", 0, true},   {"10.199.1.77", 0, false}, {"127.0.0.5", 0, true},
        {"198.51.100.1", 0, false}, {"fe80::9", 3, true},      {"fe80::9", 7, false},
        {"fe80::9", 0, false},      {"fd00::77", 0, true},     {"fd01::77", 0, false},
        {"::1", 0, true},           {"::2", 0, false},
    };
    for (const auto& c : cases) {
        const sockaddr_storage peer = Address(c.address, c.scope);
        EXPECT_EQ(IsOnLocalNetwork(&m_list, reinterpret_cast<const sockaddr*>(&peer)), c.local)
            << c.address << "%" << c.scope;
    }
    const sockaddr_storage peer = Address("10.199.0.77");
    EXPECT_FALSE(IsOnLocalNetwork(nullptr, reinterpret_cast<const sockaddr*>(&peer)));
}

TEST_F(LocalNetwork, HostsToConnectTo) {
    const struct {
        const char* host;
        uint32_t scope;
        const char* connectTo;  // NULL: refused
    } cases[] = {
        {"10.199.0.2", 0, "10.199.0.2"},
        {"fe80::c0:2", 3, "fe80::c0:2%3"},   // the zone of the link the message came in on
        {"fe80::c0:2%3", 9, "fe80::c0:2%3"},  // a zone written in the URL stands
        {"fe80::c0:2", 0, nullptr},
        {"fd00::9", 0, "fd00::9"},
        {"198.51.100.1", 0, nullptr},
        {"device.example", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        // The buffer starts with text in it, so a refused host must actively leave an empty string
        // behind.
        char out[128] = "untouched";
        const bool resolved = ResolveLocalHost(&m_list, c.host, c.scope, out, sizeof(out));
        EXPECT_EQ(resolved, c.connectTo != nullptr) << c.host;
        EXPECT_EQ(std::string(out), c.connectTo ? c.connectTo : "") << c.host;
    }
    char tiny[4];
    EXPECT_FALSE(ResolveLocalHost(&m_list, "10.199.0.2", 0, tiny, sizeof(tiny)));
}

}  // namespace
