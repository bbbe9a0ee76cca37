#pragma once
// The errorDescription of a fault a connection sends for a service.
#include <cstdint>

#include "IUpnpClientHandler.h"

// 401, 402, 404 and 501 have fixed texts; any other code is the service's own
// (GetErrorDescription), and the empty text without a service.
const char* UpnpControlErrorText(Quorvan::Nevrasca::UpnpStack::IUpnpService* service,
                                 int32_t errorCode);
