#pragma once
// Address texts, numeric host tests and URL splitting.
//
// Families are the Windows numbers 2 (IPv4) and 23 (IPv6); the system's AF_INET6 is
// accepted as well. Socket addresses are the system's sockaddr_in / sockaddr_in6.
// IPv6 texts may carry a zone: "%" and an interface index or name ("fe80::1%4").
// Every function that writes text into a caller's buffer refuses (-1) what does not
// fit, and never writes past the given size.
#include <cstdint>

#include "NetExport.h"
#include "UpnpStackApi.h"

struct sockaddr;

// Families: the Windows numbers, for sockets and address texts alike.
constexpr int32_t NET_FAMILY_IPV4 = 2;
constexpr int32_t NET_FAMILY_IPV6 = 23;
// NetAddressToString: whatever family the address has.
constexpr int32_t NET_FAMILY_OF_ADDRESS = 0;

// The numeric host of a socket address, without port; an IPv6 address with a scope id
// gets "%" and the index. family 0 takes the address's own; otherwise it must agree.
// 0, or -1 (NULL arguments, unknown family, text longer than size - 1).
QV_NET_EXPORT int32_t NetAddressToString(int32_t family, const sockaddr* address, char* buffer,
                                         uint32_t size);

// Parses a numeric host of the given family into its raw bytes (4 for IPv4, 16 for
// IPv6, network order) and, when scopeId is not NULL, the IPv6 zone (0 without one;
// 0 for IPv4). A zone on IPv4 or an interface name that does not exist is refused.
// 0, or -1.
QV_NET_EXPORT int32_t NetStringToAddress(int32_t family, const char* text, void* address,
                                         uint32_t* scopeId);

// True for a dotted-quad IPv4 address or an IPv6 literal (zone allowed, no brackets).
QV_NET_EXPORT bool NetIsNumericHost(const char* text);
// True for an IPv6 literal, with or without zone ("fe80::1%4"), without brackets.
QV_NET_EXPORT bool NetIsIPv6Literal(const char* text);

// Resolves a host name (or numeric text) to the numeric text of its first IPv4
// address. *length: the buffer's size in, the text's length out. family must be 2.
// 0, or -1 (no such name, no IPv4 address, does not fit).
QV_NET_EXPORT int32_t NetResolveHostToIPv4(const char* name, char* buffer, uint32_t* length,
                                           int32_t family);

// Turns "host", "host:port", "[ipv6]" or "[ipv6]:port" (length bytes, no terminator
// needed; numeric hosts only, an IPv6 zone allowed inside the brackets) into a socket
// address written to address, which must hold 28 bytes. Without a port, defaultPort.
// malloc and free (NULL: the C library's) serve a working copy. 0, or -1.
QV_NET_EXPORT int32_t NetHostPortToAddress(const char* text, uint32_t length, sockaddr* address,
                                           uint16_t defaultPort, UpnpMallocFunc hostMalloc,
                                           UpnpFreeFunc hostFree);

// Splits "scheme://[userinfo@]host[:port][/path][?query][#fragment]" (the "scheme://"
// may be left out). Each part asked for (a non-NULL pointer) gets a NUL-terminated copy
// from hostMalloc (NULL: the C library's), to be returned with the matching free:
//   path: the request target: path and query, "/" when the URL has none; no fragment;
//   host: without brackets, an IPv6 zone kept as written ("fe80::1%3");
//   scheme, userInfo: as written; NULL when absent.
// *port is written only when the URL names a port, so callers preset their default.
// 0, or -1 for a NULL url, an empty host, an unclosed bracket or a port that is not a
// number up to 65535; on failure no part is left allocated (all set NULL).
QV_NET_EXPORT int32_t NetSplitUrl(const char* url, char** path, uint16_t* port, char** host,
                                  char** scheme, char** userInfo, UpnpMallocFunc hostMalloc,
                                  UpnpFreeFunc hostFree);
