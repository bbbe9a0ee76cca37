#pragma once
// The record of one device: kind, state, names, UDN, LOCATION URLs, where its SSDP
// messages came from, and its services. The root device derives from it (so the device
// is its own record); devices found on the network are recognizers.
#include <atomic>
#include <cstdint>
#include <vector>

#include "IUpnpDeviceDescriptor.h"
#include "UpnpStackApi.h"
#include "core/base/CQVStdAllocator.h"
#include "core/description/CUpnpServiceDescriptorRecognizer.h"

// One sender of a device's SSDP messages.
struct UpnpSourceAddress {
    char* address;  // numeric address text, in the record's memory
    uint16_t port;
    uint32_t scopeId;  // IPv6 scope of the interface the messages came in on
};

class CUpnpDeviceDescriptor : public Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor {
public:
    // Kind "none", state gone, no texts, empty lists; everything lives in getApi's memory.
    explicit CUpnpDeviceDescriptor(UpnpGetApiFunc getApi);
    ~CUpnpDeviceDescriptor() override;
    CUpnpDeviceDescriptor(const CUpnpDeviceDescriptor&) = delete;
    CUpnpDeviceDescriptor& operator=(const CUpnpDeviceDescriptor&) = delete;

    bool MatchesUdn(const char* udn) override;
    const char* GetFriendlyName() override { return m_friendlyName; }
    int32_t GetKind() override { return m_kind; }
    const char* GetManufacturer(uint32_t* extra) override;
    const char* GetUdn() override { return m_udn; }
    const char* GetLocation(uint32_t index) override;
    const char* GetSourceAddress(uint32_t index, uint16_t* port) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetService(uint32_t index) override;
    uint32_t GetServiceCount() override { return static_cast<uint32_t>(m_services.size()); }
    int32_t GetState() override { return m_state; }
    bool IsAlive() override { return m_state != Quorvan::Nevrasca::UpnpStack::UPNP_STATE_GONE; }

    // A copy of the UDN; false (UDN unchanged) when out of memory.
    bool SetUdn(const char* udn);

    // Applies an SSDP notification type's state. A NULL type, or one that names a device
    // ("device" in it, case kept), sets the device's own state; a service type sets the
    // state of the first service of exactly that type. True when the state changed.
    // A type that names no service changes nothing, and the result then tells whether
    // the device's own state differs from the one given.
    bool SetElementState(const char* nt, int32_t state);

    // Whether a LOCATION was added that is not a loopback URL.
    bool HasNonLoopbackLocation() const { return m_hasNonLoopbackLocation; }

protected:
    using TextList = std::vector<char*, CQVStdAllocator<char*>>;
    using SourceList = std::vector<UpnpSourceAddress, CQVStdAllocator<UpnpSourceAddress>>;
    using ServiceList = std::vector<CUpnpServiceDescriptorRecognizer*,
                                    CQVStdAllocator<CUpnpServiceDescriptorRecognizer*>>;

    const HostMemory& Memory() const { return m_memory; }
    void SetKind(int32_t kind) { m_kind = kind; }
    void SetState(int32_t state) { m_state = state; }
    // Copies; NULL clears. False (field unchanged) when out of memory.
    bool SetFriendlyName(const char* text);
    bool SetManufacturer(const char* text);

    // Filled from the network by the recognizer; empty for a local root device.
    TextList m_locations;
    SourceList m_sourceAddresses;
    ServiceList m_services;  // remote services, owned: deleted with the record
    bool m_hasNonLoopbackLocation = false;

private:
    HostMemory m_memory;
    int32_t m_kind;
    uint32_t m_extra = 0;
    // Written by the host's Start and Stop, read by the device thread and connections.
    std::atomic<int32_t> m_state;
    char* m_friendlyName = nullptr;
    char* m_manufacturer = nullptr;
    char* m_udn = nullptr;
};
