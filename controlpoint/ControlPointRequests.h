#pragma once
// The HTTP requests of the control point, each one whole text in the host's memory,
// sent in one go on a connection that closes after the answer ("Connection: Close").
// Texts that would carry a control character, a space or a quotation mark into the
// request line or a header are refused, so no peer's URL can add a header.
#include <cstdint>

#include "UpnpNameValuePair.h"
#include "core/base/HostBuffer.h"

// True for a text that can stand in a request line or a header as one token: no
// control character, space or quotation mark.
bool IsSafeInHead(const char* text);

// The ContentDirectory:1 service type the Browse and Search requests name.
extern const char kContentDirectoryType[];

// What a Browse or Search asks for.
struct ContentDirectoryQuery {
    const char* objectId;        // NULL: "0"
    const char* searchCriteria;  // not NULL: a Search in objectId
    const char* sortCriteria;    // NULL: empty
    int32_t startingIndex;
    int32_t requestedCount;
    bool directChildren;  // BrowseDirectChildren, else BrowseMetadata
};

// "GET path HTTP/1.1" of the URL's target with Host, Connection and User-Agent.
HostBuffer<char> BuildDescriptionRequest(const HostMemory& memory, const char* url, const char* userAgent);
// The POST of a Browse or Search to a control URL.
HostBuffer<char> BuildContentDirectoryRequest(const HostMemory& memory, const char* url, const char* userAgent,
                                              const ContentDirectoryQuery& query);
// The POST of any action: one element per argument with a name (a NULL value gives an
// empty element), SOAPACTION "serviceType#actionName".
HostBuffer<char> BuildSoapActionRequest(const HostMemory& memory, const char* url, const char* userAgent,
                                        const char* serviceType, const char* actionName,
                                        const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* arguments,
                                        int32_t count);

// A SUBSCRIBE (CALLBACK, NT and TIMEOUT), a renewal (SID and TIMEOUT only: publishers
// answer a renewal that names CALLBACK or NT with 400) or an UNSUBSCRIBE (SID) of an
// event URL, with DATE, User-Agent and "Connection: Close".
struct GenaRequest {
    enum Kind : int32_t { kSubscribe, kRenew, kUnsubscribe };
    Kind kind;
    const char* eventUrl;
    const char* callbackUrl;  // kSubscribe
    const char* sid;          // kRenew, kUnsubscribe
    uint32_t timeoutSeconds;  // kSubscribe, kRenew
    const char* date;         // an HTTP date
};
HostBuffer<char> BuildGenaRequest(const HostMemory& memory, const GenaRequest& request, const char* userAgent);

// The Host header value: the host cut at its '%' (a zone is not sent), in brackets for
// an IPv6 literal, and ":port" unless the port is 80 (always with alwaysPort). False
// when it does not fit.
bool FormatHostHeader(const char* host, uint16_t port, char* out, uint32_t size, bool alwaysPort = false);
