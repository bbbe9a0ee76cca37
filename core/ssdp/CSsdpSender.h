#pragma once
// Writes and sends the multicast SSDP messages of the stack over one datagram socket
// opened towards the group: the discoverer's M-SEARCH and the root device's NOTIFYs.
// Each message goes out twice, 10 to 19 ms apart.
#include <cstdint>

#include "INetSocket.h"
#include "core/base/CQVStdAllocator.h"

class CSsdpSender {
public:
    // The socket is not owned.
    CSsdpSender(UpnpGetApiFunc getApi, Quorvan::Nevrasca::INetSocket* socket);

    // searchTargetLine is a whole header line with its own line end ("ST: ssdp:all\r\n").
    // 0, or -1 (no socket, the text does not fit, or the socket failed).
    int32_t SendMSearch(const char* searchTargetLine);

    // An ssdp:alive or ssdp:byebye for one notification type. The USN is "uuid:" udn
    // "::" nt, or "uuid:" udn alone when nt holds the udn. 0, or -1 as above.
    int32_t SendNotify(const char* nt, bool byebye, const char* location, const char* udn,
                       const char* server);

private:
    static constexpr uint32_t kMSearchSize = 1024;
    static constexpr uint32_t kNotifySize = 2048;

    bool IsIpv6();
    int32_t SendTwice(const char* text, uint32_t length);

    Quorvan::Nevrasca::INetSocket* m_socket;
    HostMemory m_memory;
};

// Whether an SSDP NOTIFY is a byebye: the first "ssdp:byebye" or "ssdp:alive" (any case)
// within length decides; neither is false.
bool SsdpIsByeBye(const char* text, int32_t length);
