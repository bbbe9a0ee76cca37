/*
 * Builds the complete text of the HTTP requests a control point sends: a description GET, SOAP
 * POSTs for Browse, Search or a named action, and the GENA subscribe, renew and unsubscribe
 * messages. Each builder splits the URL into request target and Host value, checks the caller's
 * strings that go into the head, then formats head and body into one buffer from the host's
 * allocator. An empty buffer is the sole failure signal, whether a string was refused or memory
 * ran out. No state is kept between calls.
 */
#include "controlpoint/ControlPointRequests.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "NetAddress.h"
#include "core/soap/SoapDocuments.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

// Goes both into the SOAP body and into the SOAPACTION header of a Browse or Search, so the two
// agree on the service type.
const char kContentDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";

namespace {

// Room for the Host value of any host a URL can carry here.
constexpr uint32_t kHostValueSize = 300;

// A whole header value: nothing that could end its line.
bool IsSafeHeaderValue(const char* text) { return text && !std::strchr(text, '\r') && !std::strchr(text, '\n'); }

// The request target and the Host value of url.
class SplitTarget {
public:
    // Leaves m_ok false when the URL can't be split or a part is refused, so ok() must be checked
    // before path() or host() is formatted.
    SplitTarget(const HostMemory& memory, const char* url, bool alwaysPort = false) : m_memory(memory) {
        uint16_t port = 80;
        char* host = nullptr;
        if (NetSplitUrl(url, &m_path, &port, &host, nullptr, nullptr, memory.malloc, memory.free) != 0) return;
        m_ok = IsSafeInHead(m_path) && IsSafeInHead(host) &&
               FormatHostHeader(host, port, m_host, sizeof m_host, alwaysPort);
        // The host is already copied into m_host, so it can go now; the path stays allocated until
        // the destructor.
        memory.free(host);
    }
    ~SplitTarget() {
        if (m_path) m_memory.free(m_path);
    }
    // A copy would share m_path and free it twice.
    SplitTarget(const SplitTarget&) = delete;
    SplitTarget& operator=(const SplitTarget&) = delete;
    bool ok() const { return m_ok; }
    const char* path() const { return m_path; }
    const char* host() const { return m_host; }

private:
    HostMemory m_memory;
    char* m_path = nullptr;
    char m_host[kHostValueSize] = {};
    bool m_ok = false;
};

// printf into a new host buffer of exactly the needed size.
template <typename... Args>
HostBuffer<char> Compose(const HostMemory& memory, const char* format, Args... args) {
    // The first pass only measures, so the arguments are read twice and must stay unchanged
    // between the passes. The result leaves out the terminator, hence the + 1 below.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length < 0) return AdoptHostBuffer<char>(nullptr, memory);
    HostBuffer<char> text = MakeHostBuffer<char>(memory, static_cast<uint32_t>(length) + 1);
    if (text) std::snprintf(text.get(), static_cast<size_t>(length) + 1, format, args...);
    return text;
}

HostBuffer<char> ComposePost(const HostMemory& memory, const char* url, const char* userAgent,
                             const char* serviceType, const char* actionName, const SoapDocument& body) {
    const SplitTarget target(memory, url);
    if (!body || !target.ok() || !IsSafeInHead(serviceType) || !IsSafeInHead(actionName) ||
        !IsSafeHeaderValue(userAgent))
        return AdoptHostBuffer<char>(nullptr, memory);
    // The length in bytes serves as Content-Length and as the precision of %.*s, so the header
    // matches the body that is written.
    const int bodyLength = xmlBufferLength(body.get());
    return Compose(memory,
                   "POST %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nContent-Length: %d\r\n"
                   "Content-Type: text/xml; charset=\"utf-8\"\r\nConnection: Close\r\n"
                   "Cache-Control: no-cache\r\nPragma: no-cache\r\nSOAPACTION: \"%s#%s\"\r\n\r\n%.*s",
                   target.path(), target.host(), userAgent, bodyLength, serviceType, actionName, bodyLength,
                   reinterpret_cast<const char*>(xmlBufferContent(body.get())));
}

}  // namespace

// Refuses null, control characters, spaces, DEL and double quotes, so a value can't end its line,
// split the request line or close the quoted SOAPACTION. Empty text passes. The bytes are read as
// unsigned, since 0x80 and above could otherwise be negative and fail the 0x20 test.
bool IsSafeInHead(const char* text) {
    if (!text) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p <= 0x20 || *p == 0x7f || *p == '"') return false;
    return true;
}

// Writes host with its port, leaving out port 80 unless alwaysPort is set, and puts an IPv6
// literal in brackets. For example, "fe80::1%eth0" with port 8080 gives "[fe80::1]:8080".
bool FormatHostHeader(const char* host, uint16_t port, char* out, uint32_t size, bool alwaysPort) {
    if (!host || !out || size == 0) return false;
    // An IPv6 zone has meaning only on the local machine, so it is cut off before the literal test
    // and never sent.
    const size_t hostLength = std::strcspn(host, "%");
    if (hostLength >= kHostValueSize) return false;
    char bare[kHostValueSize];
    std::memcpy(bare, host, hostLength);
    bare[hostLength] = '\0';
    const bool v6 = NetIsIPv6Literal(bare);
    const int written = port == 80 && !alwaysPort ? std::snprintf(out, size, v6 ? "[%s]" : "%s", bare)
                                   : std::snprintf(out, size, v6 ? "[%s]:%u" : "%s:%u", bare, unsigned{port});
    // snprintf returns the length it wanted, so a value of size or more means the text was cut and
    // is refused.
    return written > 0 && static_cast<uint32_t>(written) < size;
}

HostBuffer<char> BuildDescriptionRequest(const HostMemory& memory, const char* url, const char* userAgent) {
    const SplitTarget target(memory, url);
    if (!target.ok() || !IsSafeHeaderValue(userAgent))
        return AdoptHostBuffer<char>(nullptr, memory);
    return Compose(memory, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: Close\r\nUser-Agent: %s\r\n\r\n",
                   target.path(), target.host(), userAgent);
}

HostBuffer<char> BuildContentDirectoryRequest(const HostMemory& memory, const char* url, const char* userAgent,
                                              const ContentDirectoryQuery& query) {
    if (!userAgent) return AdoptHostBuffer<char>(nullptr, memory);
    char start[16], count[16];
    std::snprintf(start, sizeof start, "%" PRId32, query.startingIndex);
    std::snprintf(count, sizeof count, "%" PRId32, query.requestedCount);
    // Any non-null criteria, even empty text, selects Search; directChildren then has no effect.
    const bool search = query.searchCriteria != nullptr;
    char objectIdName[] = "ObjectID", containerIdName[] = "ContainerID", flagName[] = "BrowseFlag",
         criteriaName[] = "SearchCriteria", filterName[] = "Filter", startName[] = "StartingIndex",
         countName[] = "RequestedCount", sortName[] = "SortCriteria", all[] = "*", root[] = "0", empty[] = "",
         children[] = "BrowseDirectChildren", metadata[] = "BrowseMetadata";
    // Without an object ID the request addresses the root container, "0".
    char* id = query.objectId ? const_cast<char*>(query.objectId) : root;
    const UpnpNameValuePair arguments[] = {
        {search ? containerIdName : objectIdName, id},
        search ? UpnpNameValuePair{criteriaName, const_cast<char*>(query.searchCriteria)}
               : UpnpNameValuePair{flagName, query.directChildren ? children : metadata},
        {filterName, all},
        {startName, start},
        {countName, count},
        {sortName, query.sortCriteria ? const_cast<char*>(query.sortCriteria) : empty},
    };
    const char* action = search ? "Search" : "Browse";
    const SoapDocument body = BuildSoapResponse(kContentDirectoryType, action, arguments, 6);
    return ComposePost(memory, url, userAgent, kContentDirectoryType, action, body);
}

HostBuffer<char> BuildSoapActionRequest(const HostMemory& memory, const char* url, const char* userAgent,
                                        const char* serviceType, const char* actionName,
                                        const UpnpNameValuePair* arguments, int32_t count) {
    // A null name is caught here because the body is built before ComposePost makes its own
    // checks.
    if (!userAgent || !serviceType || !actionName) return AdoptHostBuffer<char>(nullptr, memory);
    // The request element of an action has the shape of its response element.
    const SoapDocument body = BuildSoapResponse(serviceType, actionName, arguments, count > 0 ? count : 0);
    return ComposePost(memory, url, userAgent, serviceType, actionName, body);
}

// Composes the headers that differ by kind first, then the shared frame around them. A renewal is
// also a SUBSCRIBE, told apart by carrying a SID in place of CALLBACK and NT.
HostBuffer<char> BuildGenaRequest(const HostMemory& memory, const GenaRequest& request, const char* userAgent) {
    // The event URL's host always with its port, as GENA publishers expect it.
    const SplitTarget target(memory, request.eventUrl, true);
    // The date and user agent contain spaces, so they get the looser check that bars only line
    // breaks.
    if (!target.ok() || !IsSafeHeaderValue(userAgent) || !IsSafeHeaderValue(request.date))
        return AdoptHostBuffer<char>(nullptr, memory);
    HostBuffer<char> lines = AdoptHostBuffer<char>(nullptr, memory);
    if (request.kind == GenaRequest::kSubscribe) {
        // A '>' would close the angle brackets around the callback URL early, so it is refused on
        // top of the usual check.
        if (IsSafeInHead(request.callbackUrl) && !std::strchr(request.callbackUrl, '>'))
            lines = Compose(memory, "CALLBACK: <%s>\r\nNT: upnp:event\r\nTIMEOUT: Second-%" PRIu32 "\r\n",
                            request.callbackUrl, request.timeoutSeconds);
    } else if (IsSafeInHead(request.sid)) {
        lines = request.kind == GenaRequest::kRenew
                    ? Compose(memory, "SID: %s\r\nTIMEOUT: Second-%" PRIu32 "\r\n", request.sid, request.timeoutSeconds)
                    : Compose(memory, "SID: %s\r\n", request.sid);
    }
    // Still empty when the callback or SID was refused or memory ran out, so one test covers these
    // cases.
    if (!lines) return lines;
    return Compose(memory, "%s %s HTTP/1.1\r\nHOST: %s\r\n%sDATE: %s\r\nUser-Agent: %s\r\nConnection: Close\r\n\r\n",
                   request.kind == GenaRequest::kUnsubscribe ? "UNSUBSCRIBE" : "SUBSCRIBE", target.path(), target.host(),
                   lines.get(), request.date, userAgent);
}
