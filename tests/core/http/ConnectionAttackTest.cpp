// Attacks on a root device's connections, as one host on the same network could make
// them, with the production limits (256 connections, 5 s idle, 10 s header and body
// deadlines): while each runs, a normal client still gets the description and a SOAP
// answer in time. A started device sends ssdp:alive, so these share the port-1900 lock.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/device/CUpnpDevice.h"
#include "support/DeviceDoubles.h"
#include "support/FakeInterfaceList.h"
#include "support/ServiceDoubles.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Clock = std::chrono::steady_clock;

namespace {

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string EchoPost(const std::string& text, size_t contentLength) {
    return "POST /test/control HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml\r\n"
           "SOAPACTION: \"" + std::string(TestService::kType) + "#Echo\"\r\nCONTENT-LENGTH: " +
           std::to_string(contentLength) + "\r\n\r\n" + text;
}

// One attack: how many connections, what each sends at once and then byte by byte.
struct Attack {
    const char* name;
    int connections;
    std::string opening;   // sent as soon as the connection is made
    std::string paced;     // then one byte every periodMs
    int periodMs;
    bool reconnect;        // a connection the device closes is made again
    bool fillsTheCap;      // the device holds the cap's worth of connections meanwhile
    int runMs;             // how long it goes on
    int answerWithinMs;    // each normal client's answers, from its start
    std::string answer;    // the start of what the attack's connections are answered, if any
    bool allClosed;        // the device has closed every one of them before the attack ends
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

// Runs an attack from a thread of its own over non-blocking sockets: connects them all
// at once, sends their bytes on time, reads and drops whatever comes back.
class Attacker {
public:
    Attacker(const Attack& attack, uint16_t port) : m_attack(attack), m_port(port) {
        m_thread = std::thread([this] { Run(); });
    }
    ~Attacker() {
        m_stop = true;
        m_thread.join();
    }
    int Connected() const { return m_connected; }
    // Connections that were answered what the attack expects.
    int Answered() const { return m_answered; }
    // Connections the device closed.
    int Closed() const { return m_closed; }

private:
    struct Peer {
        int fd = -1;
        size_t sent = 0;  // of opening + paced
        Clock::time_point next;
    };
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        ++m_connected;
        return fd;
    }
    // Sends what is due; false when the device has closed the connection.
    bool Feed(Peer& peer, short events) {
        if (events & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[4096];
            const ssize_t got = recv(peer.fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN)) return false;
            const std::string& answer = m_attack.answer;
            if (!answer.empty() && got >= static_cast<ssize_t>(answer.size()) &&
                std::string(buffer, answer.size()) == answer)
                ++m_answered;
        }
        const std::string& opening = m_attack.opening;
        while (peer.sent < opening.size()) {
            const ssize_t n = send(peer.fd, opening.data() + peer.sent, opening.size() - peer.sent, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == ENOTCONN;
            peer.sent += static_cast<size_t>(n);
        }
        const size_t paced = peer.sent - opening.size();
        if (paced < m_attack.paced.size() && Clock::now() >= peer.next) {
            const ssize_t n = send(peer.fd, m_attack.paced.data() + paced, 1, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != ENOTCONN) return false;
            if (n == 1) {
                ++peer.sent;
                peer.next = Clock::now() + std::chrono::milliseconds(m_attack.periodMs);
            }
        }
        return true;
    }
    // Whether the peer has bytes due now (the rest of its opening, or a paced byte).
    bool Due(const Peer& peer, Clock::time_point now) const {
        if (peer.sent < m_attack.opening.size()) return true;
        return peer.sent - m_attack.opening.size() < m_attack.paced.size() && now >= peer.next;
    }
    void Run() {
        std::vector<Peer> peers(static_cast<size_t>(m_attack.connections));
        for (Peer& peer : peers) peer.fd = Connect();
        std::vector<pollfd> fds(peers.size());
        while (!m_stop) {
            // Waits for the device's bytes or closes, and for room to send the opening.
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < peers.size(); ++i) {
                const bool opening = peers[i].sent < m_attack.opening.size();
                fds[i] = pollfd{peers[i].fd, static_cast<short>(POLLIN | (opening ? POLLOUT : 0)), 0};
            }
            poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < peers.size(); ++i) {
                Peer& peer = peers[i];
                if (peer.fd < 0 || (fds[i].revents == 0 && !Due(peer, now))) continue;
                if (!Feed(peer, fds[i].revents)) {
                    ++m_closed;
                    close(peer.fd);
                    peer = Peer();
                    if (m_attack.reconnect) peer.fd = Connect();
                }
            }
        }
        for (Peer& peer : peers)
            if (peer.fd >= 0) close(peer.fd);
    }

    const Attack m_attack;
    const uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connected{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

const std::string kSlowHeader =
    "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'a');

const Attack kAttacks[] = {
    // Slowloris: each connection sends one more header byte every 3 s.
    {"Slowloris", 300, "", kSlowHeader, 3000, false, true, 7000, 1000, "", false},
    // Connections that never send a byte: all gone at the idle time (5 s).
    {"SilentConnections", 300, "", "", 0, false, true, 7000, 1000, "", true},
    // A SOAP body of 100,000 bytes trickled a byte a second.
    {"TrickledBody", 300, EchoPost("<", 100000), std::string(100000, ' '), 1000, false, true, 7000, 1000, "", false},
    // 2,000 connections at once; the client starts with them.
    {"BurstOf2000", 2000, "", "", 0, false, false, 4000, 2000, "", false},
    // Header blocks larger than any request may have, again and again: each answered.
    {"OversizedHeaders", 20, "GET / HTTP/1.1\r\nX-Padding: " + std::string(128 * 1024, 'a'), "", 0, true, false, 4000,
     1000, "HTTP/1.1 431 Request Header Fields Too Large\r\n", false},
};

class ConnectionAttack : public ::testing::TestWithParam<Attack>, protected EchoDeviceOnLoopback {
protected:
    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { Stop(); }
    // A normal client: the description, then an Echo, each on a connection of its own.
    // The milliseconds both took, or -1 when either failed.
    int64_t NormalClient(int timeoutMs) {
        const Clock::time_point start = Clock::now();
        for (const std::string& request : {std::string("GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                           ActionRequest("Echo", "<Text>hello</Text>")}) {
            HttpClient client(port);
            if (!client.Send(request)) return -1;
            const std::string response = client.ReadResponse(false, timeoutMs);
            if (response.compare(0, 15, "HTTP/1.1 200 OK") != 0) return -1;
        }
        return MsSince(start);
    }
};

TEST_P(ConnectionAttack, NormalClientsAreStillServed) {
    const Attack& attack = GetParam();
    ASSERT_GT(NormalClient(5000), -1);  // served before the attack
    const Clock::time_point start = Clock::now();
    {
        Attacker attacker(attack, port);
        if (attack.fillsTheCap) {
            // The attack holds every connection the device takes before the client comes.
            ASSERT_TRUE(WaitUntil([&] { return device->GetClientCount() >= CUpnpDevice::kDefaultMaxClients; }, 5000))
                << device->GetClientCount();
        }
        int clients = 0;
        do {
            const int64_t took = NormalClient(5000);
            EXPECT_GE(took, 0) << "client " << clients << " at " << MsSince(start) << " ms";
            EXPECT_LE(took, attack.answerWithinMs) << "client " << clients << " at " << MsSince(start) << " ms";
            ++clients;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } while (MsSince(start) < attack.runMs);
        EXPECT_GE(attacker.Connected(), attack.connections);
        if (!attack.answer.empty()) {
            EXPECT_GE(attacker.Answered(), attack.connections);
        }
        if (attack.allClosed) {
            EXPECT_EQ(attacker.Closed(), attack.connections);
        }
    }
    // Once it is over every connection the attack made goes.
    EXPECT_TRUE(WaitUntil([&] { return device->GetClientCount() == 0; }, 15000)) << device->GetClientCount();
    EXPECT_GT(NormalClient(5000), -1);
}

INSTANTIATE_TEST_SUITE_P(Attacks, ConnectionAttack, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

}  // namespace
