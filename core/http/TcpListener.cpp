#include "core/http/TcpListener.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
constexpr int32_t kOn = 1;
constexpr uint32_t kOptionSize = sizeof(int32_t);
}  // namespace

bool BindTcpListener(INetSocket* socket, const char* address, uint16_t port, bool v6Only) {
    return socket->Open(address, port, address, port, kOn, kOn, NET_PROTOCOL_TCP, NET_KIND_STREAM) ==
               NET_RESULT_DONE &&
           socket->SetBlocking(0) == NET_RESULT_DONE && socket->PrepareBind() == NET_RESULT_DONE &&
           (!v6Only || socket->SetOption(NET_LEVEL_IPV6, NET_OPTION_IPV6_V6ONLY, kOn, kOptionSize) ==
                           NET_RESULT_DONE) &&
           socket->Bind() == NET_RESULT_DONE;
}

INetSocket* OpenTcpListener(UpnpGetApiFunc getApi, const char* address, uint16_t port, bool v6Only,
                            int32_t backlog) {
    INetSocket* socket = NetCreateSocket(getApi);
    if (!socket) return nullptr;
    if (!BindTcpListener(socket, address, port, v6Only) || socket->Listen(backlog) != NET_RESULT_DONE) {
        socket->Destroy();
        return nullptr;
    }
    return socket;
}
