#pragma once
// The MediaServer:1 root device: ContentDirectory, ConnectionManager and the media receiver registrar go on it.
#include "services/devices/CUpnpMediaDevice.h"

class CUpnpMediaServer : public CUpnpMediaDevice {
public:
    using CUpnpMediaDevice::CUpnpMediaDevice;
    // The new, stopped device, or NULL without memory.
    static CUpnpMediaServer* Create(UpnpGetApiFunc getApi);

protected:
    const Identity& GetIdentity() const override;
};
