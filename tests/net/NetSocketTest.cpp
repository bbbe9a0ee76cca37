/*
 * Drives INetSocket over real kernel sockets: streams and datagrams on loopback, option
 * translation, refused arguments and multicast inside the test namespace. A socket is created from
 * the host's functions, opened with its addresses, then bound or connected, and released through
 * Destroy. Listener and Connected build the stream setups that the loopback tests share, and the
 * parameter of those tests picks IPv4 or IPv6. Results are compared by exact code, because "in
 * progress", "nothing", "closed" and "failed" ask for different reactions from a caller. Several
 * checks read the kernel directly instead of relying on what the object reports.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "INetInterfaceList.h"
#include "INetSocket.h"
#include "NetAddress.h"
#include "support/CountingHost.h"

using Quorvan::Nevrasca::INetSocket;

// Callers pass the Windows numbers; the names stand for them, and the values are the
// contract the stack and hosts rely on.
static_assert(NET_FAMILY_IPV4 == 2 && NET_FAMILY_IPV6 == 23, "family numbers");
static_assert(NET_PROTOCOL_TCP == 6 && NET_PROTOCOL_UDP == 17 && NET_KIND_STREAM == 1 &&
                  NET_KIND_DATAGRAM == 2,
              "protocol and kind numbers");
// Some of these differ from Linux's own numbers, where IPV6_V6ONLY is usually 26 and SO_KEEPALIVE
// 9. They have to be translated before setsockopt, which OptionsAreTranslated checks.
static_assert(NET_LEVEL_IP == 0 && NET_OPTION_MULTICAST_TTL == 10 && NET_LEVEL_TCP == 6 &&
                  NET_OPTION_TCP_NODELAY == 1 && NET_LEVEL_IPV6 == 41 &&
                  NET_OPTION_IPV6_V6ONLY == 27 && NET_LEVEL_SOCKET == 65535 &&
                  NET_OPTION_KEEPALIVE == 8,
              "option numbers");

namespace {

constexpr uint32_t kWaitMs = 5000;  // upper bound of every wait; loopback answers at once

// Sockets end through Destroy and not delete, since their memory comes from the host's malloc and
// has to go back there.
struct SocketDeleter {
    void operator()(INetSocket* s) const {
        if (s) s->Destroy();
    }
};
using SocketPtr = std::unique_ptr<INetSocket, SocketDeleter>;

SocketPtr NewSocket() { return SocketPtr(NetCreateSocket(CountingHost::Api)); }

// Gives 0 for a missing address, which a bound or connected socket does not have as its port.
// Whatever is not AF_INET is read as IPv6.
uint16_t PortOf(const sockaddr* address) {
    if (!address) return 0;
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

std::string TextOf(const sockaddr* address) {
    char text[65];
    return address && NetAddressToString(NET_FAMILY_OF_ADDRESS, address, text, sizeof text) == 0 ? text : "<none>";
}

// Asks the kernel through the raw handle, so a test sees what was really set. The -1 stays when
// getsockopt fails, and no caller expects that value.
int IntOption(INetSocket* s, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(s->GetHandle(), level, name, &value, &length);
    return value;
}

// A listener bound to host on a free port.
SocketPtr Listener(const char* host) {
    SocketPtr s = NewSocket();
    // Port 0 lets the kernel choose; the callers read the chosen port from GetLocalAddress, which
    // is meaningful once Bind has run.
    EXPECT_EQ(s->Open(nullptr, 0, host, 0, 1, 1, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_RESULT_DONE);
    EXPECT_EQ(s->PrepareBind(), NET_RESULT_DONE);
    EXPECT_EQ(s->Bind(), NET_RESULT_DONE);
    // The largest int is a legal backlog: the kernel cuts it down to its own limit.
    EXPECT_EQ(s->Listen(2147483647), NET_RESULT_DONE);
    EXPECT_EQ(s->GetState(), NET_SOCKET_STATE_LISTENING);
    return s;
}

// A connected pair: the client and the server side wrapped with Attach.
struct Pair {
    // Members are destroyed in reverse order, so both ends of the connection go before the
    // listener.
    SocketPtr listener, client, server;
};

// The order matters: the listener must exist before the client connects, and Accept is called
// after the listener reports a waiting connection. The checks here are non-fatal, so the pair is
// returned even when one of them fails.
Pair Connected(const char* host) {
    Pair p;
    p.listener = Listener(host);
    uint16_t port = PortOf(p.listener->GetLocalAddress());
    p.client = NewSocket();
    EXPECT_EQ(p.client->Open(host, port, nullptr, 0, 1, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_RESULT_DONE);
    // A non-blocking connect may finish at once or still be under way; both are fine. Waiting for
    // writability settles it and moves the state to connected, after which another Connect simply
    // reports done.
    int32_t connect = p.client->Connect(0);
    EXPECT_TRUE(connect == NET_RESULT_DONE || connect == NET_RESULT_IN_PROGRESS) << connect;
    EXPECT_EQ(p.client->WaitReady(true, kWaitMs), NET_RESULT_DONE);
    EXPECT_EQ(p.client->GetState(), NET_SOCKET_STATE_CONNECTED);
    EXPECT_EQ(p.client->Connect(0), NET_RESULT_DONE);

    EXPECT_EQ(p.listener->WaitReady(false, kWaitMs), NET_RESULT_DONE);
    unsigned char peer[128], local[128];
    // The lengths go in as the room available and come back for Attach to use with the two
    // addresses.
    uint32_t peerLength = sizeof peer, localLength = sizeof local;
    int handle = p.listener->Accept(peer, &peerLength, local, &localLength);
    EXPECT_GE(handle, 0);
    p.server = NewSocket();
    EXPECT_EQ(p.server->Attach(handle, peer, peerLength, local, localLength, 1, 1, NET_PROTOCOL_TCP, NET_KIND_STREAM),
              NET_RESULT_DONE);
    // The tests expect Receive to return at once when there is no data, so the accepted side is
    // made non-blocking explicitly.
    EXPECT_EQ(p.server->SetBlocking(0), NET_RESULT_DONE);
    // Each side sees the other's address.
    EXPECT_EQ(PortOf(p.server->GetRemoteAddress()), PortOf(p.client->GetLocalAddress()));
    EXPECT_EQ(PortOf(p.server->GetLocalAddress()), port);
    return p;
}

// The parameter is the numeric loopback address that both ends use.
class NetSocketLoopback : public testing::TestWithParam<const char*> {};

TEST_P(NetSocketLoopback, StreamConnectsExchangesAndReportsTheEnd) {
    CountingHost::Reset();
    {
        // The inner scope ends all three sockets before the live count is read below.
        Pair p = Connected(GetParam());
        ASSERT_TRUE(p.server && p.client);
        EXPECT_EQ(TextOf(p.client->GetRemoteAddress()), GetParam());

        char buffer[64];
        // Starts at 7 so that the 0 below proves that Receive wrote the count even though it had
        // no data.
        uint32_t got = 7;
        EXPECT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_IN_PROGRESS);
        EXPECT_EQ(got, 0u);
        // The two calls name the same idle state differently: a non-blocking Receive says "in
        // progress", while a wait whose time ran out says "nothing".
        EXPECT_EQ(p.server->WaitReady(false, 0), NET_RESULT_NOTHING);
        // The one pending connection has already been taken. With nothing to accept, the call
        // returns an invalid handle instead of waiting, and null address outputs are allowed.
        EXPECT_EQ(p.listener->Accept(nullptr, nullptr, nullptr, nullptr), NET_INVALID_HANDLE);

        uint32_t sent = 0;
        ASSERT_EQ(p.client->Send("hello", 5, &sent), NET_RESULT_DONE);
        EXPECT_EQ(sent, 5u);
        ASSERT_EQ(p.server->WaitReady(false, kWaitMs), NET_RESULT_DONE);
        ASSERT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_DONE);
        EXPECT_EQ(std::string(buffer, got), "hello");

        // The peer closes: readable, then the end of the stream is a failure, never "done".
        p.client->Close();
        EXPECT_EQ(p.client->GetState(), NET_SOCKET_STATE_CLOSED);
        EXPECT_EQ(p.client->GetHandle(), NET_INVALID_HANDLE);
        ASSERT_EQ(p.server->WaitReady(false, kWaitMs), NET_RESULT_DONE);
        EXPECT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_SOCKET_CLOSED);
        EXPECT_EQ(got, 0u);
        // Reading the end of the stream closes this side too, so later calls keep reporting
        // "closed" rather than a state error.
        EXPECT_EQ(p.server->GetState(), NET_SOCKET_STATE_CLOSED);
        EXPECT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_SOCKET_CLOSED);
        EXPECT_EQ(p.server->Send("x", 1, &sent), NET_SOCKET_CLOSED);
    }
    EXPECT_EQ(CountingHost::Get().live, 0);  // Destroy returned every socket's memory
}

// The server does not read, so the buffers of both ends fill up until a send can take nothing
// more. That is a normal condition for the caller to wait out, and the connection must survive it.
TEST_P(NetSocketLoopback, FullSendBufferIsInProgressNotAFailure) {
    Pair p = Connected(GetParam());
    ASSERT_TRUE(p.server && p.client);
    static char chunk[65536];
    int32_t result = NET_RESULT_DONE;
    uint32_t sent = 0;
    // The bound only keeps a broken Send from looping forever: 4096 chunks of 64 KiB make 256 MiB,
    // far beyond ordinary socket buffers.
    for (int i = 0; i < 4096 && result == NET_RESULT_DONE; ++i)
        result = p.client->Send(chunk, sizeof chunk, &sent);
    EXPECT_EQ(result, NET_RESULT_IN_PROGRESS);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(p.client->GetState(), NET_SOCKET_STATE_CONNECTED);
    // Still full, so a short wait for writability runs out instead of reporting ready.
    EXPECT_EQ(p.client->WaitReady(true, 1), NET_RESULT_NOTHING);
}

TEST_P(NetSocketLoopback, SendingToAResetPeerFailsWithoutSignal) {
    Pair p = Connected(GetParam());
    ASSERT_TRUE(p.server && p.client);
    linger abort{1, 0};  // close with a reset
    ASSERT_EQ(setsockopt(p.client->GetHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    p.client->Close();
    // The first send may still be taken; one after the reset arrived must fail. Were
    // SIGPIPE raised, the test process would end here.
    int32_t result = NET_RESULT_DONE;
    // Up to 50 tries with 10 ms between them give the reset about half a second to arrive.
    for (int i = 0; i < 50 && result == NET_RESULT_DONE; ++i) {
        uint32_t sent = 0;
        result = p.server->Send("data", 4, &sent);
        if (result == NET_RESULT_DONE) usleep(10000);
    }
    EXPECT_EQ(result, NET_SOCKET_FAILED);
    EXPECT_EQ(p.server->GetState(), NET_SOCKET_STATE_CLOSED);
}

TEST_P(NetSocketLoopback, RefusedConnectIsAFailure) {
    // A port that was just free and has no listener.
    uint16_t port = PortOf(Listener(GetParam())->GetLocalAddress());
    // The temporary listener was destroyed at the end of the statement above, after its port had
    // been read, so nothing answers there now.
    SocketPtr s = NewSocket();
    ASSERT_EQ(s->Open(GetParam(), port, nullptr, 0, 1, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_RESULT_DONE);
    ASSERT_EQ(s->PrepareConnect(1), NET_RESULT_DONE);
    int32_t result = s->Connect(0);
    // The refusal may come from Connect itself or, when that is still in progress, from the wait.
    // Both ways must end in the same failure.
    if (result == NET_RESULT_IN_PROGRESS) result = s->WaitReady(true, kWaitMs);
    EXPECT_EQ(result, NET_SOCKET_FAILED);
    EXPECT_EQ(s->GetState(), NET_SOCKET_STATE_CLOSED);
    EXPECT_EQ(PortOf(s->GetRemoteAddress()), port);  // still there for the log line

    // The same object opens again.
    SocketPtr listener = Listener(GetParam());
    ASSERT_EQ(s->Open(GetParam(), PortOf(listener->GetLocalAddress()), nullptr, 0, 1, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM),
              NET_RESULT_DONE);
    // With a blocking limit set, Connect does the waiting itself, so "in progress" is not accepted
    // as an answer here.
    ASSERT_EQ(s->SetBlocking(5), NET_RESULT_DONE);
    EXPECT_EQ(s->Connect(0), NET_RESULT_DONE);
}

// A positive limit turns blocking on, zero turns it off and a negative one is refused. An idle
// Receive then ends with "nothing", where the non-blocking mode would say "in progress".
TEST_P(NetSocketLoopback, BlockingModeWaitsOnlyUpToItsLimit) {
    Pair p = Connected(GetParam());
    ASSERT_TRUE(p.server && p.client);
    ASSERT_EQ(p.server->SetBlocking(1), NET_RESULT_DONE);
    char buffer[8];
    uint32_t got = 0;
    EXPECT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_NOTHING);
    // The blocking limit does not carry over to WaitReady, whose own limit of 0 still means a
    // poll.
    EXPECT_EQ(p.server->WaitReady(false, 0), NET_RESULT_NOTHING);
    ASSERT_EQ(p.client->Send("ok", 2, nullptr), NET_RESULT_DONE);
    EXPECT_EQ(p.server->WaitReady(false, 0), NET_RESULT_DONE);
    EXPECT_EQ(p.server->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_DONE);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(p.server->SetBlocking(-1), NET_SOCKET_BAD_ARGUMENT);
}

// Three sockets take part: the sender reaches the receiver, and a third one answers the address
// the receiver saw. Datagram boundaries must hold throughout, including for an empty one.
TEST_P(NetSocketLoopback, DatagramsBothWays) {
    SocketPtr receiver = NewSocket();
    ASSERT_EQ(receiver->Open(nullptr, 0, GetParam(), 0, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    ASSERT_EQ(receiver->Bind(), NET_RESULT_DONE);
    uint16_t port = PortOf(receiver->GetLocalAddress());
    ASSERT_NE(port, 0);

    SocketPtr sender = NewSocket();
    ASSERT_EQ(sender->Open(GetParam(), port, nullptr, 0, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    ASSERT_EQ(sender->PrepareBind(), NET_RESULT_DONE);
    // The sender names no local address, but binding gives it a port at once. The receiver's view
    // of the sender is compared with that port below.
    ASSERT_EQ(sender->Bind(), NET_RESULT_DONE);
    ASSERT_EQ(sender->Bind(), NET_RESULT_DONE);  // bound already: fine
    ASSERT_EQ(sender->WaitReady(true, 1), NET_RESULT_DONE);
    uint32_t sent = 0;
    // The target is the remote address given to Open; SendTo takes none of its own.
    ASSERT_EQ(sender->SendTo("M-SEARCH", 8, &sent), NET_RESULT_DONE);
    EXPECT_EQ(sent, 8u);
    ASSERT_EQ(sender->SendTo("", 0, nullptr), NET_RESULT_DONE);

    ASSERT_EQ(receiver->WaitReady(false, kWaitMs), NET_RESULT_DONE);
    char buffer[64];
    uint32_t got = 0;
    sockaddr_storage from{};
    ASSERT_EQ(receiver->ReceiveFrom(buffer, sizeof buffer, &got, 0,
                                    reinterpret_cast<sockaddr*>(&from), sizeof from),
              NET_RESULT_DONE);
    EXPECT_EQ(std::string(buffer, got), "M-SEARCH");
    EXPECT_EQ(PortOf(reinterpret_cast<sockaddr*>(&from)), PortOf(sender->GetLocalAddress()));
    EXPECT_EQ(TextOf(reinterpret_cast<sockaddr*>(&from)), GetParam());
    // An empty datagram is a datagram, not an end.
    ASSERT_EQ(receiver->WaitReady(false, kWaitMs), NET_RESULT_DONE);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_DONE);
    EXPECT_EQ(got, 0u);
    // Both datagrams have been consumed, so the third read finds an empty queue. This tells "no
    // datagram" apart from the empty datagram just before, which was done with 0 bytes.
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_IN_PROGRESS);

    // The answer goes back to the sender's address as text, the way search answers do.
    SocketPtr answer = NewSocket();
    ASSERT_EQ(answer->Open(TextOf(reinterpret_cast<sockaddr*>(&from)).c_str(),
                           PortOf(reinterpret_cast<sockaddr*>(&from)), nullptr, 0, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    ASSERT_EQ(answer->SendTo("HTTP/1.1 200 OK", 15, nullptr), NET_RESULT_DONE);
    ASSERT_EQ(sender->WaitReady(false, kWaitMs), NET_RESULT_DONE);
    ASSERT_EQ(sender->Receive(buffer, sizeof buffer, &got, 0), NET_RESULT_DONE);
    EXPECT_EQ(std::string(buffer, got), "HTTP/1.1 200 OK");

    // A sender address that does not fit the caller's storage is refused, not cut.
    ASSERT_EQ(answer->SendTo("x", 1, nullptr), NET_RESULT_DONE);
    ASSERT_EQ(sender->WaitReady(false, kWaitMs), NET_RESULT_DONE);
    // 8 bytes cannot hold even an IPv4 socket address, which takes 16, so the call reports a bad
    // argument rather than a partial sender.
    EXPECT_EQ(
        sender->ReceiveFrom(buffer, sizeof buffer, &got, 0, reinterpret_cast<sockaddr*>(&from), 8),
        NET_SOCKET_BAD_ARGUMENT);
}

// Runs every loopback test once per address; the second run needs IPv6 on the loopback interface.
INSTANTIATE_TEST_SUITE_P(IPv4AndIPv6, NetSocketLoopback, testing::Values("127.0.0.1", "::1"));

TEST(NetSocket, OptionsAreTranslated) {
    SocketPtr tcp6 = NewSocket();
    // The family is chosen before Open because the local text is an IPv4 wildcard, which would
    // otherwise not point to an IPv6 socket.
    ASSERT_EQ(tcp6->SetFamily(NET_FAMILY_IPV6), NET_RESULT_DONE);
    ASSERT_EQ(tcp6->Open(nullptr, 0, "0.0.0.0", 0, 1, 1, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_RESULT_DONE);
    ASSERT_EQ(tcp6->PrepareBind(), NET_RESULT_DONE);
    EXPECT_EQ(IntOption(tcp6.get(), SOL_SOCKET, SO_REUSEADDR), 1);
    // Setting 1 and then 0 makes sure that a default value cannot pass for a working option.
    for (int value : {1, 0}) {
        EXPECT_EQ(tcp6->SetOption(NET_LEVEL_IPV6, NET_OPTION_IPV6_V6ONLY, value, 4), NET_RESULT_DONE);
        EXPECT_EQ(IntOption(tcp6.get(), IPPROTO_IPV6, IPV6_V6ONLY), value);
        EXPECT_EQ(tcp6->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, value, 4), NET_RESULT_DONE);
        EXPECT_EQ(IntOption(tcp6.get(), IPPROTO_TCP, TCP_NODELAY), value);
        EXPECT_EQ(tcp6->SetOption(NET_LEVEL_SOCKET, NET_OPTION_KEEPALIVE, value, 4), NET_RESULT_DONE);
        // Compared as on or off rather than by number.
        EXPECT_EQ(IntOption(tcp6.get(), SOL_SOCKET, SO_KEEPALIVE) != 0, value != 0);
    }
    ASSERT_EQ(tcp6->Bind(), NET_RESULT_DONE);  // "0.0.0.0" on an IPv6 socket is "::"
    EXPECT_EQ(TextOf(tcp6->GetLocalAddress()), "::");

    SocketPtr udp4 = NewSocket();
    ASSERT_EQ(udp4->Open("239.255.255.250", 1900, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    EXPECT_EQ(udp4->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, 4, 4), NET_RESULT_DONE);
    EXPECT_EQ(IntOption(udp4.get(), IPPROTO_IP, IP_MULTICAST_TTL), 4);
    EXPECT_EQ(IntOption(udp4.get(), IPPROTO_IP, IP_MULTICAST_LOOP), 1);
    EXPECT_EQ(TextOf(udp4->GetLocalAddress()), "127.0.0.1");  // bound at Open

    SocketPtr udp6 = NewSocket();
    ASSERT_EQ(udp6->Open("FF02::C", 1900, "::1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    // The same IPv4-level option is used on an IPv6 socket and must land in its multicast hop
    // limit, so callers need not know which family they hold.
    EXPECT_EQ(udp6->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, 3, 4), NET_RESULT_DONE);
    EXPECT_EQ(IntOption(udp6.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 3);

    EXPECT_EQ(udp4->SetOption(0, 99, 1, 4), NET_SOCKET_UNKNOWN_OPTION);
    EXPECT_EQ(udp4->SetOption(65535, 4, 1, 4), NET_SOCKET_UNKNOWN_OPTION);  // SO_REUSEADDR's number
    // The last argument is the size of the value: 4 is accepted above, 2 is refused even for a
    // known option.
    EXPECT_EQ(udp4->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, 4, 2), NET_SOCKET_BAD_ARGUMENT);
    // This socket was never opened, so there is no handle to set the option on.
    EXPECT_EQ(NewSocket()->SetOption(NET_LEVEL_TCP, NET_OPTION_TCP_NODELAY, 1, 4), NET_SOCKET_WRONG_STATE);
    EXPECT_EQ(udp4->SetFamily(7), NET_SOCKET_BAD_ARGUMENT);
}

TEST(NetSocket, OpenRefusesWhatItCannotUse) {
    SocketPtr s = NewSocket();
    // Before Open there is no handle and no address, and calls that need them report a wrong state
    // rather than a system failure.
    EXPECT_EQ(s->GetState(), NET_SOCKET_STATE_NONE);
    EXPECT_EQ(s->GetHandle(), NET_INVALID_HANDLE);
    EXPECT_EQ(s->GetLocalAddress(), nullptr);
    EXPECT_EQ(s->GetRemoteAddress(), nullptr);
    char buffer[4];
    uint32_t got = 0;
    EXPECT_EQ(s->Receive(buffer, sizeof buffer, &got, 0), NET_SOCKET_WRONG_STATE);
    EXPECT_EQ(s->Connect(0), NET_SOCKET_WRONG_STATE);
    // Each row has a single flaw. Protocol and kind must agree, TCP with stream and UDP with
    // datagram, and hosts must be bare numeric text without brackets.
    struct Case {
        const char *remote, *local;
        int32_t protocol, kind;
    } cases[] = {
        {"host.example", nullptr, NET_PROTOCOL_TCP, NET_KIND_STREAM},  // names are not resolved here
        {"127.0.0.1", "::1", NET_PROTOCOL_TCP, NET_KIND_STREAM},       // families disagree
        {"127.0.0.1", nullptr, NET_PROTOCOL_TCP, NET_KIND_DATAGRAM},   // TCP datagrams
        {"127.0.0.1", nullptr, NET_PROTOCOL_UDP, NET_KIND_STREAM},
        {"[::1]", nullptr, NET_PROTOCOL_TCP, NET_KIND_STREAM},
    };
    // One object serves all rows: a refused Open must leave it without a handle and still able to
    // take the next Open.
    for (const Case& c : cases) {
        EXPECT_EQ(s->Open(c.remote, 80, c.local, 0, 1, 0, c.protocol, c.kind),
                  NET_SOCKET_BAD_ARGUMENT)
            << c.remote;
        EXPECT_EQ(s->GetHandle(), NET_INVALID_HANDLE);
    }
    ASSERT_EQ(s->SetFamily(NET_FAMILY_IPV6), NET_RESULT_DONE);
    EXPECT_EQ(s->Open("127.0.0.1", 80, nullptr, 0, 1, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_SOCKET_BAD_ARGUMENT);
    EXPECT_EQ(s->Attach(-1, nullptr, 0, nullptr, 0, 1, 1, NET_PROTOCOL_TCP, NET_KIND_STREAM), NET_SOCKET_BAD_ARGUMENT);
}

TEST(NetSocket, CreatorsGiveNullWithoutMemory) {
    CountingHost::Reset();
    // A refused request still counts as a malloc call, so the two creators make exactly 2 below.
    CountingHost::FailMalloc(true);
    EXPECT_EQ(NetCreateSocket(CountingHost::Api), nullptr);
    EXPECT_EQ(NetCreateInterfaceList(CountingHost::Api), nullptr);
    CountingHost::FailMalloc(false);
    EXPECT_EQ(CountingHost::Get().mallocs, 2);  // both asked the host, not the runtime
}

bool InNamespace() {
    const char* flag = std::getenv("QV_NETNS");
    return flag && std::string(flag) == "1";
}

// A port of this test process alone, so parallel runs never hear each other.
uint16_t TestPort() { return static_cast<uint16_t>(20000 + getpid() % 20000); }

// Reads datagrams until one equal to expected arrives; false when none came in time.
bool ReceivesPayload(INetSocket* s, const std::string& expected, sockaddr_storage* from) {
    // Gives up after 20 tries of at most 250 ms, about 5 seconds of silence. A foreign datagram
    // uses up a try, and it also overwrites the sender address, so that is meaningful to the
    // caller only after true.
    for (int i = 0; i < 20; ++i) {
        if (s->WaitReady(false, 250) != NET_RESULT_DONE) continue;
        char buffer[512];
        uint32_t got = 0;
        if (s->ReceiveFrom(buffer, sizeof buffer, &got, 0, reinterpret_cast<sockaddr*>(from),
                           sizeof *from) == NET_RESULT_DONE &&
            std::string(buffer, got) == expected)
            return true;
    }
    return false;
}

// Two receivers join the same group and port on different interfaces, and a datagram sent on
// loopback must reach just the one that joined there.
TEST(NetSocketMulticast, IPv4GroupReceiversHearOnlyTheirInterface) {
    if (!InNamespace()) GTEST_SKIP() << "needs tests/netns";
    const char* group = "239.255.255.250";
    // Falls between 20000 and 39999: process 45123 gets 20000 + 5123 = 25123.
    const uint16_t port = TestPort();
    SocketPtr onLoopback = NewSocket(), onVeth = NewSocket();
    // No local address is given, just the port, so the interface is decided by the JoinGroup call.
    // The other receiver is tied to its own interface address instead.
    ASSERT_EQ(onLoopback->Open(group, port, nullptr, port, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    ASSERT_EQ(onLoopback->JoinGroup(group, "127.0.0.1"), NET_RESULT_DONE);
    ASSERT_EQ(onLoopback->JoinGroup(group, "127.0.0.1"), NET_RESULT_DONE);  // already a member
    ASSERT_EQ(onVeth->Open(group, port, "10.199.0.1", port, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    ASSERT_EQ(onVeth->JoinGroup(group, "10.199.0.1"), NET_RESULT_DONE);
    // Both receivers use the same port, which needs address reuse to be on.
    EXPECT_EQ(IntOption(onVeth.get(), SOL_SOCKET, SO_REUSEADDR), 1);

    SocketPtr sender = NewSocket();
    // The local address picks the interface that the datagram leaves by, and the hop limit of 1
    // set below keeps it on that link.
    ASSERT_EQ(sender->Open(group, port, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    ASSERT_EQ(sender->SetBlocking(0), NET_RESULT_DONE);
    ASSERT_EQ(sender->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, 1, 4), NET_RESULT_DONE);
    // The process id makes the payload unique, so other traffic to this well-known group is not
    // mistaken for it.
    const std::string payload = "NOTIFY * HTTP/1.1 from " + std::to_string(getpid());
    ASSERT_EQ(sender->WaitReady(true, 1), NET_RESULT_DONE);
    ASSERT_EQ(sender->SendTo(payload.data(), static_cast<uint32_t>(payload.size()), nullptr),
              NET_RESULT_DONE);

    sockaddr_storage from{};
    EXPECT_TRUE(ReceivesPayload(onLoopback.get(), payload, &from));
    EXPECT_EQ(PortOf(reinterpret_cast<sockaddr*>(&from)), PortOf(sender->GetLocalAddress()));
    // Proving silence takes the full wait of about 5 seconds.
    EXPECT_FALSE(ReceivesPayload(onVeth.get(), payload, &from));

    EXPECT_EQ(onLoopback->LeaveGroup(group, "127.0.0.1"), NET_RESULT_DONE);
    EXPECT_EQ(onLoopback->LeaveGroup(group, "127.0.0.1"), NET_SOCKET_FAILED);  // not a member
    EXPECT_EQ(onLoopback->JoinGroup("10.0.0.1", "127.0.0.1"), NET_SOCKET_BAD_ARGUMENT);
    EXPECT_EQ(onLoopback->JoinGroup(group, "10.9.9.9"), NET_SOCKET_FAILED);  // not ours
}

TEST(NetSocketMulticast, IPv6LinkLocalGroupAcrossTheVethPair) {
    if (!InNamespace()) GTEST_SKIP() << "needs tests/netns";
    // Link-local addresses need a zone to be usable, and the interface indexes are looked up at
    // run time since they depend on how the namespace was set up.
    const std::string sendFrom = "fe80::c0:1%" + std::to_string(if_nametoindex("qv0"));
    const std::string receiveOn = "fe80::c0:2%" + std::to_string(if_nametoindex("qv1"));
    const uint16_t port = TestPort();
    SocketPtr receiver = NewSocket();
    // Bound to qv1's address: the copy that loops back on qv0 is not heard.
    ASSERT_EQ(receiver->Open("FF02::C", port, receiveOn.c_str(), port, 1, 0, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    ASSERT_EQ(receiver->SetOption(NET_LEVEL_IP, NET_OPTION_MULTICAST_TTL, 4, 4), NET_RESULT_DONE);
    ASSERT_EQ(receiver->JoinGroup("FF02::C", receiveOn.c_str()), NET_RESULT_DONE);
    EXPECT_EQ(IntOption(receiver.get(), IPPROTO_IPV6, IPV6_V6ONLY), 1);

    SocketPtr sender = NewSocket();
    ASSERT_EQ(sender->Open("FF02::C", port, sendFrom.c_str(), 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM), NET_RESULT_DONE);
    EXPECT_EQ(TextOf(sender->GetLocalAddress()), sendFrom);
    const std::string payload = "M-SEARCH * HTTP/1.1 from " + std::to_string(getpid());
    ASSERT_EQ(sender->SendTo(payload.data(), static_cast<uint32_t>(payload.size()), nullptr),
              NET_RESULT_DONE);

    sockaddr_storage from{};
    // Fatal on purpose: without the datagram there is no sender address to compare below.
    ASSERT_TRUE(ReceivesPayload(receiver.get(), payload, &from));
    // The sender as seen from qv1: its link-local address, zoned by the receiving link.
    EXPECT_EQ(TextOf(reinterpret_cast<sockaddr*>(&from)),
              "fe80::c0:1%" + std::to_string(if_nametoindex("qv1")));
    EXPECT_EQ(receiver->LeaveGroup("FF02::C", receiveOn.c_str()), NET_RESULT_DONE);
}

}  // namespace
