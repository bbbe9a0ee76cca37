/*
 * Sets up a listening socket as one chain of INetSocket calls, where each step runs only if the
 * one before it returned NET_RESULT_DONE. BindTcpListener stops at a bound socket, and
 * OpenTcpListener creates the socket and adds the listen.
 */
#include "core/http/TcpListener.h"

#include "core/http/SocketOpenFlags.h"

using Quorvan::Nevrasca::INetSocket;


bool BindTcpListener(INetSocket* socket, const char* address, uint16_t port, bool v6Only) {
    // V6ONLY is set before Bind because the system refuses to change it on a bound socket.
    return socket->Open(address, port, address, port, kOpenReuseAddress, kOpenOnInterface, NET_PROTOCOL_TCP, NET_KIND_STREAM) ==
               NET_RESULT_DONE &&
           socket->SetBlocking(0) == NET_RESULT_DONE && socket->PrepareBind() == NET_RESULT_DONE &&
           (!v6Only || socket->SetOption(NET_LEVEL_IPV6, NET_OPTION_IPV6_V6ONLY, kOptionOn, kOptionSize) ==
                           NET_RESULT_DONE) &&
           socket->Bind() == NET_RESULT_DONE;
}

INetSocket* OpenTcpListener(UpnpGetApiFunc getApi, const char* address, uint16_t port, bool v6Only,
                            int32_t backlog) {
    INetSocket* socket = NetCreateSocket(getApi);
    if (!socket) return nullptr;
    // BindTcpListener leaves a failed socket to its caller, so it is destroyed here.
    if (!BindTcpListener(socket, address, port, v6Only) || socket->Listen(backlog) != NET_RESULT_DONE) {
        socket->Destroy();
        return nullptr;
    }
    return socket;
}
