#pragma once
// The MediaServer:1 root device: ContentDirectory, ConnectionManager and the media receiver registrar go on it.
#include "services/devices/CUpnpMediaDevice.h"

class CUpnpMediaServer : public CUpnpMediaDevice {
public:
    // A new, stopped device (NewHostObject).
    explicit CUpnpMediaServer(UpnpGetApiFunc getApi);
};
