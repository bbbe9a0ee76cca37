/*
 * Holds one device's record, whose lists and texts live in host memory and are freed with it.
 * Getters lend pointers into that memory, valid until the text is replaced or the record goes, and
 * an index past the end gives NULL. Setters copy the text they are given, while SSDP notifications
 * change the state of the device or of one of its services.
 */
#include "core/description/CUpnpDeviceDescriptor.h"

#include <cstring>

#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"

using namespace Quorvan::Nevrasca::UpnpStack;

// The lists take getApi rather than m_memory because they are declared before it and so are built
// first.
CUpnpDeviceDescriptor::CUpnpDeviceDescriptor(UpnpGetApiFunc getApi)
    : m_locations(CQVStdAllocator<char*>(getApi)),
      m_sourceAddresses(CQVStdAllocator<UpnpSourceAddress>(getApi)),
      m_services(CQVStdAllocator<CUpnpServiceDescriptorRecognizer*>(getApi)),
      m_memory(HostMemory::From(getApi)),
      m_kind(UPNP_DEVICE_KIND_NONE),
      m_state(UPNP_STATE_GONE) {}

CUpnpDeviceDescriptor::~CUpnpDeviceDescriptor() {
    for (char* location : m_locations) m_memory.free(location);
    for (CUpnpServiceDescriptorRecognizer* service : m_services) delete service;
    for (UpnpSourceAddress& source : m_sourceAddresses) m_memory.free(source.address);
    HostFreeText(m_memory, &m_manufacturer);
    HostFreeText(m_memory, &m_udn);
    HostFreeText(m_memory, &m_friendlyName);
}

bool CUpnpDeviceDescriptor::MatchesUdn(const char* udn) {
    // NULL serves as a wildcard; a record without a UDN matches nothing else.
    if (!udn) return true;
    return m_udn && AsciiEqualsNoCase(m_udn, udn);
}

const char* CUpnpDeviceDescriptor::GetManufacturer(uint32_t* extra) {
    if (extra) *extra = m_extra;
    return m_manufacturer;
}

const char* CUpnpDeviceDescriptor::GetLocation(uint32_t index) {
    return index < m_locations.size() ? m_locations[index] : nullptr;
}

const char* CUpnpDeviceDescriptor::GetSourceAddress(uint32_t index, uint16_t* port) {
    const bool present = index < m_sourceAddresses.size();
    if (port) *port = present ? m_sourceAddresses[index].port : 0;
    return present ? m_sourceAddresses[index].address : nullptr;
}

IUpnpServiceDescriptor* CUpnpDeviceDescriptor::GetService(uint32_t index) {
    return index < m_services.size() ? m_services[index] : nullptr;
}

bool CUpnpDeviceDescriptor::SetUdn(const char* udn) {
    return HostReplaceText(m_memory, &m_udn, udn);
}

bool CUpnpDeviceDescriptor::SetFriendlyName(const char* text) {
    return HostReplaceText(m_memory, &m_friendlyName, text);
}

bool CUpnpDeviceDescriptor::SetManufacturer(const char* text) {
    return HostReplaceText(m_memory, &m_manufacturer, text);
}

bool CUpnpDeviceDescriptor::SetElementState(const char* nt, int32_t state) {
    // "upnp:rootdevice" and a "urn:...:device:..." type both contain "device" and reach the
    // device's own state. A bare "uuid:..." normally does not, so it goes to the service search
    // and changes nothing there.
    if (nt && !std::strstr(nt, "device")) {
        for (CUpnpServiceDescriptorRecognizer* service : m_services) {
            const char* type = service->GetServiceType();
            if (!type || std::strcmp(type, nt) != 0) continue;
            const bool changed = service->GetState() != state;
            service->SetState(state);
            return changed;
        }
        return m_state != state;
    }
    const bool changed = m_state != state;
    m_state = state;
    return changed;
}
