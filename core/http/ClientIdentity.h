#pragma once
// What a connection's first message says about the client. Both scans look at exactly
// `length` bytes (the receive buffer has no terminator) and compare letters without case.
#include <cstdint>

// UPNP_CLIENT_PLAYSTATION3 where "PLAYSTATION 3" occurs first, UPNP_CLIENT_XBOX where
// "XBox" does, else UPNP_CLIENT_OTHER. The body is scanned too.
int32_t DetectClientKind(const char* data, uint32_t length);

// The client's self-description: the value of the first X-AV-Client-Info or Server
// header (a Server name must start a line), else of the last User-Agent. The value runs
// from after the name and the blanks and colons that follow it up to the next CRLF; a
// name without a CRLF after it gives no value. False when there is none; otherwise
// *offset and *valueLength locate it in data.
bool FindClientInfo(const char* data, uint32_t length, uint32_t* offset, uint32_t* valueLength);
