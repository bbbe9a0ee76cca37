#pragma once
// What a parsed datagram on port 1900 asks of the discoverer: a search to hand to the
// local root devices, or news of a device (an announcement, or an answer to our search).
#include <cstddef>
#include <cstdint>

#include "INetHttpMessage.h"
#include "IUpnpFlowConsumer.h"

struct sockaddr;

// An M-SEARCH worth answering: target "*", HTTP/1.1, MAN "ssdp:discover" (case
// ignored), a non-empty ST and an MX of at least 1 (leading digits, capped at 120), with
// ST, the sender's address and the local address fitting their fields. Fills *request
// (the answer's delay drawn within MX, received now) and returns true; else false.
bool ReadSsdpSearch(Quorvan::Nevrasca::INetHttpMessage* message, const char* address, uint16_t port,
                    const sockaddr* local, Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest* request);

// A device message. Texts point into the message.
struct SsdpDeviceNews {
    const char* usn;
    size_t udnLength;   // the UDN: the USN up to "::"
    const char* type;   // after "::", or NULL
    const char* location;  // NULL when absent
    bool byebye;
};

// A NOTIFY or a 200 answer with a non-empty USN; false for anything else.
bool ReadSsdpDeviceNews(Quorvan::Nevrasca::INetHttpMessage* message, SsdpDeviceNews* news);
