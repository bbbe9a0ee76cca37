/*
 * Read runs ReadDidlLite with this object as its sink, and the callbacks build one content object
 * at a time in m_object. BeginObject creates it, the attribute, property and resource callbacks
 * fill it, and EndObject passes it to the consumer or drops it. m_whole gathers the failures on
 * the way, so a partly filled object is not handed on. The zone found by the constructor decides
 * how the URLs of all resources are treated.
 */
#include "controlpoint/CDidlObjectReader.h"

#include <cstring>

#include "IUpnpContentObject.h"
#include "NetAddress.h"
#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/CUpnpContentObjectResource.h"
#include "core/base/HostStrings.h"
#include "didl/UpnpClassCode.h"

using Quorvan::Nevrasca::INetInterfaceList;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A zone is an interface number or name; anything else is not written into URLs.
bool IsZoneText(const char* zone) {
    size_t n = 0;
    for (; zone[n]; ++n) {
        const char c = zone[n];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '_' || c == '.';
        // Index 64 is the 65th character, so a zone has at most 64.
        if (!plain || n >= 64) return false;
    }
    return n > 0;
}

}  // namespace

// requestUrl is kept as a pointer, not copied, so the caller's text must stay valid as long as
// objects are read.
CDidlObjectReader::CDidlObjectReader(UpnpGetApiFunc getApi, const char* requestUrl)
    : m_getApi(getApi), m_requestUrl(requestUrl) {
    const HostMemory memory = HostMemory::From(getApi);
    char* host = nullptr;
    uint16_t port = 0;
    if (NetSplitUrl(requestUrl, nullptr, &port, &host, nullptr, nullptr, memory.malloc, memory.free) != 0) return;
    // The host text "fe80::1%3" gives the zone "3". Without a usable zone m_zone stays NULL, and
    // resources are matched against the interface list instead.
    const char* percent = std::strchr(host, '%');
    if (percent && IsZoneText(percent + 1)) m_zone = HostCopyText(memory, percent + 1);
    memory.free(host);
}

CDidlObjectReader::~CDidlObjectReader() {
    const HostMemory memory = HostMemory::From(m_getApi);
    HostFreeText(memory, &m_zone);
    if (m_interfaces) m_interfaces->Release();
    // Still set only when an object was begun and not ended.
    if (m_object) m_object->Release();
}

INetInterfaceList* CDidlObjectReader::Interfaces() {
    // Made once a Result, and only when a resource needs it.
    if (!m_interfaces && (m_interfaces = NetCreateInterfaceList(m_getApi))) m_interfaces->Refresh(1);
    // May be NULL when the list could not be made; SetUrl then leaves the subnet mask at 0.
    return m_interfaces;
}

int32_t CDidlObjectReader::Read(const char* text, uint32_t length, Consumer consumer, void* context) {
    m_consumer = consumer;
    m_context = context;
    m_handedOn = 0;
    // A failed parse gives -1 even when objects were handed on before; those stay with the
    // consumer.
    return ReadDidlLite(text, length, this) < 0 ? -1 : m_handedOn;
}

bool CDidlObjectReader::BeginObject(bool container, const char* fragment, uint32_t fragmentLength) {
    if (m_object) m_object->Release();
    m_object = CUpnpContentObject::Create(m_getApi);
    if (!m_object) return false;
    // A plain assignment, so a failure of the previous object does not carry over. A failure here
    // does not stop the reading; EndObject drops the object later.
    m_whole = m_object->SetDidlFragment(fragment, fragmentLength) &&
              m_object->AddControlUrl(false, m_requestUrl, UPNP_CONTENT_URL_REQUEST);
    // The default class, which a recognised class element replaces in ObjectProperty.
    m_object->SetClass(container ? UPNP_CONTENT_CLASS_CONTAINER : UPNP_CONTENT_CLASS_ITEM);
    return true;
}

void CDidlObjectReader::ObjectAttribute(const char* name, const char* value) {
    bool ok = true;
    if (std::strcmp(name, "id") == 0) {
        ok = m_object->SetId(value);
    } else if (std::strcmp(name, "parentID") == 0) {
        ok = m_object->SetParentId(value);
    } else if (std::strcmp(name, "childCount") == 0) {
        int64_t count = 0;
        // A count that does not parse becomes 0 and does not cost the object its wholeness.
        m_object->SetChildCount(ParseDidlInteger(value, INT32_MIN, INT32_MAX, &count) ? static_cast<int32_t>(count)
                                                                                      : 0);
    } else {
        ok = m_object->SetAttributeProperty(name, value);
    }
    m_whole = m_whole && ok;
}

void CDidlObjectReader::ObjectProperty(const char* prefix, const char* localName, const char* text) {
    bool ok = true;
    // Title and class are matched by local name alone, whatever the prefix.
    if (std::strcmp(localName, "title") == 0) {
        ok = m_object->SetTitle(text);
    } else if (std::strcmp(localName, "class") == 0) {
        ok = m_object->SetClassName(text);
        const UpnpClassCode code = UpnpClassFromName(text);
        // A class name without a known code keeps the item or container class from BeginObject.
        if (code < UPNP_CLASS_UNKNOWN) m_object->SetClass(static_cast<int32_t>(code));
    } else if (!prefix) {
        ok = m_object->AddProperty(localName, text);
    } else {
        const HostMemory memory = HostMemory::From(m_getApi);
        const size_t prefixLength = std::strlen(prefix), nameLength = std::strlen(localName);
        // Room for prefix, colon, name and terminator: "dc" and "creator" take 2 + 1 + 7 + 1 = 11
        // bytes.
        const size_t size = prefixLength + 1 + nameLength + 1;
        auto* name = size < UINT32_MAX ? static_cast<char*>(memory.malloc(static_cast<uint32_t>(size))) : nullptr;
        ok = name != nullptr;
        if (name) {
            std::memcpy(name, prefix, prefixLength);
            name[prefixLength] = ':';
            std::memcpy(name + prefixLength + 1, localName, nameLength + 1);
            // AddProperty copies the name, so the buffer is freed either way. It appends without a
            // lookup, so repeated elements each keep their own pair.
            ok = m_object->AddProperty(name, text);
            memory.free(name);
        }
    }
    m_whole = m_whole && ok;
}

void CDidlObjectReader::ObjectResource(const char* url, const DidlAttribute* attributes, uint32_t count) {
    CUpnpContentObjectResource* resource = CUpnpContentObjectResource::Create(m_getApi);
    // The interface list is fetched only without a zone, the one case in which SetUrl reads it.
    bool ok = resource && resource->SetUrl(url, m_zone, m_zone ? nullptr : Interfaces());
    for (uint32_t i = 0; ok && i < count; ++i) {
        const char* name = attributes[i].name;
        const char* value = attributes[i].value;
        int64_t number = 0;
        if (std::strcmp(name, "protocolInfo") == 0)
            ok = resource->SetProtocolInfo(value);
        else if (std::strcmp(name, "resolution") == 0)
            ok = resource->SetResolution(value);
        else if (std::strcmp(name, "duration") == 0)
            resource->SetDuration(ParseUpnpDuration(value));
        else if (std::strcmp(name, "size") == 0)
            resource->SetSize(ParseDidlInteger(value, INT64_MIN, INT64_MAX, &number) ? number : 0);
        // Attributes with a field of their own are kept as "res@" properties too, in their
        // original text.
        ok = ok && resource->SetAttributeProperty(name, value);
    }
    ok = ok && m_object->AddResource(resource);
    // AddResource took its own reference, so this one from Create goes; if adding failed, the
    // resource goes with it.
    if (resource) resource->Release();
    m_whole = m_whole && ok;
}

void CDidlObjectReader::EndObject() {
    CUpnpContentObject* object = m_object;
    // Cleared before the handover, so that neither the destructor nor the next BeginObject
    // releases an object the consumer now owns.
    m_object = nullptr;
    if (!m_whole) {
        object->Release();
        return;
    }
    // Counted without a consumer as well, so Read can be used just to count whole objects.
    ++m_handedOn;
    if (m_consumer)
        m_consumer(m_context, object);
    else
        object->Release();
}
