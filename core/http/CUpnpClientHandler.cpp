#include "core/http/CUpnpClientHandler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "INetHttpMessage.h"
#include "INetStream.h"
#include "NetAddress.h"
#include "core/base/HostBuffer.h"
#include "core/http/ByteRange.h"
#include "core/base/UpnpResult.h"
#include "core/http/CHttpBodyReader.h"
#include "core/http/ClientIdentity.h"
#include "core/http/HttpResponseHeader.h"
#include "core/soap/ServiceFaultText.h"
#include "core/soap/SoapDocuments.h"
#include "core/soap/XmlReading.h"

using Quorvan::Nevrasca::INetSocket;
using Quorvan::Nevrasca::INetStream;
using Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler;
using Quorvan::Nevrasca::UpnpStack::IUpnpService;

namespace {
// A header block of the full limit and the composer's terminator.
constexpr uint32_t kHeadRoom = kHttpResponseHeaderLimit + 1;
// The connection whose thread this is, if any.
thread_local const CUpnpClientHandler* t_ownConnection = nullptr;
}  // namespace

CUpnpClientHandler::CUpnpClientHandler(UpnpGetApiFunc getApi, INetSocket* socket,
                                       IUpnpClientOwner* owner)
    : m_socket(socket),
      m_owner(owner),
      m_waitSet(getApi),
      m_memory(HostMemory::From(getApi)),
      m_phaseSince(GetTickCountMs()) {
    OsMutexInit(&m_sendLock);
}

CUpnpClientHandler::~CUpnpClientHandler() {
    if (m_socket) m_socket->Destroy();
    if (m_clientInfo) m_memory.free(m_clientInfo);
    if (m_streamSourceName) m_memory.free(m_streamSourceName);
    OsMutexDestroy(&m_sendLock);
}

IUpnpClientHandler* CreateUpnpClientHandler(UpnpGetApiFunc getApi, INetSocket* socket,
                                            IUpnpClientOwner* owner) {
    if (!socket || !owner) return nullptr;
    return NewHostObject<CUpnpClientHandler>(getApi, getApi, socket, owner);
}

void CUpnpClientHandler::SetReceiveLimits(uint32_t waitMs, uint32_t bufferSize) {
    m_receiveWaitMs = waitMs;
    m_receiveBufferSize = std::max<uint32_t>(bufferSize, 1);
}

void CUpnpClientHandler::SetDeadlines(uint32_t headerMs, uint32_t bodyMs, uint32_t bodyMinRate) {
    m_headerDeadlineMs = headerMs;
    m_bodyDeadlineMs = bodyMs;
    m_bodyMinRate = std::max<uint32_t>(bodyMinRate, 1);
}

CUpnpClientHandler::Standing CUpnpClientHandler::GetStanding() const {
    return Standing{static_cast<Phase>(m_phase.load()), m_phaseSince.load(), m_phaseBytes.load()};
}

bool CUpnpClientHandler::Evict(Phase seen) {
    if (seen != kIdle && seen != kHeader && seen != kBody) return false;
    uint8_t expected = seen;
    if (!m_phase.compare_exchange_strong(expected, kEnding)) return false;
    // Sends give up and every wait of the thread ends at once.
    m_closing = true;
    m_waitSet.SetStopEvent();
    return true;
}

bool CUpnpClientHandler::MoveTo(Phase from, Phase to, uint64_t bytes) {
    m_phaseBytes = bytes;
    m_phaseSince = GetTickCountMs();
    uint8_t expected = from;
    return m_phase.compare_exchange_strong(expected, to);
}

const char* CUpnpClientHandler::GetPeerAddress() { return m_peerAddress; }
uint16_t CUpnpClientHandler::GetPeerPort() { return m_peerPort; }

const char* CUpnpClientHandler::GetClientInfo(int32_t* kind) {
    if (kind) *kind = m_clientKind;
    return m_clientInfo;
}

const char16_t* CUpnpClientHandler::GetStreamSourceName() { return m_streamSourceName; }

int32_t CUpnpClientHandler::Start() {
    if (m_started) return m_finished ? UPNP_WRONG_STATE : UPNP_OK;
    m_waitSet.ResetStopEvent();
    // The thread holds its own reference until just before OnClientDisconnected: the
    // owner may let go of the handler while the thread still uses it.
    AddRef();
    if (m_worker.Start<CUpnpClientHandler, &CUpnpClientHandler::ConnectionThread>(this, false) != 0) {
        Release();
        return UPNP_FAILED;
    }
    m_started = true;
    return UPNP_OK;
}

void CUpnpClientHandler::Stop() { m_waitSet.SetStopEvent(); }

const sockaddr* CUpnpClientHandler::GetLocalSockAddr() { return m_socket->GetLocalAddress(); }
const sockaddr* CUpnpClientHandler::GetPeerSockAddr() { return m_socket->GetRemoteAddress(); }

void CUpnpClientHandler::SetCloseAfterResponse(bool close) { m_closeAfterResponse = close; }

int32_t CUpnpClientHandler::SetUserData(uintptr_t data) {
    m_userData = data;
    return UPNP_OK;
}

int32_t CUpnpClientHandler::GetUserData(uintptr_t* out) {
    if (!out) return UPNP_FAILED;
    *out = m_userData;
    return UPNP_OK;
}

void CUpnpClientHandler::ReadPeerAddress() {
    const sockaddr* remote = m_socket->GetRemoteAddress();
    if (!remote) return;
    if (NetAddressToString(0, remote, m_peerAddress, sizeof m_peerAddress) != 0) m_peerAddress[0] = '\0';
    // sockaddr_in and sockaddr_in6 both carry the port, in network order, right after
    // their 16-bit family.
    const auto* bytes = reinterpret_cast<const unsigned char*>(remote);
    m_peerPort = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
}

void CUpnpClientHandler::IdentifyClient(const char* data, uint32_t length) {
    m_clientKind = DetectClientKind(data, length);
    uint32_t offset = 0, valueLength = 0;
    if (!FindClientInfo(data, length, &offset, &valueLength)) return;
    auto* info = static_cast<char*>(m_memory.malloc(valueLength + 1));
    if (!info) return;
    std::memcpy(info, data + offset, valueLength);
    info[valueLength] = '\0';
    if (m_clientInfo) m_memory.free(m_clientInfo);
    m_clientInfo = info;
}

uint32_t CUpnpClientHandler::TimeLeft(int64_t since, uint64_t limitMs) {
    const int64_t elapsed = GetTickCountMs() - since;
    if (elapsed < 0) return 1;  // the clock went back: not over, look again soon
    if (static_cast<uint64_t>(elapsed) >= limitMs) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(limitMs - static_cast<uint64_t>(elapsed), UINT32_MAX - 1));
}

uint32_t CUpnpClientHandler::RequestWait(uint32_t received, int64_t lastActivity, int64_t headerStart) {
    const uint32_t left = received == 0
                              ? TimeLeft(lastActivity, static_cast<uint64_t>(m_owner->GetIdleTimeout()) * 1000)
                              : TimeLeft(headerStart, m_headerDeadlineMs);
    return std::min(m_receiveWaitMs, left);
}

void CUpnpClientHandler::RefuseOversizedHeader(char* buffer, uint32_t received) {
    // A response too large is the far end's fault, not something to answer.
    if (received >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) return;
    m_closeAfterResponse = true;
    if (SendResponse(431, nullptr, 0, "text/plain", -1, -1, nullptr, 0, true, false) != UPNP_OK) return;
    const int64_t start = GetTickCountMs();
    for (uint32_t left; !m_closing && (left = TimeLeft(start, kLingerMs)) > 0;) {
        bool stopped = false;
        if (!m_waitSet.WaitReadable(left, &stopped)) {
            if (stopped) return;
            continue;
        }
        uint32_t got = 0;
        const int32_t rc = m_socket->Receive(buffer, m_receiveBufferSize, &got, 0);
        if (rc != NET_RESULT_DONE && rc != NET_RESULT_NOTHING && rc != NET_RESULT_IN_PROGRESS) return;
    }
}

bool CUpnpClientHandler::IsOpen() { return m_attached && !m_closing; }

void CUpnpClientHandler::EndConnection() {
    m_closing = true;
    if (t_ownConnection == this) {
        // Its own thread closes at once: a peer that reads an answer without a length
        // until the end of the stream has it whole before anything that follows it.
        CloseSocket();
        return;
    }
    m_waitSet.SetWakeEvent();
}

void CUpnpClientHandler::CloseSocket() {
    OsLockGuard guard(m_sendLock);
    if (!m_attached) return;
    m_attached = false;
    m_waitSet.RemoveSocket(m_socket);
    m_socket->Close();
}

void CUpnpClientHandler::ConnectionThread() {
    // Taken when the first bytes come: connections that never speak cost no buffer.
    HostBuffer<char> block = AdoptHostBuffer<char>(nullptr, m_memory);
    char* buffer = nullptr;
    // One XML parser for all the requests of the connection.
    std::optional<XmlParserReuse> parser(std::in_place);
    ReadPeerAddress();
    t_ownConnection = this;
    {
        OsLockGuard guard(m_sendLock);
        m_waitSet.AddSocket(m_socket, false);
        m_attached = true;
    }

    if (m_owner->RunRequest(this, &m_waitSet)) {
        uint32_t received = 0;
        int64_t lastActivity = GetTickCountMs();
        int64_t headerStart = lastActivity;
        bool first = true;
        while (!m_closing) {
            // Never waits past the deadline in force: idle, or the header's.
            const uint32_t wait = RequestWait(received, lastActivity, headerStart);
            if (wait == 0) break;
            bool stopped = false;
            if (!m_waitSet.WaitReadable(wait, &stopped)) {
                if (stopped) break;
                continue;
            }
            if (!buffer) {
                block = MakeHostBuffer<char>(m_memory, m_receiveBufferSize);
                if (!(buffer = block.get())) break;
            }
            uint32_t got = 0;
            const int32_t rc = m_socket->Receive(buffer + received, m_receiveBufferSize - received, &got, 0);
            if (rc == NET_RESULT_NOTHING || rc == NET_RESULT_IN_PROGRESS) continue;
            if (rc != NET_RESULT_DONE) break;
            if (received == 0) {
                headerStart = GetTickCountMs();
                if (!MoveTo(kIdle, kHeader, 0)) break;
            }
            received += got;
            m_phaseBytes = received;
            if (!NetIsCompleteHttpMessage(buffer, received)) {
                if (received >= m_receiveBufferSize) {
                    RefuseOversizedHeader(buffer, received);
                    break;
                }
                continue;
            }
            if (!MoveTo(kHeader, kBusy, received)) break;
            if (first) {
                IdentifyClient(buffer, received);
                m_owner->OnClientConnected(this);
                first = false;
            }
            if (!m_owner->OnHttpMessage(this, buffer, received)) break;
            if (m_bodyLate) break;  // the rest of that body would be taken for a request
            received = 0;
            lastActivity = GetTickCountMs();
            if (!MoveTo(kBusy, kIdle, 0)) break;
        }
    }

    block.reset();  // before the owner hears of the end, which may free the handler
    parser.reset();
    m_phase = kEnding;
    m_closing = true;
    m_waitSet.SetStopEvent();  // a send waiting on the socket gives up
    CloseSocket();
    t_ownConnection = nullptr;
    m_finished = true;
    // The thread lets go of its own reference before the owner hears of the end: the
    // owner's is then the last, so once the owner has released it nothing of the handler
    // is left behind for a Stop that waits for the end.
    IUpnpClientOwner* owner = m_owner;
    Release();
    owner->OnClientDisconnected(this);
}

int32_t CUpnpClientHandler::Recv(void* buffer, uint32_t size, uint32_t* received) {
    if (received) *received = 0;
    if (!buffer || !received || size == 0 || !m_socket) return UPNP_FAILED;
    uint32_t wait = m_receiveWaitMs;
    const bool body = t_ownConnection == this && m_phase == kBody;
    if (body) {
        // The body deadline grows with what has come so far.
        const uint64_t allowed = m_bodyDeadlineMs + m_phaseBytes.load() * 1000 / m_bodyMinRate;
        wait = std::min(wait, TimeLeft(m_phaseSince, allowed));
        if (wait == 0) {
            m_bodyLate = true;
            return UPNP_FAILED;
        }
    }
    bool stopped = false;
    const bool write = false;
    if (!m_waitSet.Wait(wait, &stopped, &write, m_socket) || stopped) return UPNP_FAILED;
    if (m_socket->Receive(buffer, size, received, 0) != NET_RESULT_DONE) return UPNP_FAILED;
    if (body) m_phaseBytes += *received;
    return UPNP_OK;
}

int64_t CUpnpClientHandler::Send(const void* data, int64_t length) {
    OsLockGuard guard(m_sendLock);
    // Without the socket in the wait set a send would wait on nothing but the events.
    if (!IsOpen()) return 0;
    return m_waitSet.SendAll(m_socket, data, length, kOsInfinite, kSendPiece);
}

uint32_t CUpnpClientHandler::ComposeHead(int32_t status, int64_t length, const char* contentType,
                                         int64_t rangeStart, int64_t rangeEnd, const char* extraHeaders,
                                         int64_t lastModified, bool timeMode, char* buffer) {
    HttpResponseHead head;
    head.status = status;
    head.reason = NetGetHttpReasonPhrase(status);
    if (!head.reason) return 0;
    head.server = m_owner->GetServerString();
    head.contentType = contentType;
    head.close = m_closeAfterResponse;
    head.length = length;
    head.rangeStart = rangeStart;
    head.rangeEnd = rangeEnd;
    head.timeMode = timeMode;
    head.extraHeaders = extraHeaders;
    head.now = HttpNowSeconds();
    head.lastModified = lastModified > 0 ? lastModified : head.now;
    return ComposeHttpResponseHeader(head, buffer, kHeadRoom);
}

int64_t CUpnpClientHandler::SendHead(const char* block, uint32_t length) {
    OsLockGuard guard(m_sendLock);
    if (!IsOpen()) return 0;
    return m_waitSet.SendAll(m_socket, block, length, kHeaderSendWaitMs, static_cast<int32_t>(length));
}

int32_t CUpnpClientHandler::SendResponse(int32_t status, const void* body, int64_t length,
                                         const char* contentType, int64_t rangeStart,
                                         int64_t rangeEnd, const char* extraHeaders,
                                         int64_t lastModified, bool keepOpen, bool timeMode) {
    if (timeMode && body) return UPNP_FAILED;
    OsLockGuard guard(m_sendLock);
    if (!IsOpen()) return UPNP_FAILED;
    // A body of up to one block goes out in the header's send: a header sent alone
    // would hold the body back (Nagle) until the client's delayed acknowledgement.
    const uint32_t inlineLength =
        body && length > 0 && length <= kStreamBlock ? static_cast<uint32_t>(length) : 0;
    HostBuffer<char> block = MakeHostBuffer<char>(m_memory, kHeadRoom + inlineLength);
    if (!block) return UPNP_FAILED;
    const uint32_t headLength = ComposeHead(status, length, contentType, rangeStart, rangeEnd, extraHeaders,
                                            lastModified, timeMode, block.get());
    if (headLength == 0) return UPNP_FAILED;  // refused before anything went out: the connection stays usable
    if (inlineLength) std::memcpy(block.get() + headLength, body, inlineLength);
    bool sent = SendHead(block.get(), headLength + inlineLength) == headLength + inlineLength;
    block.reset();
    if (sent && body && length > inlineLength) sent = Send(body, length) == length;
    if (!sent) {
        EndConnection();
        return UPNP_FAILED;
    }
    if (m_closeAfterResponse && !keepOpen) EndConnection();
    return UPNP_OK;
}

void CUpnpClientHandler::RememberSourceName(const char16_t* path) {
    if (!path) {
        if (m_streamSourceName) m_memory.free(m_streamSourceName);
        m_streamSourceName = nullptr;
        return;
    }
    using Traits = std::char_traits<char16_t>;
    const size_t units = Traits::length(path);
    if (m_streamSourceName && Traits::length(m_streamSourceName) == units &&
        Traits::compare(m_streamSourceName, path, units) == 0)
        return;
    if (units >= std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) return;
    auto* copy = static_cast<char16_t*>(m_memory.malloc(static_cast<uint32_t>((units + 1) * sizeof(char16_t))));
    if (!copy) return;
    Traits::copy(copy, path, units + 1);
    if (m_streamSourceName) m_memory.free(m_streamSourceName);
    m_streamSourceName = copy;
}

namespace {
// SendStream's own results (IUpnpClientHandler).
constexpr int64_t kStreamNotOpen = -1;
constexpr int64_t kStreamEmpty = -2;
constexpr int64_t kStreamHeadNotSent = -3;
}  // namespace

// The status, the range the header names and the body bytes to send.
CUpnpClientHandler::StreamPlan CUpnpClientHandler::PlanStream(int64_t size, bool timeMode, int64_t rangeStart,
                                                              int64_t rangeEnd) {
    StreamPlan plan{200, rangeStart, rangeEnd, std::numeric_limits<int64_t>::max()};  // time mode: until the end
    if (rangeStart < 0) {
        // No start: the whole source, from its first byte.
        plan.rangeStart = plan.rangeEnd = -1;
        if (!timeMode) plan.count = size;
    } else if (!timeMode) {
        // Within the source, as the dispatchers clamp: the header must not promise
        // bytes that are not there.
        const ByteRange range = ClampByteRange(rangeStart, rangeEnd, size);
        plan.rangeStart = range.first;
        plan.rangeEnd = range.last;
        plan.count = range.last - range.first + 1;
        if (plan.count != size) plan.status = 206;
    }
    return plan;
}

int64_t CUpnpClientHandler::SendStream(INetStream* source, bool timeMode, int64_t rangeStart,
                                       int64_t rangeEnd, bool headOnly, const char* contentType,
                                       const char* extraHeaders) {
    if (!source || !source->IsOpen()) return kStreamNotOpen;
    const int64_t size = source->GetSize();
    if (size <= 0) return kStreamEmpty;
    OsLockGuard guard(m_sendLock);
    RememberSourceName(source->GetPath());
    m_owner->OnDataRequest(m_streamSourceName, this);

    const StreamPlan plan = PlanStream(size, timeMode, rangeStart, rangeEnd);
    const bool positioned = source->Seek(plan.rangeStart < 0 ? 0 : plan.rangeStart);
    // A transcoding session positions itself as it can; a byte source must be where the
    // header says.
    if (!positioned && !timeMode) return kStreamHeadNotSent;

    // The header and the first block share one buffer and one send.
    HostBuffer<char> block = MakeHostBuffer<char>(m_memory, kHeadRoom + kStreamBlock);
    if (!block) return kStreamHeadNotSent;
    const uint32_t headLength = ComposeHead(plan.status, size, contentType, plan.rangeStart, plan.rangeEnd,
                                            extraHeaders, source->GetModificationTime(), timeMode, block.get());
    uint32_t got = 0;
    if (headLength && !headOnly) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(plan.count, kStreamBlock));
        if (!source->Read(block.get() + headLength, want, &got)) got = 0;
    }
    const int64_t sent = headLength ? SendHead(block.get(), headLength + got) : 0;
    if (sent < headLength || headLength == 0) {
        if (headLength) EndConnection();
        return kStreamHeadNotSent;
    }
    if (headOnly) {
        if (m_closeAfterResponse) EndConnection();
        return 0;
    }
    const int64_t first = sent - headLength;
    // Go on only when the source gave bytes and the peer took them all.
    const int64_t total = got > 0 && first == got ? PumpStream(source, block.get(), first, plan.count - first)
                                                   : first;
    if (m_closeAfterResponse || total < plan.count) EndConnection();
    return total;
}

// Sends up to count more bytes of source through block after the first ones; the body
// bytes sent in all.
int64_t CUpnpClientHandler::PumpStream(INetStream* source, char* block, int64_t total, int64_t count) {
    for (bool flowing = true; flowing && count > 0;) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(count, kStreamBlock));
        uint32_t got = 0;
        if (!source->Read(block, want, &got) || got == 0) break;
        const int64_t piece = Send(block, got);
        total += piece;
        count -= piece;
        flowing = piece == got;
    }
    return total;
}

int32_t CUpnpClientHandler::SendSoapFault(IUpnpService* service, int32_t errorCode) {
    SoapDocument fault = BuildSoapFault(errorCode, UpnpControlErrorText(service, errorCode));
    if (!fault) return UPNP_FAILED;
    // A host may answer late, after the peer has gone: that is a failure, not a fault sent.
    return SendResponse(500, xmlBufferContent(fault.get()), xmlBufferLength(fault.get()), UPNP_XML_CONTENT_TYPE,
                        -1, -1, nullptr, 0, false, false) == 0
               ? UPNP_OK
               : UPNP_FAILED;
}

char* CUpnpClientHandler::ReadBody(const char* message, uint32_t length, uint32_t* bodyLength) {
    // Only the connection's own thread, answering its message, reads against the deadline.
    const bool own = t_ownConnection == this;
    if (own && !MoveTo(kBusy, kBody, 0)) return nullptr;
    m_bodyLate = false;
    CHttpBodyReader reader(m_memory, this, m_receiveBufferSize);
    char* body = reader.Read(message, length, bodyLength);
    // A body that runs until the close is cut, not whole, when its deadline ends it; and
    // one whose connection was ended meanwhile to make room gets no answer.
    if (own && (!MoveTo(kBody, kBusy, 0) || m_bodyLate)) {
        FreeBody(body);
        if (bodyLength) *bodyLength = 0;
        return nullptr;
    }
    return body;
}

size_t CountLiveConnections(IUpnpClientHandler* const* connections, size_t count) {
    size_t live = 0;
    for (size_t i = 0; i < count; ++i)
        if (static_cast<CUpnpClientHandler*>(connections[i])->GetStanding().phase != CUpnpClientHandler::kEnding)
            ++live;
    return live;
}

bool EndConnectionForRoom(IUpnpClientHandler* const* connections, size_t count, uint32_t cap) {
    // Ended connections leave within moments; never let them pile up beyond the cap again.
    if (count >= 2 * static_cast<uint64_t>(cap)) return false;
    const int64_t now = GetTickCountMs();
    CUpnpClientHandler* idlest = nullptr;
    CUpnpClientHandler* slowest = nullptr;
    int64_t idleSince = 0;
    double slowestRate = 0;
    for (size_t i = 0; i < count; ++i) {
        auto* connection = static_cast<CUpnpClientHandler*>(connections[i]);
        const CUpnpClientHandler::Standing standing = connection->GetStanding();
        if (standing.phase == CUpnpClientHandler::kIdle) {
            if (!idlest || standing.since < idleSince) {
                idlest = connection;
                idleSince = standing.since;
            }
        } else if (standing.phase == CUpnpClientHandler::kHeader || standing.phase == CUpnpClientHandler::kBody) {
            const int64_t elapsed = std::max<int64_t>(now - standing.since, 1);
            const double rate = static_cast<double>(standing.bytes) / static_cast<double>(elapsed);
            if (!slowest || rate < slowestRate) {
                slowest = connection;
                slowestRate = rate;
            }
        }
    }
    // A connection may move on between the look and the eviction: then it is not ended.
    if (idlest && idlest->Evict(CUpnpClientHandler::kIdle)) return true;
    if (slowest) {
        const CUpnpClientHandler::Phase phase = slowest->GetStanding().phase;
        if (slowest->Evict(phase)) return true;
    }
    return false;
}

void CUpnpClientHandler::FreeBody(char* body) {
    if (body) m_memory.free(body);
}
