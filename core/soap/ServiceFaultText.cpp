/*
 * Passes the service as void* with a captureless lambda that casts it back to IUpnpService and
 * asks for its error text.
 */
#include "core/soap/ServiceFaultText.h"

#include "IUpnpService.h"
#include "core/soap/UpnpErrorTexts.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpService;

const char* UpnpControlErrorText(IUpnpService* service, int32_t errorCode) {
    UpnpErrorDescriptionFunc describe = [](void* s, int32_t code) -> const char* {
        return static_cast<IUpnpService*>(s)->GetErrorDescription(code);
    };
    return UpnpControlErrorText(service, describe, errorCode);
}
