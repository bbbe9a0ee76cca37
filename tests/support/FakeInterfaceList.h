#pragma once
// A made-up machine's interfaces for tests, and socket addresses from texts.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "INetInterfaceList.h"

// A socket address from "a.b.c.d", "ipv6" or "ipv6%scope" and a port.
sockaddr_in6 MakeAddress(const std::string& text, uint16_t port);

inline const sockaddr* AsSockaddr(const sockaddr_in6& storage) {
    return reinterpret_cast<const sockaddr*>(&storage);
}

// "address/prefix" for IPv4, "address[%scope]" for IPv6 (the scope is also the entry's
// interface index). Refresh changes nothing.
class FakeInterfaceList : public Quorvan::Nevrasca::INetInterfaceList {
public:
    explicit FakeInterfaceList(const std::vector<std::string>& addresses);
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override { return --m_count; }
    uint32_t GetCount() override { return static_cast<uint32_t>(m_entries.size()); }
    int32_t Refresh(int32_t) override { return 0; }
    const NetInterfaceEntry* GetAt(uint32_t index) override {
        return index < m_entries.size() ? &m_entries[index] : nullptr;
    }
    int32_t Count() const { return m_count; }

private:
    std::vector<NetInterfaceEntry> m_entries;
    int32_t m_count = 1;
};
