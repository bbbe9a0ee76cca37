/*
 * Composes SSDP search and announcement texts in stack buffers and sends them through a socket the
 * caller opened. Both send methods check their pointers, choose the HOST value from the socket's
 * remote address, format the text through Compose and pass it to SendTwice, so a text that does
 * not fit is refused before anything goes out. SsdpIsByeBye stands apart and classifies a received
 * text without parsing its headers.
 */
#include "core/ssdp/CSsdpSender.h"
#include "core/base/UpnpResult.h"
#include "core/ssdp/SsdpGroup.h"

#include <cstdio>
#include <cstring>

#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/platform/OsPrimitives.h"
#include "core/platform/UpnpRandom.h"

using Quorvan::Nevrasca::INetSocket;

namespace {
constexpr int kMaxAge = 1800;

// snprintf into the buffer; the length, or 0 when the text would not fit (refused
// rather than sent cut short).
template <typename... Args>
uint32_t Compose(char* buffer, uint32_t size, const char* format, Args... args) {
    // snprintf returns the length it wanted, without the terminator, so n equal to size is already
    // cut short: with 1024 bytes, 1023 passes and 1024 gives 0.
    int n = std::snprintf(buffer, size, format, args...);
    return n > 0 && static_cast<uint32_t>(n) < size ? static_cast<uint32_t>(n) : 0;
}
}  // namespace

CSsdpSender::CSsdpSender(UpnpGetApiFunc getApi, INetSocket* socket)
    : m_socket(socket), m_memory(HostMemory::From(getApi)) {}

// The family is read off the textual remote address; an address that cannot be rendered counts as
// IPv4. The callers have checked m_socket.
bool CSsdpSender::IsIpv6() {
    char host[128];
    const sockaddr* remote = m_socket->GetRemoteAddress();
    return remote && NetAddressToString(0, remote, host, sizeof host) == 0 && NetIsIPv6Literal(host);
}

int32_t CSsdpSender::SendMSearch(const char* searchTargetLine) {
    if (!m_socket || !searchTargetLine) return UPNP_FAILED;
    char text[kMSearchSize] = {};
    const uint32_t length = Compose(text, sizeof text,
                                    "M-SEARCH * HTTP/1.1\r\n"
                                    "HOST: %s:%d\r\n"
                                    "MAN: \"ssdp:discover\"\r\n"
                                    "MX: 2\r\n"
                                    "%s"
                                    "\r\n",
                                    IsIpv6() ? kSsdpGroup6Host : kSsdpGroup4, kSsdpPort, searchTargetLine);
    return length ? SendTwice(text, length) : UPNP_FAILED;
}

int32_t CSsdpSender::SendNotify(const char* nt, bool byebye, const char* location, const char* udn,
                                const char* server) {
    if (!m_socket || !nt || !location || !udn || !server) return UPNP_FAILED;
    char text[kNotifySize] = {};
    // With udn "abc", nt "uuid:abc" gives USN "uuid:abc", while nt "upnp:rootdevice" gives
    // "uuid:abc::upnp:rootdevice".
    const bool usnIsUdn = std::strstr(nt, udn) != nullptr;
    const uint32_t length = Compose(text, sizeof text,
                                    "NOTIFY * HTTP/1.1\r\n"
                                    "HOST: %s:%d\r\n"
                                    "CACHE-CONTROL: max-age=%d\r\n"
                                    "NT: %s\r\n"
                                    "NTS: %s\r\n"
                                    "LOCATION: %s\r\n"
                                    "USN: uuid:%s%s%s\r\n"
                                    "SERVER: %s\r\n"
                                    "\r\n",
                                    IsIpv6() ? kSsdpGroup6Host : kSsdpGroup4, kSsdpPort, kMaxAge, nt,
                                    byebye ? "ssdp:byebye" : "ssdp:alive", location, udn,
                                    usnIsUdn ? "" : "::", usnIsUdn ? "" : nt, server);
    return length ? SendTwice(text, length) : UPNP_FAILED;
}

int32_t CSsdpSender::SendTwice(const char* text, uint32_t length) {
    for (int i = 0; i < 2; ++i) {
        // Either copy failing reports failure, even when the first has already gone out.
        if (m_socket->WaitReady(true, 1) != NET_RESULT_DONE) return UPNP_FAILED;
        uint32_t sent = 0;
        if (m_socket->SendTo(text, length, &sent) != NET_RESULT_DONE) return UPNP_FAILED;
        // A remainder of 0 to 9 plus 10 gives 10 to 19. The pause follows the second copy too, so
        // messages sent back to back are also spaced.
        OsSleep(static_cast<uint32_t>(UpnpRand15() % 10 + 10));
    }
    return UPNP_OK;
}

bool SsdpIsByeBye(const char* text, int32_t length) {
    static const char kByeBye[] = "ssdp:byebye";
    static const char kAlive[] = "ssdp:alive";
    if (!text || length < 1) return false;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t left = length - i;
        // left shrinks as i grows, so the comparison is told where the text ends.
        if (AsciiStartsWithNoCase(text + i, static_cast<size_t>(left), kByeBye)) return true;
        if (AsciiStartsWithNoCase(text + i, static_cast<size_t>(left), kAlive)) return false;
    }
    return false;
}
