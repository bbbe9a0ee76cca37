#pragma once
// The MediaRenderer:1 root device: AVTransport, RenderingControl and ConnectionManager go on it.
#include "services/devices/CUpnpMediaDevice.h"

class CUpnpMediaRenderer : public CUpnpMediaDevice {
public:
    using CUpnpMediaDevice::CUpnpMediaDevice;
    // The new, stopped device, or NULL without memory.
    static CUpnpMediaRenderer* Create(UpnpGetApiFunc getApi);

protected:
    const Identity& GetIdentity() const override;
};
