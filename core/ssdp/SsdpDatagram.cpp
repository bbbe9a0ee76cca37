/*
 * Turns a parsed datagram into a search request or into news of a device. Both readers check the
 * method first and return false for a message of another kind. A search request copies its texts
 * into fixed fields and so outlives the message, while the news keeps pointers into the message
 * and is good only as long as those texts are.
 */
#include "core/ssdp/SsdpDatagram.h"

#include <cstring>

#include "core/base/AsciiCase.h"
#include "core/net/LocalNetwork.h"
#include "core/platform/OsPrimitives.h"
#include "core/ssdp/CSsdpSender.h"
#include "core/ssdp/SsdpSearchDelay.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest;

namespace {

constexpr int32_t kMaxMx = 120;

// MX's leading digits; 0 when there are none. Large values stop at the ceiling.
int32_t ParseMx(const char* text) {
    int32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Tested after every digit, so value is at most 120 before the next multiplication and
        // cannot overflow: "999" gives 9, 99, then 999, and returns 120.
        if (value > kMaxMx) return kMaxMx;
    }
    return value;
}

}  // namespace

bool ReadSsdpSearch(INetHttpMessage* message, const char* address, uint16_t port, const sockaddr* local,
                    UpnpSearchRequest* request) {
    if (message->GetMethod() != NET_HTTP_MSEARCH) return false;
    const char* uri = message->GetUri();
    const char* man = message->GetMan();
    const char* st = message->GetSt();
    const char* mxText = message->GetMx();
    if (!uri || std::strcmp(uri, "*") != 0 || message->GetVersion() != NET_HTTP_VERSION_1_1 || !man ||
        !AsciiEqualsNoCase(man, "\"ssdp:discover\"") || !st || !st[0] || !mxText) {
        return false;
    }
    const int32_t mx = ParseMx(mxText);
    *request = UpnpSearchRequest{};
    // The request has been reset by now, so a false return below leaves it empty, while the one
    // above leaves it untouched.
    const size_t stLength = std::strlen(st);
    const size_t addressLength = std::strlen(address);
    const size_t localSize = SocketAddressSize(local);
    // The texts must be shorter than their fields because the copies below include the terminating
    // zero; the local address has none and may fill its field.
    if (mx <= 0 || stLength >= sizeof(request->searchTarget) || addressLength >= sizeof(request->address) ||
        localSize > sizeof(request->localAddress)) {
        return false;
    }
    if (local) std::memcpy(request->localAddress, local, localSize);
    request->receivedMs = static_cast<uint64_t>(GetTickCountMs());
    request->port = port;
    std::memcpy(request->address, address, addressLength + 1);
    std::memcpy(request->searchTarget, st, stLength + 1);
    request->delayMs = SsdpSearchDelayMs(mx);
    return true;
}

bool ReadSsdpDeviceNews(INetHttpMessage* message, SsdpDeviceNews* news) {
    const int32_t method = message->GetMethod();
    if (method != NET_HTTP_NOTIFY && !(method == NET_HTTP_RESPONSE && message->GetStatusCode() == 200)) return false;
    // Without a USN there is no telling which device speaks.
    const char* usn = message->GetUsn();
    if (!usn || !usn[0]) return false;
    const char* separator = std::strstr(usn, "::");
    news->usn = usn;
    // "uuid:1::upnp:rootdevice" gives a length of 6 and the type "upnp:rootdevice"; without "::"
    // the whole USN is the UDN.
    news->udnLength = separator ? static_cast<size_t>(separator - usn) : std::strlen(usn);
    news->type = separator ? separator + 2 : nullptr;
    news->location = message->GetLocation();
    const char* nts = message->GetNts();
    // A message without NTS counts as an announcement.
    news->byebye = nts && SsdpIsByeBye(nts, static_cast<int32_t>(std::strlen(nts)));
    return true;
}
