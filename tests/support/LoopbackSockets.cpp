/*
 * Builds real TCP connections inside one process: a listener on a port picked by the system, a
 * client that connects to it, and the accepted socket as the other end. The listener serves only
 * to make the pair and is destroyed before the function returns.
 */
#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/http/TcpListener.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
constexpr int32_t kBacklog = 16;
}  // namespace

// Either side may be null, as after a MakeLoopbackPair that failed halfway.
LoopbackPair::~LoopbackPair() {
    if (client) client->Destroy();
    if (server) server->Destroy();
}

uint16_t LocalPort(INetSocket* socket) {
    const sockaddr* local = socket ? socket->GetLocalAddress() : nullptr;
    if (!local) return 0;
    if (local->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(local)->sin_port);
    if (local->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(local)->sin6_port);
    return 0;
}

INetSocket* OpenLoopbackListener(const char* host, uint16_t* port) {
    INetSocket* listener = OpenTcpListener(nullptr, host, 0, false, kBacklog);
    if (!listener) return nullptr;
    *port = LocalPort(listener);
    return listener;
}

// The pair must arrive empty, because both pointers are overwritten without destroying what they
// held.
bool MakeLoopbackPair(LoopbackPair& pair, const char* host) {
    uint16_t port = 0;
    INetSocket* listener = OpenLoopbackListener(host, &port);
    if (!listener) return false;
    bool ok = false;
    pair.client = NetCreateSocket(nullptr);
    if (pair.client &&
        pair.client->Open(host, port, nullptr, 0, 0, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM) == NET_RESULT_DONE) {
        int32_t rc = pair.client->Connect(0);
        pollfd p{listener->GetHandle(), POLLIN, 0};
        // The connect may still be under way, so the listener is polled for up to 5 seconds;
        // Accept is called only once a connection is waiting.
        if ((rc == NET_RESULT_DONE || rc == NET_RESULT_IN_PROGRESS) && poll(&p, 1, 5000) == 1) {
            unsigned char peer[128], local[128];
            uint32_t peerLength = sizeof peer, localLength = sizeof local;
            int handle = listener->Accept(peer, &peerLength, local, &localLength);
            if (handle != NET_INVALID_HANDLE) {
                pair.server = NetCreateSocket(nullptr);
                ok = pair.server &&
                     pair.server->Attach(handle, peer, peerLength, local, localLength, 1, 1,
                                         NET_PROTOCOL_TCP, NET_KIND_STREAM) == NET_RESULT_DONE;
                // Let the client see its connect complete.
                for (int i = 0; ok && i < 100 && pair.client->Connect(0) == NET_RESULT_IN_PROGRESS; ++i)
                    poll(nullptr, 0, 10);
            }
        }
    }
    // The accepted socket has its own handle and does not need the listener any more.
    listener->Destroy();
    return ok;
}
