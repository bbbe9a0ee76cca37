#pragma once
// What a connection reports to, and asks of, the object that made it: the root device
// for accepted connections, the control point for its own requests. Called on the
// connection's thread only.
#include <cstdint>

#include "IUpnpClientHandler.h"

class CSocketThreadHelper;

class IUpnpClientOwner {
public:
    virtual ~IUpnpClientOwner() {}
    // The first complete message has arrived and the client kind is known; called before
    // that message is handed over.
    virtual void OnClientConnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) = 0;
    // The connection's last call to its owner; the socket has left the wait set and the
    // connection's thread holds no reference any more (the owner's may be the last).
    virtual void OnClientDisconnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) = 0;
    // SendStream is about to send a source (its path, or NULL).
    virtual void OnDataRequest(const char16_t* sourceName,
                               Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) = 0;
    // Once, when the thread starts, before anything is received: a client-side owner
    // connects and writes its request here. False ends the connection at once.
    virtual bool RunRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                            CSocketThreadHelper* waitSet) = 0;
    // One complete message (the header block and whatever body bytes came with it).
    // False ends the connection.
    virtual bool OnHttpMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler,
                               const char* data, uint32_t length) = 0;
    // The "Server" value of every response.
    virtual const char* GetServerString() = 0;
    // Seconds a silent connection stays open.
    virtual uint32_t GetIdleTimeout() = 0;
};
