/*
 * Adds a base URL of its own, held in host memory and freed with the record, and a way to append
 * named actions to what the base class keeps.
 */
#include "core/CUpnpServiceDescriptorRecognizer.h"

#include <cstring>

#include "core/HostStrings.h"

CUpnpServiceDescriptorRecognizer* CUpnpServiceDescriptorRecognizer::Create(UpnpGetApiFunc getApi) {
    return new (HostMemory::From(getApi)) CUpnpServiceDescriptorRecognizer(getApi);
}

CUpnpServiceDescriptorRecognizer::CUpnpServiceDescriptorRecognizer(UpnpGetApiFunc getApi)
    : CUpnpServiceDescriptor(getApi) {}

CUpnpServiceDescriptorRecognizer::~CUpnpServiceDescriptorRecognizer() {
    // Memory() still works here, since the base class is destroyed after this body.
    HostFreeText(Memory(), &m_baseUrl);
}

void CUpnpServiceDescriptorRecognizer::SetBaseUrl(const char* url) {
    HostReplaceText(Memory(), &m_baseUrl, url);
}

bool CUpnpServiceDescriptorRecognizer::AddAction(const char* name) {
    // A NULL name gives false, unlike the device record's adders, which ignore NULL and return
    // true.
    return name && AppendAction(name, std::strlen(name));
}
