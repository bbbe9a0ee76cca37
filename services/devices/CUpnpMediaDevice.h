#pragma once
// What the MediaServer and MediaRenderer root devices share: after the root device's own
// Init they stamp their identity (type, UDN, kind, SERVER text), and the device
// discoverer hands them the searches it receives. The UDN is the class's prefix and the
// first 12 hexadecimal digits of the MD5 of the host name, so a machine keeps it.
#include <cstddef>
#include <cstdint>

#include "core/device/CUpnpDevice.h"

class CUpnpMediaDevice : public CUpnpDevice {
public:
    struct Identity {
        const char* deviceType;
        const char* udnPrefix;  // 24 characters, ending with '-'
        const char* server;
        int32_t kind;
    };
    static constexpr size_t kUdnPrefixLength = 24;
    static constexpr size_t kUdnDigits = 12;

    // A device of that kind (UPNP_DEVICE_KIND_MEDIA_SERVER or _MEDIA_RENDERER).
    CUpnpMediaDevice(UpnpGetApiFunc getApi, int32_t kind);

    // The root device's Init, then the identity. Its failure code unchanged (the
    // identity is not touched then); -1 when the identity cannot be stored.
    int32_t Init(uint16_t port, const char* bindAddress, int32_t ttl, const char* descriptionPath,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider) override;
    int32_t GetConsumerType() override { return Quorvan::Nevrasca::UpnpStack::UPNP_CONSUMER_ROOT_DEVICE; }

    // prefix followed by the first 12 lower-case hex digits of the MD5 of hostName, into
    // out (at least kUdnPrefixLength + kUdnDigits + 1 bytes). False when it does not fit.
    static bool MakeUdn(const char* prefix, const char* hostName, char* out, size_t size);

private:
    const Identity& m_identity;
};
