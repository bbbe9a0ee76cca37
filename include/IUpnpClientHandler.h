#pragma once
// One HTTP connection with its own thread: the owner (a root device or the control
// point) is told of every complete message and answers through the send operations.
#include <cstdint>

#include "IUpnpClientDescriptor.h"

struct sockaddr;

namespace Quorvan {
namespace Nevrasca {
class INetStream;
}  // namespace Nevrasca
}  // namespace Quorvan

// The content type of every SOAP document and of event bodies, quotation marks included.
#define UPNP_XML_CONTENT_TYPE "text/xml; charset=\"utf-8\""

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpService;

class IUpnpClientHandler : public IUpnpClientDescriptor {
public:
    // Starts the connection's thread: 0 (also when it is already running), -1 when no
    // thread could be made, -6 when it has run before (a connection runs once).
    virtual int32_t Start() = 0;
    // Asks the thread to end; it does at its next wait and reports the end to the owner.
    virtual void Stop() = 0;
    virtual const sockaddr* GetLocalSockAddr() = 0;
    virtual const sockaddr* GetPeerSockAddr() = 0;
    // Responses then say "Connection: Close" and the socket is closed after them.
    virtual void SetCloseAfterResponse(bool close) = 0;
    // A word (a pointer, typically) kept for the owner. Set returns 0; Get returns 0, or
    // -1 for a NULL out.
    virtual int32_t SetUserData(uintptr_t data) = 0;
    virtual int32_t GetUserData(uintptr_t* out) = 0;
    // Waits (30 s) until the peer sends, then receives at most size bytes. 0, or -1 when
    // stopped, timed out, closed or failed.
    virtual int32_t Recv(void* buffer, uint32_t size, uint32_t* received) = 0;

    // Sends one response header block and, when body is not NULL, length body bytes.
    //   length: the body's length; without a body the entity's size (in time mode its
    //     duration in ms); 0 or less: none. A response with no entity at all carries
    //     "Content-Length: 0" (byte mode).
    //   contentType: NULL sends the short header (status, Server, Connection).
    //   rangeStart..rangeEnd: inclusive, in bytes (ms in time mode); a range exists when
    //     rangeStart >= 0 and rangeEnd >= rangeStart.
    //   extraHeaders: whole header lines ("Name: value\r\n"), or NULL.
    //   lastModified: seconds since 1970 for LAST-MODIFIED; 0 or less: now.
    //   keepOpen: do not close after this response even when asked to close.
    //   timeMode: a DLNA time-seek answer (no body allowed).
    // 0 when all went out; -1 for an unknown status, a body in time mode, a header that
    // would pass 16,384 bytes or a value with CR or LF (nothing is sent for these), or a
    // send that failed (the connection is closed then).
    virtual int32_t SendResponse(int32_t status, const void* body, int64_t length,
                                 const char* contentType, int64_t rangeStart, int64_t rangeEnd,
                                 const char* extraHeaders, int64_t lastModified, bool keepOpen,
                                 bool timeMode) = 0;
    // Streams the source: the range in bytes (206 unless it is the whole source), or in
    // time mode in ms (sent until the source ends, then the connection is closed). A
    // negative rangeStart sends the whole source. Returns the body bytes sent, or -1
    // (source not open), -2 (size 0 or less), -3 (the header was not sent).
    virtual int64_t SendStream(Quorvan::Nevrasca::INetStream* source, bool timeMode,
                               int64_t rangeStart, int64_t rangeEnd, bool headOnly,
                               const char* contentType, const char* extraHeaders) = 0;
    // Sends length bytes as they are. The bytes that went out.
    virtual int64_t Send(const void* data, int64_t length) = 0;
    // Answers with the SOAP fault of a UPnP error (HTTP 500). 0, or -1 when the document
    // cannot be built or could not be sent (the peer has gone, for one).
    virtual int32_t SendSoapFault(IUpnpService* service, int32_t errorCode) = 0;
    // The body of a complete message as handed to the owner (header and the bytes that
    // came with it): Content-Length, chunked, or for a response without either, all
    // that arrives until the peer closes. At most 16 MiB. NUL-terminated; *bodyLength
    // (may be NULL) gets its length. NULL on any failure, or when there is no body.
    // Return it with FreeBody.
    virtual char* ReadBody(const char* message, uint32_t length, uint32_t* bodyLength) = 0;
    virtual void FreeBody(char* body) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
