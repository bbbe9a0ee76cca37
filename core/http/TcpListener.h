#pragma once
// The one set-up of a TCP listener: every HTTP server of the stack (and of its tests)
// opens, binds and listens the same way.
#include <cstdint>

#include "INetSocket.h"
#include "UpnpStackApi.h"

// Opens socket as a TCP socket on address:port (NULL: any address of the family chosen
// before with SetFamily; port 0: a free one), non-blocking, with address reuse, for
// IPv6 only when v6Only, and binds it. True when bound; the caller then listens.
bool BindTcpListener(Quorvan::Nevrasca::INetSocket* socket, const char* address, uint16_t port, bool v6Only);

// A new socket, bound as above and listening with that backlog; NULL on any failure.
Quorvan::Nevrasca::INetSocket* OpenTcpListener(UpnpGetApiFunc getApi, const char* address, uint16_t port,
                                               bool v6Only, int32_t backlog);
