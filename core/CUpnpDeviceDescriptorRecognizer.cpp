/*
 * Grows a device record by message senders, LOCATION URLs and services, all kept in host memory.
 * An entry that cannot be listed is freed at once, so a failed call leaves the lists as they were.
 */
#include "core/CUpnpDeviceDescriptorRecognizer.h"

#include <cstring>

#include "core/AsciiCase.h"
#include "core/HostStrings.h"
#include "core/LoopbackUrl.h"
#include "core/TryAppend.h"

CUpnpDeviceDescriptorRecognizer* CUpnpDeviceDescriptorRecognizer::Create(UpnpGetApiFunc getApi) {
    return new (HostMemory::From(getApi)) CUpnpDeviceDescriptorRecognizer(getApi);
}

CUpnpDeviceDescriptorRecognizer::CUpnpDeviceDescriptorRecognizer(UpnpGetApiFunc getApi)
    : CUpnpDeviceDescriptor(getApi) {}

bool CUpnpDeviceDescriptorRecognizer::AddSourceAddress(const char* address, uint16_t port,
                                                       uint32_t scopeId) {
    if (!address) return true;
    for (const UpnpSourceAddress& source : m_sourceAddresses) {
        // The scope id is not compared: a repeated address and port keeps the scope id recorded
        // first.
        if (source.port == port && AsciiEqualsNoCase(source.address, address)) return true;
    }
    UpnpSourceAddress source{HostCopyText(Memory(), address), port, scopeId};
    if (!source.address) return false;
    if (TryAppend(m_sourceAddresses, source)) return true;
    // The list did not take the entry, so the copied address has no other owner.
    Memory().free(source.address);
    return false;
}

bool CUpnpDeviceDescriptorRecognizer::AppendLocation(const char* url) {
    if (!url) return true;
    if (!HostAppendText(Memory(), m_locations, url, std::strlen(url))) return false;
    bool isLoopback = false;
    bool isIpv6 = false;
    IsLoopbackUrl(url, Memory().malloc, Memory().free, &isLoopback, &isIpv6);
    // Only ever raised: one URL beyond loopback is enough, whatever follows it.
    if (!isLoopback) m_hasNonLoopbackLocation = true;
    return true;
}

bool CUpnpDeviceDescriptorRecognizer::AddService(CUpnpServiceDescriptorRecognizer* service) {
    if (!service) return true;
    if (TryAppend(m_services, service)) return true;
    // The record takes ownership even when it fails, so the caller must not touch the pointer
    // after false.
    delete service;
    return false;
}
