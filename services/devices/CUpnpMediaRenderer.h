#pragma once
// The MediaRenderer:1 root device: AVTransport, RenderingControl and ConnectionManager go on it.
#include "services/devices/CUpnpMediaDevice.h"

class CUpnpMediaRenderer : public CUpnpMediaDevice {
public:
    // A new, stopped device (NewHostObject).
    explicit CUpnpMediaRenderer(UpnpGetApiFunc getApi);
};
