/*
 * Maps database results to UPnP error codes; success must be filtered out beforehand.
 */
#include "services/cds/DatabaseFaults.h"

#include "core/base/UpnpResult.h"

int32_t DbErrorToUpnpError(int32_t result) {
    switch (result) {
        case UPNP_NOT_FOUND: return 701;
        case UPNP_REFUSED: return 711;
        case -4: return 713;
        default: return 720;
    }
}
