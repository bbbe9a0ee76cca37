/*
 * Holds the data of one content object in host memory and gives it out by getter or index. Single
 * texts are replaced through HostReplaceText, URLs go through AddUrl into one of two ordered
 * lists, and resources are shared by reference count. The getters return pointers into the
 * object's own storage, so these last no longer than the object or the next change of that field.
 * The destructor gives back the texts and the resource references.
 */
#include "controlpoint/CUpnpContentObject.h"

#include <cstring>

#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpContentObjectResource;

namespace {
// The root every kept fragment is wrapped in: the DIDL-Lite, Dublin Core and UPnP
// namespaces, so the element reads on its own.
const char kFragmentStart[] =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">";
const char kFragmentEnd[] = "</DIDL-Lite>";
}  // namespace

// m_memory must stay the first member declared, because the allocators and the property list are
// built from it.
CUpnpContentObject::CUpnpContentObject(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_controlUrls(CQVStdAllocator<ServiceUrl>(m_memory)),
      m_eventUrls(CQVStdAllocator<ServiceUrl>(m_memory)),
      m_resources(CQVStdAllocator<CUpnpContentObjectResource*>(m_memory)),
      m_properties(m_memory) {}

CUpnpContentObject::~CUpnpContentObject() {
    for (char** field : {&m_id, &m_parentId, &m_udn, &m_title, &m_className, &m_didlFragment})
        HostFreeText(m_memory, field);
    // The lists hold bare pointers, so their own destruction would free neither the URLs nor the
    // resource references.
    for (UrlList* list : {&m_controlUrls, &m_eventUrls})
        for (ServiceUrl& entry : *list) HostFreeText(m_memory, &entry.url);
    for (CUpnpContentObjectResource* resource : m_resources) resource->Release();
}

CUpnpContentObject* CUpnpContentObject::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpContentObject>(getApi, getApi);
}

bool CUpnpContentObject::SetId(const char* text) { return HostReplaceText(m_memory, &m_id, text); }
bool CUpnpContentObject::SetParentId(const char* text) { return HostReplaceText(m_memory, &m_parentId, text); }
bool CUpnpContentObject::SetUdn(const char* text) { return HostReplaceText(m_memory, &m_udn, text); }
bool CUpnpContentObject::SetTitle(const char* text) { return HostReplaceText(m_memory, &m_title, text); }
bool CUpnpContentObject::SetClassName(const char* text) { return HostReplaceText(m_memory, &m_className, text); }

const char* CUpnpContentObject::UrlAt(const UrlList& list, int32_t* serviceKind, uint32_t index) {
    // Past the end the result is NULL and *serviceKind is left as it was, so a caller can count up
    // until NULL.
    if (index >= list.size()) return nullptr;
    if (serviceKind) *serviceKind = list[index].serviceKind;
    return list[index].url;
}

const char* CUpnpContentObject::GetControlUrl(int32_t* serviceKind, uint32_t index) {
    return UrlAt(m_controlUrls, serviceKind, index);
}

const char* CUpnpContentObject::GetEventUrl(int32_t* serviceKind, uint32_t index) {
    return UrlAt(m_eventUrls, serviceKind, index);
}

IUpnpContentObjectResource* CUpnpContentObject::GetResource(uint32_t index) {
    // The pointer comes without a new reference; a caller that keeps it beyond the object needs
    // its own.
    return index < m_resources.size() ? m_resources[index] : nullptr;
}

bool CUpnpContentObject::AddResource(CUpnpContentObjectResource* resource) {
    if (!resource || !TryAppend(m_resources, resource)) return false;
    // Taken only after the append succeeded, so a failure leaves the caller's count unchanged.
    resource->AddRef();
    return true;
}

bool CUpnpContentObject::SetDidlFragment(const char* text, uint32_t length) {
    // A missing fragment is no failure, so BeginObject still treats the object as whole.
    if (!text || length == 0) return true;
    const size_t startLength = sizeof kFragmentStart - 1, endLength = sizeof kFragmentEnd - 1;
    // Added in 64 bits, so a length near UINT32_MAX cannot wrap to a small size; the last 1 is the
    // terminator.
    const uint64_t size = uint64_t{length} + startLength + endLength + 1;
    if (size >= UINT32_MAX) return false;
    auto* fragment = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(size)));
    if (!fragment) return false;
    std::memcpy(fragment, kFragmentStart, startLength);
    std::memcpy(fragment + startLength, text, length);
    // The extra byte copies the terminator of kFragmentEnd.
    std::memcpy(fragment + startLength + length, kFragmentEnd, endLength + 1);
    // The old fragment goes only when the new one is complete, so a failed allocation keeps it.
    HostFreeText(m_memory, &m_didlFragment);
    m_didlFragment = fragment;
    return true;
}

bool CUpnpContentObject::AddUrl(UrlList& list, bool first, const char* url, int32_t serviceKind) {
    ServiceUrl entry{HostCopyText(m_memory, url), serviceKind};
    if (!entry.url) return false;
    // Growing the vector can throw. The copied URL is not in the list then, so the handler frees
    // it and turns the exception into false.
    try {
        // Inserting at the front shifts the others: A, B becomes C, A, B, and the index of each
        // older URL rises by one.
        if (first)
            list.insert(list.begin(), entry);
        else
            list.push_back(entry);
        return true;
    } catch (const std::bad_alloc&) {
        HostFreeText(m_memory, &entry.url);
        return false;
    }
}

bool CUpnpContentObject::AddControlUrl(bool first, const char* url, int32_t serviceKind) {
    return AddUrl(m_controlUrls, first, url, serviceKind);
}

bool CUpnpContentObject::AddEventUrl(const char* url, int32_t serviceKind) {
    // Event URLs go to the end, so their index follows the order of the calls.
    return AddUrl(m_eventUrls, false, url, serviceKind);
}
