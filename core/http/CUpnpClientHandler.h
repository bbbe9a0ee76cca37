#pragma once
// One HTTP connection: its thread receives until a whole header block is there, tells
// the owner about the client and each message, closes idle connections and reports the
// end; the owner and the services answer through the send operations.
//
// Two threads use a connection: its own thread, and any thread that answers (a host
// answers a renderer action late, from its own thread, holding a reference).
// - The connection's own thread alone receives (Recv and ReadBody are for OnHttpMessage),
//   calls the owner, adds the socket to its wait set and takes it out, and closes the
//   descriptor: once, under the send lock.
// - Every send (SendResponse, SendStream, Send, SendSoapFault) takes the send lock for the
//   whole response, so one answer goes out whole before another starts; a connection that
//   is closing refuses sends at once.
// - A send that ends the connection (close after the response, a failed send) marks it
//   closing. On the connection's own thread it closes the socket at once (a peer reading
//   an answer without a length until the end of the stream has it whole before anything
//   sent after it); on another thread it wakes the connection's thread, which closes it.
// - Stop, from any thread, only sets the stop event. At its end the thread marks the
//   connection closing and sets the stop event (a send waiting on the socket gives up),
//   then takes the send lock, leaves the wait set and closes the socket.
// Lock order: the send lock before the owner's locks (OnDataRequest is called under it).
//
// Deadlines: a connection waits for the first byte of a request for the owner's idle
// time; once it has come, the whole header block must be there within the header
// deadline; a body read through ReadBody must arrive within the body deadline, which
// starts at the body's first wait and grows with every byte received (a minimum rate).
// No wait outlasts the deadline in force. A header block that does not fit the receive
// buffer is answered 431 and the connection closed.
//
// Phases, for the owner's choice of a connection to end at its cap: idle (no byte of a
// request yet), header (part of a header block), busy (the owner handles a message),
// body (ReadBody waits for the rest of a body), ending. Only the connection's thread
// moves between the first four; Evict moves idle, header or body to ending, atomically,
// so a connection that has started to answer is never cut.
#include <atomic>
#include <cstdint>

#include "INetSocket.h"
#include "IUpnpClientHandler.h"
#include "core/base/CNetRefCounted.h"
#include "core/platform/CSocketThreadHelper.h"
#include "core/platform/CWorkerThread.h"
#include "core/platform/OsPrimitives.h"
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
    // A whole header block within this time of its first byte.
    static constexpr uint32_t kHeaderDeadlineMs = 10000;
    // A body within this time, plus a second for every kBodyMinRate bytes received.
    static constexpr uint32_t kBodyDeadlineMs = 10000;
    static constexpr uint32_t kBodyMinRate = 1024;  // bytes per second
    // After a 431 the rest of the oversized request is read and dropped for at most this
    // long, so that the peer can read the answer before the close resets the connection.
    static constexpr uint32_t kLingerMs = 1000;

    enum Phase : uint8_t { kIdle, kHeader, kBusy, kBody, kEnding };
    // What a connection is doing now and since when; bytes of the header or body so far.
    struct Standing {
        Phase phase;
        int64_t since;
        uint64_t bytes;
    };

    // Takes over the socket (a connected stream); the owner must outlive the thread.
    CUpnpClientHandler(UpnpGetApiFunc getApi, Quorvan::Nevrasca::INetSocket* socket,
                       IUpnpClientOwner* owner);
    ~CUpnpClientHandler() override;

    // Tests shorten the receive wait and the buffer; call before Start.
    void SetReceiveLimits(uint32_t waitMs, uint32_t bufferSize);
    // Tests shorten the deadlines; call before Start.
    void SetDeadlines(uint32_t headerMs, uint32_t bodyMs, uint32_t bodyMinRate);

    Standing GetStanding() const;
    // Ends the connection when it is still in the phase it was seen in (idle, header or
    // body); false when it has moved on or is busy.
    bool Evict(Phase seen);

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
    // Milliseconds left of limitMs counted from since (0: none left).
    static uint32_t TimeLeft(int64_t since, uint64_t limitMs);
    // The receive wait while waiting for (more of) a request; 0 when its deadline passed.
    uint32_t RequestWait(uint32_t received, int64_t lastActivity, int64_t headerStart);
    // The thread moves itself from one phase to the next; false when it was evicted.
    bool MoveTo(Phase from, Phase to, uint64_t bytes);
    // Answers 431 and reads what else the peer sends for a moment.
    void RefuseOversizedHeader(char* buffer, uint32_t received);
    // Under the send lock: the thread runs and nothing has ended the connection.
    bool IsOpen();
    // Marks the connection closing: on its own thread the socket is closed at once, from
    // another its thread is woken to close it.
    void EndConnection();
    // On the connection's own thread: out of the wait set and closed, once.
    void CloseSocket();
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
    std::atomic<uintptr_t> m_userData{0};
    std::atomic<bool> m_closeAfterResponse{false};
    char16_t* m_streamSourceName = nullptr;
    CSocketThreadHelper m_waitSet;
    HostMemory m_memory;
    uint32_t m_receiveWaitMs = kReceiveWaitMs;
    uint32_t m_receiveBufferSize = kReceiveBufferSize;
    bool m_started = false;
    std::atomic<bool> m_finished{false};
    // Taken by every send and by the thread when it changes the wait set or closes.
    OsMutex m_sendLock;
    // The socket is in the wait set (the thread runs): sends may wait on it.
    bool m_attached = false;
    // Set by whoever ends the connection; the thread closes the socket.
    std::atomic<bool> m_closing{false};
    uint32_t m_headerDeadlineMs = kHeaderDeadlineMs;
    uint32_t m_bodyDeadlineMs = kBodyDeadlineMs;
    uint32_t m_bodyMinRate = kBodyMinRate;
    std::atomic<uint8_t> m_phase{kIdle};
    std::atomic<int64_t> m_phaseSince;
    std::atomic<uint64_t> m_phaseBytes{0};
    // The body deadline ended a receive of the current ReadBody (its own thread only).
    bool m_bodyLate = false;
};

// For an owner's cap over connections (all made by CreateUpnpClientHandler): those not
// already ending.
size_t CountLiveConnections(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* const* connections,
                            size_t count);
// Ends one of connections to make room for a newcomer: the one idle longest, else the
// one whose header or body arrives slowest. False when all are busy, or when as many
// again as the cap are still ending.
bool EndConnectionForRoom(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* const* connections,
                          size_t count, uint32_t cap);

// A new connection over socket with a count of 1, or NULL (no socket, no owner, no
// memory; the caller keeps the socket then).
Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* CreateUpnpClientHandler(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::INetSocket* socket, IUpnpClientOwner* owner);
