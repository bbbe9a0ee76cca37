/*
 * Wraps the handler's SendResponse for bodiless answers; handler must not be NULL.
 */
#include "core/http/HttpStatusResponse.h"

int32_t SendStatusOnly(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, int32_t status) {
    return handler->SendResponse(status, nullptr, 0, "text/plain", -1, -1, nullptr, 0, false, false);
}
