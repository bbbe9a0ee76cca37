#pragma once
// Connected INetSocket pairs over loopback for tests.
#include <cstdint>

#include "INetSocket.h"

struct LoopbackPair {
    Quorvan::Nevrasca::INetSocket* client = nullptr;  // the connecting side
    Quorvan::Nevrasca::INetSocket* server = nullptr;  // the accepted side
    LoopbackPair() = default;
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    ~LoopbackPair();
};

// A listening TCP socket on host (a numeric loopback address) and a free port.
Quorvan::Nevrasca::INetSocket* OpenLoopbackListener(const char* host, uint16_t* port);

// Connects a new non-blocking client to a fresh listener and accepts it. False on failure.
bool MakeLoopbackPair(LoopbackPair& pair, const char* host = "127.0.0.1");

// The port of a socket's local address (host order), 0 when none.
uint16_t LocalPort(Quorvan::Nevrasca::INetSocket* socket);
