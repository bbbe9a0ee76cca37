#pragma once
// Whether a URL leads to this machine's loopback address.
#include <cstdint>

#include "UpnpStackApi.h"

// *isLoopback: the URL's host is 127.0.0.1 or ::1 (no other address of 127.0.0.0/8, and
// no IPv4-mapped form, counts); the name "localhost" is resolved, and other names are
// never looked up (they are not loopback). *isIpv6: the host is an IPv6 literal.
// hostMalloc and hostFree (NULL: the runtime's) serve the URL's working copies.
// 0, or -1 for a NULL argument or a URL that cannot be split (both flags false).
int32_t IsLoopbackUrl(const char* url, UpnpMallocFunc hostMalloc, UpnpFreeFunc hostFree,
                      bool* isLoopback, bool* isIpv6);
