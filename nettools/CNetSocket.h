#pragma once
// INetSocket over a non-blocking BSD socket.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "INetSocket.h"
#include "NetHostMemory.h"

class CNetSocket final : public Quorvan::Nevrasca::INetSocket {
public:
    explicit CNetSocket(const NetHostMemory& memory);
    ~CNetSocket();

    void Destroy() override;
    int32_t Open(const char* remoteHost, uint16_t remotePort, const char* localHost,
                 uint16_t localPort, int32_t reuseAddress, int32_t localIsInterface,
                 int32_t protocol, int32_t kind) override;
    int32_t Attach(int handle, const void* peer, uint32_t peerLength, const void* local,
                   uint32_t localLength, int32_t reuseAddress, int32_t localIsInterface,
                   int32_t protocol, int32_t kind) override;
    int32_t Close() override;
    int32_t Connect(uint32_t timeoutMs) override;
    int32_t Receive(void* buffer, uint32_t size, uint32_t* received, int32_t flags) override;
    int32_t ReceiveFrom(void* buffer, uint32_t size, uint32_t* received, int32_t flags,
                        sockaddr* from, uint32_t fromSize) override;
    int32_t WaitReady(bool write, uint32_t timeoutMs) override;
    int32_t Send(const void* data, uint32_t length, uint32_t* sent) override;
    int32_t SendTo(const void* data, uint32_t length, uint32_t* sent) override;
    int Accept(void* peer, uint32_t* peerLength, void* local, uint32_t* localLength) override;
    int32_t Listen(int32_t backlog) override;
    int32_t Bind() override;
    int32_t SetOption(int32_t level, int32_t name, int32_t value, uint32_t size) override;
    int32_t PrepareBind() override;
    int32_t PrepareConnect(int32_t bindLocal) override;
    int32_t GetState() override;
    int32_t SetBlocking(int32_t mode) override;
    int GetHandle() override;
    const sockaddr* GetLocalAddress() override;
    const sockaddr* GetRemoteAddress() override;
    int32_t SetFamily(int32_t family) override;
    int32_t JoinGroup(const char* group, const char* interfaceAddress) override;
    int32_t LeaveGroup(const char* group, const char* interfaceAddress) override;

    const NetHostMemory& Memory() const { return m_memory; }

private:
    void CloseDescriptor();
    // The failure of a broken connection: the socket is closed for its user.
    int32_t Broken(int32_t result);
    // Result for a call on a socket without a usable descriptor.
    int32_t Unusable() const;
    // The wait of a call: the caller's milliseconds, else the blocking mode's limit.
    int WaitLimitMs(uint32_t timeoutMs) const;
    // poll for events within limitMs (EINTR retried with the time left): the returned
    // events, 0 when the time ran out, -1 on a failed poll.
    int PollFor(short events, int limitMs) const;
    int32_t BindTo(const sockaddr_storage& address);
    void ReadLocalAddress();
    // After a connect in progress: whether it completed (11), is still going (18) or
    // failed.
    int32_t CheckConnected();
    int32_t OpenDatagram(bool localIsInterface, bool hasLocalHost, uint16_t localPort);
    int32_t SetMulticastInterface();
    int32_t ChangeMembership(const char* group, const char* interfaceAddress, bool join);
    int32_t SendData(const void* data, uint32_t length, uint32_t* sent, bool toRemote);

    NetHostMemory m_memory;
    int m_fd = -1;
    // A connection's sends and receives run on two threads; either may find it broken.
    std::atomic<int32_t> m_state{NET_SOCKET_STATE_NONE};
    int m_requestedFamily = AF_UNSPEC;  // SetFamily, for the next Open
    int m_family = AF_UNSPEC;
    int m_type = 0;
    bool m_reuseAddress = false;
    bool m_bound = false;
    bool m_hasBindAddress = false;  // a local host or port was given to Open
    bool m_hasLocal = false;
    bool m_hasRemote = false;
    int32_t m_blockSeconds = 0;
    uint32_t m_receiveInterface = 0;  // receivers for one interface: its index
    sockaddr_storage m_bindAddress{};
    sockaddr_storage m_local{};
    sockaddr_storage m_remote{};
};
