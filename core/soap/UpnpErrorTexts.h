#pragma once
// The texts of UPnP control errors, as written into the errorDescription of a fault.
#include <cstdint>

// How the texts of a service's own codes are asked for: the service's
// GetErrorDescription, reached through the object the caller holds.
typedef const char* (*UpnpErrorDescriptionFunc)(void* service, int32_t code);

// 401 "Invalid Action", 402 "Invalid Args", 404 "Invalid Var" and 501 "Action Failed"
// whatever the service; any other code is asked of the service through `describe`, and
// is the empty text without a service (or when the service has no text at all).
const char* UpnpControlErrorText(void* service, UpnpErrorDescriptionFunc describe, int32_t code);

// The texts every service shares, 600 to 612; "Unknown Error" for any other code. Each
// service answers its own codes first and falls back to these.
const char* UpnpServiceErrorText(int32_t code);
