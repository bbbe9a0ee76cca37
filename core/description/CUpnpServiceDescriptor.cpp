/*
 * Holds what is known of one UPnP service and decides whether it is the service being looked for.
 * SetType feeds the type text to ClassifyServiceType, and Matches then compares kinds before it
 * ever looks at text. The object owns its strings and action names: setters replace a string
 * through the host's memory, and the destructor gives everything back.
 */
#include "core/description/CUpnpServiceDescriptor.h"

#include <cstring>

#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"
#include "core/description/UpnpTypeClassification.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CUpnpServiceDescriptor::CUpnpServiceDescriptor(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_kind(UPNP_SERVICE_KIND_NONE),
      m_state(UPNP_STATE_GONE),
      m_actions(CQVStdAllocator<char*>(m_memory)) {}

CUpnpServiceDescriptor::~CUpnpServiceDescriptor() {
    // The vector would free only its array of pointers, so the names themselves have to go first.
    ClearActions();
    HostFreeText(m_memory, &m_serviceType);
    HostFreeText(m_memory, &m_serviceId);
    HostFreeText(m_memory, &m_controlUrl);
    HostFreeText(m_memory, &m_eventSubUrl);
    HostFreeText(m_memory, &m_scpdUrl);
}

bool CUpnpServiceDescriptor::Matches(IUpnpServiceDescriptor* other) {
    // NULL matches even a record of kind none, while two records of kind none do not match each
    // other.
    if (!other) return true;
    if (m_kind == UPNP_SERVICE_KIND_NONE || m_kind != other->GetKind()) return false;
    if (m_kind != UPNP_SERVICE_KIND_OTHER) return true;
    // Services outside the known set are told apart by their whole type text.
    const char* otherType = other->GetServiceType();
    if (!m_serviceType || !otherType) return !m_serviceType && !otherType;
    return std::strcmp(m_serviceType, otherType) == 0;
}

bool CUpnpServiceDescriptor::HasAction(const char* name) {
    if (!name) return false;
    for (const char* action : m_actions) {
        if (AsciiEqualsNoCase(action, name)) return true;
    }
    return false;
}

int32_t CUpnpServiceDescriptor::SetType(const char* text, int32_t length) {
    if (!text || length < 0) return -1;
    size_t size = 0;
    while (size < static_cast<size_t>(length) && text[size] && text[size] != '\r') ++size;
    const int32_t kind = ClassifyServiceType(text, static_cast<uint32_t>(size));
    // The text is replaced before m_kind is touched, so a failed allocation leaves the old pair
    // together. A text of kind none resets the kind but leaves the previous type text in place.
    if (kind != UPNP_SERVICE_KIND_NONE && !HostReplaceText(m_memory, &m_serviceType, text, size)) {
        return -1;
    }
    m_kind = kind;
    return 0;
}

void CUpnpServiceDescriptor::SetControlUrl(const char* text) {
    if (text) HostReplaceText(m_memory, &m_controlUrl, text);
}

void CUpnpServiceDescriptor::SetEventSubUrl(const char* text) {
    if (text) HostReplaceText(m_memory, &m_eventSubUrl, text);
}

void CUpnpServiceDescriptor::SetServiceId(const char* text) {
    if (text) HostReplaceText(m_memory, &m_serviceId, text);
}

void CUpnpServiceDescriptor::StoreScpdUrl(const char* text) {
    if (text) HostReplaceText(m_memory, &m_scpdUrl, text);
}

bool CUpnpServiceDescriptor::AppendAction(const char* name, size_t length) {
    return HostAppendText(m_memory, m_actions, name, length);
}

void CUpnpServiceDescriptor::ClearActions() {
    for (char* action : m_actions) m_memory.free(action);
    m_actions.clear();
}
