#pragma once
// One HTTP connection: its thread receives until a whole header block is there, tells
// the owner about the client and each message, closes idle connections and reports the
// end; the owner and the services answer through the send operations.
#include <atomic>
#include <cstdint>

#include "INetSocket.h"
#include "IUpnpClientHandler.h"
#include "core/base/CNetRefCounted.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/platform/CWorkerThread.h"
#include "core/http/IUpnpClientOwner.h"

class CUpnpClientHandler
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler> {
public:
    // How long one receive waits, and the receive buffer a header block must fit in.
    static constexpr uint32_t kReceiveWaitMs = 30000;
    static constexpr uint32_t kReceiveBufferSize = 64 * 1448;  // 92,672
    // The most one socket send is given: a whole stream block. The kernel cuts TCP
    // segments itself; sends of 1,448 bytes cost five times the throughput on loopback.
    static constexpr int32_t kSendPiece = 64 * 1448;
    // The limit of each wait while a header (and the body bytes sent with it) goes out.
    static constexpr uint32_t kHeaderSendWaitMs = 30000;
    // Streams are read and sent in blocks of this size.
    static constexpr uint32_t kStreamBlock = 64 * 1448;

    // Takes over the socket (a connected stream); the owner must outlive the thread.
    CUpnpClientHandler(UpnpGetApiFunc getApi, Quorvan::Nevrasca::INetSocket* socket,
                       IUpnpClientOwner* owner);
    ~CUpnpClientHandler() override;

    // Tests shorten the receive wait and the buffer; call before Start.
    void SetReceiveLimits(uint32_t waitMs, uint32_t bufferSize);

    // IUpnpClientDescriptor
    const char* GetPeerAddress() override;
    uint16_t GetPeerPort() override;
    const char* GetClientInfo(int32_t* kind) override;
    const char16_t* GetStreamSourceName() override;

    // IUpnpClientHandler
    int32_t Start() override;
    void Stop() override;
    const sockaddr* GetLocalSockAddr() override;
    const sockaddr* GetPeerSockAddr() override;
    void SetCloseAfterResponse(bool close) override;
    int32_t SetUserData(uintptr_t data) override;
    int32_t GetUserData(uintptr_t* out) override;
    int32_t Recv(void* buffer, uint32_t size, uint32_t* received) override;
    int32_t SendResponse(int32_t status, const void* body, int64_t length, const char* contentType,
                         int64_t rangeStart, int64_t rangeEnd, const char* extraHeaders,
                         int64_t lastModified, bool keepOpen, bool timeMode) override;
    int64_t SendStream(Quorvan::Nevrasca::INetStream* source, bool timeMode, int64_t rangeStart,
                       int64_t rangeEnd, bool headOnly, const char* contentType,
                       const char* extraHeaders) override;
    int64_t Send(const void* data, int64_t length) override;
    int32_t SendSoapFault(Quorvan::Nevrasca::UpnpStack::IUpnpService* service,
                          int32_t errorCode) override;
    char* ReadBody(const char* message, uint32_t length, uint32_t* bodyLength) override;
    void FreeBody(char* body) override;

private:
    void ConnectionThread();
    void ReadPeerAddress();
    void IdentifyClient(const char* data, uint32_t length);
    bool IsIdle(int64_t lastActivity);
    bool IsAttached();
    void RememberSourceName(const char16_t* path);
    struct StreamPlan {
        int32_t status;
        int64_t rangeStart;  // -1 with rangeEnd: no Content-Range
        int64_t rangeEnd;
        int64_t count;  // body bytes to send
    };
    static StreamPlan PlanStream(int64_t size, bool timeMode, int64_t rangeStart, int64_t rangeEnd);
    int64_t PumpStream(Quorvan::Nevrasca::INetStream* source, char* block, int64_t total, int64_t count);
    // The header block (at most kHttpResponseHeaderLimit bytes) into buffer, which has
    // room for one byte more; 0 when refused.
    uint32_t ComposeHead(int32_t status, int64_t length, const char* contentType, int64_t rangeStart,
                         int64_t rangeEnd, const char* extraHeaders, int64_t lastModified,
                         bool timeMode, char* buffer);
    // Sends a header block and the body bytes that follow it in the same buffer.
    // Returns the bytes that went out.
    int64_t SendHead(const char* block, uint32_t length);

    Quorvan::Nevrasca::INetSocket* m_socket;
    CWorkerThread m_worker;
    IUpnpClientOwner* m_owner;
    int32_t m_clientKind = Quorvan::Nevrasca::UpnpStack::UPNP_CLIENT_OTHER;
    char* m_clientInfo = nullptr;
    char m_peerAddress[1024] = {};
    uint16_t m_peerPort = 0;
    uintptr_t m_userData = 0;
    bool m_closeAfterResponse = false;
    char16_t* m_streamSourceName = nullptr;
    CSocketThreadHelper m_waitSet;
    HostMemory m_memory;
    uint32_t m_receiveWaitMs = kReceiveWaitMs;
    uint32_t m_receiveBufferSize = kReceiveBufferSize;
    bool m_started = false;
    std::atomic<bool> m_finished{false};
    // The socket is in the wait set (the thread runs): sends may wait on it.
    std::atomic<bool> m_attached{false};
};

// A new connection over socket with a count of 1, or NULL (no socket, no owner, no
// memory; the caller keeps the socket then).
Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* CreateUpnpClientHandler(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::INetSocket* socket, IUpnpClientOwner* owner);
