#include "core/http/DlnaAdditionalInfo.h"

#include <cstring>

#include "IUpnpConnectionManager.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A service only claims its kind; the records come from the ConnectionManager interface
// itself, so a service of that kind without it is passed over.
IUpnpConnectionManager* FindConnectionManager(IUpnpDevice* device) {
    const uint32_t count = device->GetServiceCount();
    for (uint32_t i = 0; i < count; ++i) {
        IUpnpService* service = device->GetService(i);
        IUpnpServiceDescriptor* descriptor = service ? service->GetDescriptor() : nullptr;
        if (!descriptor || descriptor->GetKind() != UPNP_SERVICE_KIND_CONNECTION_MANAGER) continue;
        auto* manager = dynamic_cast<IUpnpConnectionManager*>(service);
        if (manager && manager->GetProtocolInfoCount() != 0) return manager;
    }
    return nullptr;
}

}  // namespace

const char* FindDlnaAdditionalInfo(IUpnpDevice* device, const char* mimeType, const char* protocol) {
    if (!device || !mimeType || !protocol) return nullptr;
    IUpnpConnectionManager* manager = FindConnectionManager(device);
    if (!manager) return nullptr;
    for (uint32_t r = manager->GetProtocolInfoCount(); r-- > 0;) {
        const UpnpProtocolInfo* record = manager->GetProtocolInfo(r);
        if (!record || !record->protocol || std::strcmp(record->protocol, protocol) != 0 ||
            !record->formats || record->formatCount == 0) {
            continue;
        }
        for (uint32_t f = record->formatCount; f-- > 0;) {
            const UpnpNameValuePair& format = record->formats[f];
            if (format.name && std::strcmp(format.name, mimeType) == 0) return format.value;
        }
        return nullptr;  // only the last record of the protocol is searched
    }
    return nullptr;
}
