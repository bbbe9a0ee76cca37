/*
 * Listens on the SSDP port 1900 as a member of the multicast group, so tests can see what a device
 * announces. The constructor binds and joins, and Collect then gathers the datagrams.
 */
#include "support/GroupListener.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

GroupListener::GroupListener(bool ipv6) {
    m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets this socket share port 1900 with others that also set the option; it must precede bind.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
        // Keeps the IPv6 socket off the IPv4 side of the port.
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(1900);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ipv6_mreq m{};
        inet_pton(AF_INET6, "ff02::c", &m.ipv6mr_multiaddr);
        // A link-local group needs its interface named by index.
        m.ipv6mr_interface = if_nametoindex("qv0");
        m_ok = m_ok && setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1900);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ip_mreqn m{};
        inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &m.imr_address);
        m_ok = m_ok && setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
}

GroupListener::~GroupListener() { close(m_fd); }

std::vector<std::string> GroupListener::Collect(int milliseconds) {
    std::vector<std::string> got;
    pollfd p{m_fd, POLLIN, 0};
    // The time-out restarts after each datagram: with 500, one arriving at 400 ms extends the wait
    // to 900.
    while (poll(&p, 1, milliseconds) == 1) {
        char buffer[4096];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        // Zero is an empty datagram, not an end, so it is kept.
        if (n < 0) break;
        got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
}

bool InNetworkHarness() {
    const char* v = std::getenv("QV_NETNS");
    return v && std::strcmp(v, "1") == 0;
}
