#pragma once
// Service and device kinds read from UPnP type URNs
// ("urn:schemas-upnp-org:service:ContentDirectory:1").
#include <cstdint>

// The kind of a service type: UPNP_SERVICE_KIND_* of IUpnpServiceDescriptor.h; "none"
// for a NULL or short text or one without ":service:". At most length bytes are read
// (less when a NUL comes first); the version suffix is not looked at.
int32_t ClassifyServiceType(const char* text, uint32_t length);

// The kind of a device type: UPNP_DEVICE_KIND_* of IUpnpDeviceDescriptor.h, read the
// same way after ":device:".
int32_t ClassifyDeviceType(const char* text, uint32_t length);
