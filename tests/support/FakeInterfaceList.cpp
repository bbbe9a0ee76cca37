/*
 * Builds socket addresses from texts and, from those, the entries of a made-up interface list.
 * Both address families share sockaddr_in6 storage, so readers must look at the family before
 * using other fields.
 */
#include "support/FakeInterfaceList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

sockaddr_in6 MakeAddress(const std::string& text, uint16_t port) {
    sockaddr_in6 storage{};
    if (text.find(':') == std::string::npos) {
        // The IPv4 form is smaller and has its family at the same offset, so it fits in this
        // storage.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
        return storage;
    }
    const size_t zone = text.find('%');
    storage.sin6_family = AF_INET6;
    storage.sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text.substr(0, zone).c_str(), &storage.sin6_addr), 1) << text;
    if (zone != std::string::npos) storage.sin6_scope_id = std::stoul(text.substr(zone + 1));
    return storage;
}

FakeInterfaceList::FakeInterfaceList(const std::vector<std::string>& addresses) {
    for (const std::string& item : addresses) {
        NetInterfaceEntry entry{};
        const size_t slash = item.find('/');
        const sockaddr_in6 address = MakeAddress(item.substr(0, slash), 0);
        std::memcpy(entry.address, &address, sizeof(address));
        // The scope field has meaning only for IPv6, hence the family check.
        entry.interfaceIndex = address.sin6_family == AF_INET6 ? address.sin6_scope_id : 0;
        if (slash != std::string::npos) {
            const int prefix = std::stoi(item.substr(slash + 1));
            // Prefix 24 gives ~0u << 8, which is 255.255.255.0. Prefix 0 is handled apart because
            // shifting 32 bits by 32 is undefined.
            entry.ipv4Mask = prefix ? htonl(~0u << (32 - prefix)) : 0;
        }
        m_entries.push_back(entry);
    }
}
