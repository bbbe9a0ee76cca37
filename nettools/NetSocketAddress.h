#pragma once
// Socket-address helpers shared by the socket, the interface list and the address
// functions: numeric host parsing (with IPv6 zones), family numbers, interface lookup.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// Windows family numbers (2, 23) and the system's AF_INET6 to AF_INET / AF_INET6;
// AF_UNSPEC for anything else.
int NativeFamily(int32_t family);

// Parses a numeric host: a dotted-quad IPv4 address, or an IPv6 address with an
// optional zone ("%" and an interface index or name). family AF_UNSPEC accepts either;
// otherwise the text must be of that family. The port of *out is 0. False for anything
// else (names, brackets, blanks, a zone on IPv4, an interface name that does not exist).
bool ParseNumericHost(const char* text, size_t length, int family, sockaddr_storage* out);

// The length of a sockaddr_in or sockaddr_in6, 0 for another family.
socklen_t SocketAddressLength(const sockaddr* address);

// True for 0.0.0.0 and ::.
bool IsUnspecifiedAddress(const sockaddr* address);
bool IsMulticastAddress(const sockaddr* address);

void SetSocketAddressPort(sockaddr_storage* address, uint16_t port);
// The wildcard address of the family with the given port.
void MakeWildcardAddress(int family, uint16_t port, sockaddr_storage* out);

// The index of the interface that owns the address (for IPv6 with a scope id, the
// scope decides), 0 when no interface has it.
uint32_t FindInterfaceIndex(const sockaddr* address);
