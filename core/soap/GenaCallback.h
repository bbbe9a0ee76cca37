#pragma once
// The CALLBACK header of a SUBSCRIBE: "<http://host[:port][/path]>", only the first URL
// of several counting. Whether the service may send to the address is the caller's
// check (IsAllowedCallbackAddress).
#include "core/base/CQVStdAllocator.h"
#include "core/net/SocketAddressParts.h"

// The numeric host and port (80 when none is written) as a socket address, and the
// request target of the NOTIFYs (the path up to '>', or the URL itself when it has no
// path) copied with memory's malloc. False, nothing kept, for another scheme, an empty
// or non-numeric host, a URL that does not end, a path with a blank or control byte
// (which would break the request line), or no memory.
bool ReadGenaCallback(const char* callback, const HostMemory& memory, SocketAddressCopy* address, char** path);
