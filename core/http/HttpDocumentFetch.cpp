/*
 * Sends one GET over a socket of its own and collects the answer in a single buffer that the
 * caller's FetchedDocument owns. The receive loop first gathers bytes until the header block is
 * complete; the parsed Content-Length then fixes how many are still due. The body's offset and
 * length are set last, so Body() still gives NULL after a failed fetch.
 */
#include "core/http/HttpDocumentFetch.h"
#include "core/base/HostBuffer.h"
#include "core/base/UpnpResult.h"
#include "core/http/SocketOpenFlags.h"

#include <cstdio>
#include <cstring>

#include "INetHttpMessage.h"
#include "INetSocket.h"
#include "NetAddress.h"
#include "core/platform/OsPrimitives.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;

namespace {

constexpr uint32_t kRequestSize = 1024;

// Destroys the socket on each early return of the fetch; holds NULL when none could be created.
struct SocketCloser {
    INetSocket* socket;
    ~SocketCloser() {
        if (socket) socket->Destroy();
    }
};

struct MessageReleaser {
    INetHttpMessage* message;
    ~MessageReleaser() {
        if (message) message->Release();
    }
};

// The request line and headers; 0 when they do not fit. The Host header never carries
// an IPv6 zone: it means something only on this machine.
uint32_t WriteRequest(char* out, const char* host, uint16_t port, const char* target) {
    char hostText[128];
    // For "fe80::1%eth0" the length is 7, which leaves "fe80::1"; without a '%' it is the whole
    // host.
    const size_t hostLength = std::strcspn(host, "%");
    if (hostLength >= sizeof(hostText)) return 0;
    std::memcpy(hostText, host, hostLength);
    hostText[hostLength] = '\0';
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    const int n = std::snprintf(out, kRequestSize,
                                NetIsIPv6Literal(host) ? "%s %s %sHost: [%s]:%d\r\n%s: %s\r\n\r\n"
                                                       : "%s %s %sHost: %s:%d\r\n%s: %s\r\n\r\n",
                                "GET", target, "HTTP/1.1\r\n", hostText, port, "Connection", "Close");
    // snprintf returns the length it needed, so 1024 or more means the request was cut and must
    // not be sent.
    return n > 0 && static_cast<uint32_t>(n) < kRequestSize ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

FetchedDocument::~FetchedDocument() {
    if (m_data) m_memory.free(m_data);
}

int32_t FetchHttpDocument(const char* host, uint16_t port, const char* target, int32_t waitSeconds,
                          int64_t deadlineMs, FetchedDocument* document) {
    // A document that already has a buffer is refused, even if its fetch failed: a second buffer
    // would replace the first without freeing it.
    if (!host || !target || !document || document->m_data) return UPNP_FAILED;
    const int64_t limit = GetTickCountMs() + kFetchTimeLimitMs;
    // The caller's deadline can shorten the time limit but not extend it.
    const int64_t deadline = deadlineMs != 0 && deadlineMs < limit ? deadlineMs : limit;
    if (GetTickCountMs() > deadline) return UPNP_FAILED;
    char request[kRequestSize];
    const uint32_t requestLength = WriteRequest(request, host, port, target);
    if (requestLength == 0) return UPNP_FAILED;

    const HostMemory& memory = document->m_memory;
    SocketCloser connection{NetCreateSocket(memory.getApi)};
    INetSocket* socket = connection.socket;
    if (!socket || socket->SetBlocking(waitSeconds) != NET_RESULT_DONE ||
        socket->Open(host, port, nullptr, 0, kOpenReuseAddress, kOpenSourceOnly, NET_PROTOCOL_TCP, NET_KIND_STREAM) !=
            NET_RESULT_DONE ||
        socket->Connect(0) != NET_RESULT_DONE) {
        return UPNP_FAILED;
    }
    uint32_t sent = 0;
    if (socket->Send(request, requestLength, &sent) != NET_RESULT_DONE || sent != requestLength)
        return UPNP_FAILED;

    MessageReleaser parsed{NetCreateHttpMessage(memory.getApi)};
    HostBuffer<char> block = MakeHostBuffer<char>(memory, kFetchedDocumentLimit);
    if (!parsed.message || !block) return UPNP_FAILED;
    char* buffer = block.release();
    document->m_data = buffer;  // the document frees it

    uint32_t received = 0;
    uint32_t headerLength = 0;
    uint64_t expected = 0;
    while (headerLength == 0 || received < expected) {
        uint32_t got = 0;
        // Tested before each receive, so a full buffer never leads to a request for 0 bytes.
        if (received == kFetchedDocumentLimit || GetTickCountMs() > deadline ||
            socket->Receive(buffer + received, kFetchedDocumentLimit - received, &got, 0) !=
                NET_RESULT_DONE) {
            return UPNP_FAILED;
        }
        received += got;
        if (headerLength != 0 || !NetIsCompleteHttpMessage(buffer, received)) continue;
        INetHttpMessage* message = parsed.message;
        if (message->Parse(buffer, received, 0) != 0 ||
            message->GetMethod() != NET_HTTP_RESPONSE || message->GetStatusCode() != 200) {
            return UPNP_FAILED;
        }
        const int64_t contentLength = message->GetContentLength();
        headerLength = message->GetHeaderLength();
        // With a 300-byte header the body may take 65235 bytes; expected thus never exceeds the
        // buffer, and the loop can reach it.
        if (contentLength <= 0 ||
            static_cast<uint64_t>(contentLength) > kFetchedDocumentLimit - headerLength) {
            return UPNP_FAILED;
        }
        expected = headerLength + static_cast<uint64_t>(contentLength);
    }
    // The length follows Content-Length, so bytes received beyond it are not part of the body.
    document->m_bodyOffset = headerLength;
    document->m_bodyLength = static_cast<uint32_t>(expected - headerLength);
    return UPNP_OK;
}
