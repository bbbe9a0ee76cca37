#pragma once
// A parsed HTTP/1.x header block: a request (HTTP, GENA, SOAP, SSDP datagrams) or a
// response. Only the header block is parsed; the body stays with the caller, who finds it
// at GetHeaderLength bytes from the start of the data.
#include <cstdint>

#include "INetRefCounted.h"
#include "NetExport.h"
#include "UpnpStackApi.h"

// GetMethod values.
enum : int32_t {
    NET_HTTP_NONE = -1,  // nothing parsed (no Parse yet, or the last one failed)
    NET_HTTP_NOTIFY = 0,
    NET_HTTP_MSEARCH = 1,
    NET_HTTP_GET = 2,
    NET_HTTP_POST = 3,
    NET_HTTP_RESPONSE = 4,
    NET_HTTP_HEAD = 6,
    NET_HTTP_SUBSCRIBE = 9,
    NET_HTTP_UNSUBSCRIBE = 10,
    NET_HTTP_OTHER = 11,  // a well-formed request with any other method (PUT, OPTIONS ...)
};

// GetVersion values.
enum : int32_t {
    NET_HTTP_VERSION_NONE = -1,
    NET_HTTP_VERSION_1_0 = 0,
    NET_HTTP_VERSION_1_1 = 1,
};

// What GetTimeout reports for a missing or "infinite" TIMEOUT, and its ceiling.
enum : uint32_t {
    NET_HTTP_DEFAULT_TIMEOUT = 1800,
    NET_HTTP_MAX_TIMEOUT = 86400,
};

namespace Quorvan {
namespace Nevrasca {

// Texts returned are owned by the message and stay valid until the next Parse or the
// last Release. Header names match in any letter case; values come without the blanks
// around them; when a header appears twice the first one counts. Every getter answers
// "absent" (NULL, -1 or as documented) before a successful Parse and after a failed one.
class INetHttpMessage : public INetRefCounted {
public:
    // Parses the header block at the start of bytes[0..length); flags: pass 0. Never
    // reads past length and needs no terminator. 0 on success; -7 for NULL bytes; -1 when
    // the block is incomplete or malformed: a start line that is not "METHOD target
    // HTTP/1.0|1.1" or "HTTP/1.0|1.1 ddd reason", a header line without a name and a
    // colon, a folded line, a CR or LF that is not part of a CRLF, a NUL byte, a
    // Content-Length that is not a decimal number within 64 bits (or two that differ),
    // or a Content-Length together with a chunked Transfer-Encoding.
    virtual int32_t Parse(const void* bytes, uint32_t length, int32_t flags) = 0;
    virtual int32_t GetMethod() = 0;
    virtual int32_t GetVersion() = 0;
    // Bytes from the start of the data to the first body byte (the empty line included).
    virtual uint32_t GetHeaderLength() = 0;
    // The request target as sent ("*" for SSDP searches); NULL for a response.
    virtual const char* GetUri() = 0;
    // The target's path (for an absolute URL, from the first '/' after the host; "/" when
    // it has none) without the query; not percent-decoded. NULL for a response.
    virtual const char* GetPath() = 0;
    // The text after the first '?' of the target, or NULL when there is no '?'.
    virtual const char* GetQuery() = 0;
    // The status of a response; 0 for a request.
    virtual int32_t GetStatusCode() = 0;
    // User-Agent, or NULL.
    virtual const char* GetUserAgent() = 0;
    // Content-Length; 0 when the header is absent.
    virtual int64_t GetContentLength() = 0;
    // Range "bytes=first-last": both inclusive positions. "bytes=first-" gives an end of
    // -1. A suffix range "bytes=-N" (the last N bytes) leaves both at -1, so callers that
    // clamp to the entity serve it whole, which HTTP allows; GetRangeSuffixLength gives N.
    // Absent, malformed, first > last, several ranges or other units: both -1.
    virtual int64_t GetRangeStart() = 0;
    virtual int64_t GetRangeEnd() = 0;
    // TimeSeekRange.dlna.org "npt=start-end" in seconds: each time is either seconds with
    // an optional fraction ("90.5") or h:mm:ss with an optional fraction ("0:01:30.5").
    // Without an end ("npt=90-") the end is -1. Absent or malformed, or start > end: -1.
    virtual double GetTimeSeekStart() = 0;
    virtual double GetTimeSeekEnd() = 0;
    // Transfer-Encoding ends with "chunked".
    virtual bool IsChunked() = 0;
    // CALLBACK as sent (with its angle brackets), or NULL.
    virtual const char* GetCallback() = 0;
    // SID, or NULL.
    virtual const char* GetSid() = 0;
    // TIMEOUT "Second-n" in seconds. Missing, malformed or "Second-infinite":
    // NET_HTTP_DEFAULT_TIMEOUT; larger values are capped at NET_HTTP_MAX_TIMEOUT.
    virtual uint32_t GetTimeout() = 0;
    // SOAPACTION with its surrounding double quotes removed, or NULL.
    virtual const char* GetSoapAction() = 0;
    // HTTP/1.1: true unless Connection names "close"; HTTP/1.0: true only when Connection
    // names "keep-alive".
    virtual bool IsKeepAlive() = 0;
    // LOCATION, or NULL.
    virtual const char* GetLocation() = 0;

    // Any header's value by name, or NULL.
    virtual const char* GetHeader(const char* name) = 0;
    // N of a suffix range "bytes=-N"; -1 for any other Range or none.
    virtual int64_t GetRangeSuffixLength() = 0;
    // SSDP and GENA headers by name: NT, NTS, USN, ST, MAN (quotes kept), MX, HOST, SEQ,
    // Server, Content-Type, transferMode.dlna.org; NULL when absent.
    virtual const char* GetNt() = 0;
    virtual const char* GetNts() = 0;
    virtual const char* GetUsn() = 0;
    virtual const char* GetSt() = 0;
    virtual const char* GetMan() = 0;
    virtual const char* GetMx() = 0;
    virtual const char* GetHost() = 0;
    virtual const char* GetSeq() = 0;
    virtual const char* GetServer() = 0;
    virtual const char* GetContentType() = 0;
    virtual const char* GetTransferMode() = 0;
    // getcontentFeatures.dlna.org is "1": the client asks for contentFeatures.dlna.org.
    virtual bool IsContentFeaturesRequested() = 0;
};

}  // namespace Nevrasca
}  // namespace Quorvan

// A new, empty message with a count of 1, in the callback's memory; NULL without memory.
QV_NET_EXPORT Quorvan::Nevrasca::INetHttpMessage* NetCreateHttpMessage(UpnpGetApiFunc getApi);

// True once bytes[0..length) hold a whole header block (up to and including the empty
// line). Bodies are the connection's business. NULL bytes: false.
QV_NET_EXPORT bool NetIsCompleteHttpMessage(const void* bytes, uint32_t length);

// The standard reason phrase of an HTTP status ("OK" for 200), or NULL for a status the
// library does not know.
QV_NET_EXPORT const char* NetGetHttpReasonPhrase(int32_t status);
