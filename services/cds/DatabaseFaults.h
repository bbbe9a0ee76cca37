#pragma once
// The UPnP error a ContentDirectory answers for a database result that is not 0.
#include <cstdint>

// UPNP_NOT_FOUND: 701 (No such object); UPNP_REFUSED: 711 (Restricted object); -4: 713
// (Restricted parent object); anything else: 720 (Cannot process the request).
int32_t DbErrorToUpnpError(int32_t result);
