#pragma once
// A plain receiver of the SSDP group on port 1900, independent of the code under test:
// IPv4 joined on loopback, IPv6 (FF02::C) joined on qv0 of tests/netns.
#include <string>
#include <vector>

class GroupListener {
public:
    explicit GroupListener(bool ipv6);
    ~GroupListener();
    GroupListener(const GroupListener&) = delete;
    GroupListener& operator=(const GroupListener&) = delete;
    bool ok() const { return m_ok; }

    // Datagrams that arrive until none has come for the time.
    std::vector<std::string> Collect(int milliseconds);

private:
    int m_fd = -1;
    bool m_ok = false;
};

// True inside tests/netns.
bool InNetworkHarness();
