// Device and service descriptions as the discoverer reads them once fetched, and as the
// control point reads a device description. The deadline of the service descriptions
// has passed, so no SCPD fetch leaves the process.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/DeviceDescriptionReader.h"
#include "core/description/CUpnpDeviceDescriptorRecognizer.h"
#include "core/description/CUpnpServiceDescriptorRecognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const auto* body = reinterpret_cast<const char*>(data);
    const auto length = static_cast<uint32_t>(size);
    if (CUpnpDeviceDescriptorRecognizer* device = CUpnpDeviceDescriptorRecognizer::Create(nullptr)) {
        device->ReadDescription(body, length, "/description/device.xml?x=1", "127.0.0.1", 80, 1);
        delete device;
    }
    if (CUpnpServiceDescriptorRecognizer* service = CUpnpServiceDescriptorRecognizer::Create(nullptr)) {
        service->ReadScpd(body, length);
        delete service;
    }
    for (int32_t kind : {DESCRIPTION_OF_MEDIA_SERVER, DESCRIPTION_OF_MEDIA_RENDERER}) {
        if (CUpnpContentObject* object =
                ReadDeviceDescription(nullptr, body, length, "http://192.168.1.20:8200/rootDesc.xml", kind))
            object->Release();
    }
    return 0;
}
