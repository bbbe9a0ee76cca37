#pragma once
// Which peers count as local: SSDP messages are acted on, and descriptions fetched, only
// for addresses on the subnet of one of this machine's interfaces (IPv4) or on one of
// its links (IPv6). Also the few parts of a socket address the SSDP code needs.
#include <cstddef>
#include <cstdint>

#include "INetInterfaceList.h"

struct sockaddr;

// Numeric text (IPv6 with "%" and its scope), port and IPv6 scope id (0 for IPv4) of a
// socket address. False for NULL, another family or text that does not fit.
bool DescribeSocketAddress(const sockaddr* address, char* text, uint32_t size, uint16_t* port,
                           uint32_t* scopeId);

// Bytes a socket address of its family takes; 0 for NULL or another family.
size_t SocketAddressSize(const sockaddr* address);

// 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(const sockaddr* address);

// IPv4: inside the subnet of a listed IPv4 address. IPv6: one of the listed addresses
// itself, a link-local address whose scope is a listed interface, or an address in the
// /64 of a listed address that is not link-local. False for a NULL list.
bool IsOnLocalNetwork(Quorvan::Nevrasca::INetInterfaceList* list, const sockaddr* address);

// For a numeric host text (an IPv6 zone allowed), the text to connect to: an IPv6
// link-local host written without a zone gets scopeId's. False, out empty, when the host
// is no number, is not on a local network, or the text does not fit.
bool ResolveLocalHost(Quorvan::Nevrasca::INetInterfaceList* list, const char* host,
                      uint32_t scopeId, char* out, uint32_t size);
