#pragma once
// IUpnpDevice's service queries under names of their own. A root device is also its own
// device record, whose GetService and GetServiceCount (the remote services of a record)
// share the names but not the result type; this face lets the device answer both.
#include <cstdint>

#include "IUpnpDevice.h"

class CUpnpDeviceServiceFace : public Quorvan::Nevrasca::UpnpStack::IUpnpDevice {
public:
    Quorvan::Nevrasca::UpnpStack::IUpnpService* GetService(uint32_t index) final {
        return GetDeviceService(index);
    }
    uint32_t GetServiceCount() final { return GetDeviceServiceCount(); }

protected:
    virtual Quorvan::Nevrasca::UpnpStack::IUpnpService* GetDeviceService(uint32_t index) = 0;
    virtual uint32_t GetDeviceServiceCount() = 0;
};
