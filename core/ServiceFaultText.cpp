#include "core/ServiceFaultText.h"

#include "core/UpnpErrorTexts.h"

// The service interface comes with the service framework; until it is there, only the
// fixed texts can be given.
#if __has_include("IUpnpService.h")
#include "IUpnpService.h"
#define QV_HAVE_SERVICE_INTERFACE 1
#endif

using Quorvan::Nevrasca::UpnpStack::IUpnpService;

const char* UpnpControlErrorText(IUpnpService* service, int32_t errorCode) {
#if defined(QV_HAVE_SERVICE_INTERFACE)
    UpnpErrorDescriptionFunc describe = [](void* s, int32_t code) -> const char* {
        return static_cast<IUpnpService*>(s)->GetErrorDescription(code);
    };
    return UpnpControlErrorText(service, describe, errorCode);
#else
    return UpnpControlErrorText(service, nullptr, errorCode);
#endif
}
