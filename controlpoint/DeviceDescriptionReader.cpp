/*
 * Fills one content object from a description in two walks over the root's children: the first
 * looks for a URLBase, the second hands each device element to DescriptionReader. The base has to
 * be settled first, because every service URL is resolved against it as soon as its service is
 * read. The reader writes straight into the object and notes whether a service of the wanted kind
 * turned up. Only when all writes succeeded and such a service was found does the object reach the
 * caller; otherwise it is released.
 */
#include "controlpoint/DeviceDescriptionReader.h"

#include <cstring>

#include "IUpnpContentObject.h"
#include "IUpnpServiceDescriptor.h"
#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/ServiceUrl.h"
#include "core/base/HostStrings.h"
#include "core/description/UpnpTypeClassification.h"
#include "core/soap/XmlReading.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The five texts of one service element; a later occurrence replaces an earlier one.
struct ServiceTexts {
    // A text whose element was not met stays null, which is what Complete tests.
    OwnedXmlText type, id, scpdUrl, controlUrl, eventUrl;

    explicit ServiceTexts(const xmlNode* service) {
        for (const xmlNode* c = service->children; c; c = c->next) {
            OwnedXmlText* slot = IsElementNamed(c, "serviceType")   ? &type
                                 : IsElementNamed(c, "serviceId")   ? &id
                                 : IsElementNamed(c, "SCPDURL")     ? &scpdUrl
                                 : IsElementNamed(c, "controlURL")  ? &controlUrl
                                 : IsElementNamed(c, "eventSubURL") ? &eventUrl
                                                                    : nullptr;
            if (slot) *slot = OwnedElementText(c);
        }
    }
    bool Complete() const { return type && id && scpdUrl && controlUrl && eventUrl; }
};

class DescriptionReader {
public:
    DescriptionReader(HostMemory memory, CUpnpContentObject* object, const char* base, int32_t kind)
        : m_memory(memory), m_object(object), m_base(base), m_kind(kind) {}

    // Looks at direct children only, so devices nested in a deviceList add nothing to the object.
    // False means that a setter or a URL failed; it ends the walk at once and makes
    // ReadDeviceDescription drop the object.
    bool ReadDevice(const xmlNode* device) {
        for (const xmlNode* d = device->children; d; d = d->next) {
            if (IsElementNamed(d, "serviceList")) {
                for (const xmlNode* s = d->children; s; s = s->next)
                    if (IsElementNamed(s, "service") && !ReadService(s)) return false;
            } else if (IsElementNamed(d, "deviceType")) {
                if (!ReplaceWithText(d, &CUpnpContentObject::SetClassName)) return false;
            } else if (IsElementNamed(d, "friendlyName")) {
                if (!ReplaceWithText(d, &CUpnpContentObject::SetTitle)) return false;
            } else if (IsElementNamed(d, "UDN")) {
                // The UDN serves as the object's id as well, so both setters have to succeed.
                if (!ReplaceWithText(d, &CUpnpContentObject::SetId) ||
                    !ReplaceWithText(d, &CUpnpContentObject::SetUdn))
                    return false;
            }
        }
        return true;
    }
    bool Found() const { return m_found; }

private:
    // An element without text is no error: the setter is not called and the reading goes on. Only
    // a setter that returns false stops it.
    bool ReplaceWithText(const xmlNode* node, bool (CUpnpContentObject::*set)(const char*)) {
        const OwnedXmlText text = OwnedElementText(node);
        return !text || (m_object->*set)(TextOf(text));
    }

    // An incomplete service is passed over with true, so one bad entry does not cost the whole
    // description. False is kept for a URL that could not be resolved or stored.
    bool ReadService(const xmlNode* service) {
        const ServiceTexts texts(service);
        if (texts.Complete()) {
            const char* type = TextOf(texts.type);
            m_lastKind = ClassifyServiceType(type, static_cast<uint32_t>(std::strlen(type)));
            // For kind 1, a RenderingControl followed by an AVTransport passes false, then true:
            // only AVTransport asks for the first place, though either service satisfies the
            // renderer.
            const bool first = (m_kind == 0 && m_lastKind == UPNP_SERVICE_KIND_CONTENT_DIRECTORY) ||
                               (m_kind == 1 && m_lastKind == UPNP_SERVICE_KIND_AV_TRANSPORT);
            char* control = ResolveServiceUrl(m_memory, m_base, TextOf(texts.controlUrl));
            char* event = ResolveServiceUrl(m_memory, m_base, TextOf(texts.eventUrl));
            // The order matters: both URLs are checked before the object sees one. They are freed
            // below whatever the outcome, so the object must not hold on to these pointers.
            const bool added = control && event && m_object->AddControlUrl(first, control, m_lastKind) &&
                               m_object->AddEventUrl(event, m_lastKind);
            HostFreeText(m_memory, &control);
            HostFreeText(m_memory, &event);
            if (!added) return false;
        }
        // As the services are listed: the last complete one decides.
        if (m_kind == 0 && m_lastKind == UPNP_SERVICE_KIND_CONTENT_DIRECTORY) m_found = true;
        // Nothing sets m_found back to false, so a service of another kind listed later does not
        // undo the match.
        if (m_kind == 1 && (m_lastKind == UPNP_SERVICE_KIND_RENDERING_CONTROL ||
                            m_lastKind == UPNP_SERVICE_KIND_AV_TRANSPORT))
            m_found = true;
        return true;
    }

    HostMemory m_memory;
    CUpnpContentObject* m_object;
    // Borrowed: points into the URLBase text or the caller's documentUrl, both of which have to
    // outlive the reader.
    const char* m_base;
    int32_t m_kind;
    // Keeps its value across an incomplete service; that is harmless, since the same kind was
    // already judged when its own service was read.
    int32_t m_lastKind = UPNP_SERVICE_KIND_NONE;
    bool m_found = false;
};

}  // namespace

CUpnpContentObject* ReadDeviceDescription(UpnpGetApiFunc getApi, const char* body, uint32_t length,
                                          const char* documentUrl, int32_t kind) {
    const XmlDocument document = ReadUntrustedXml(body, length);
    if (!document) return nullptr;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!IsElementNamed(root, "root")) return nullptr;
    CUpnpContentObject* object = CUpnpContentObject::Create(getApi);
    if (!object) return nullptr;
    // UPnP 1.0 lets a description name the base of its relative URLs.
    OwnedXmlText urlBase;
    // With several URLBase elements the last one counts.
    for (const xmlNode* c = root->children; c; c = c->next)
        if (IsElementNamed(c, "URLBase")) urlBase = OwnedElementText(c);
    // A URLBase such as "/upnp/" has no scheme and gives way to documentUrl. The pointer may lead
    // into urlBase, which therefore stays in scope until the reader is done.
    const char* base = urlBase && HasUrlScheme(TextOf(urlBase)) ? TextOf(urlBase) : documentUrl;

    DescriptionReader reader(HostMemory::From(getApi), object, base, kind);
    bool ok = true;
    for (const xmlNode* c = root->children; c && ok; c = c->next)
        if (IsElementNamed(c, "device")) ok = reader.ReadDevice(c);
    // Covers a failure halfway too: the object may be partly filled by now, and the release gives
    // up the reference that Create returned.
    if (!ok || !reader.Found()) {
        object->Release();
        return nullptr;
    }
    object->SetClass(UPNP_CONTENT_CLASS_DEVICE);
    return object;
}
