#pragma once
// An answer that is its status line alone: no body, "text/plain", no range, no extra
// headers, the connection closed when the request asked for it.
#include <cstdint>

#include "IUpnpClientHandler.h"

// The handler's SendResponse result (0 once sent).
int32_t SendStatusOnly(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, int32_t status);
