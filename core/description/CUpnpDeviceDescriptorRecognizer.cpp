/*
 * Builds the record of a device found on the network. SSDP messages supply sender addresses and
 * LOCATION URLs; a fetch then takes the first URL, checks that its host is local, loads the XML
 * and walks down from root to device to service, filling the base class's fields and lists. The
 * order of the locations therefore decides where the description comes from. SetReachableNetwork
 * has to come before a fetch, and one deadline is handed down for all the service descriptions
 * together.
 */
#include "core/description/CUpnpDeviceDescriptorRecognizer.h"

#include <cstring>
#include <new>

#include "NetAddress.h"

#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"
#include "core/description/UpnpTypeClassification.h"
#include "core/http/HttpDocumentFetch.h"
#include "core/net/LocalNetwork.h"
#include "core/net/LoopbackUrl.h"
#include "core/platform/OsPrimitives.h"
#include "core/soap/XmlReading.h"

namespace {
// A device may take its time to render its description; each wait is bounded.
constexpr int32_t kDescriptionWaitSeconds = 5;
// All service descriptions of one device together: a long list of slow services must
// not hold the discoverer's thread for long. Services past it keep no action names.
constexpr int64_t kServiceDescriptionsTimeMs = 20000;
}  // namespace

CUpnpDeviceDescriptorRecognizer* CUpnpDeviceDescriptorRecognizer::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpDeviceDescriptorRecognizer>(getApi, getApi);
}

CUpnpDeviceDescriptorRecognizer::CUpnpDeviceDescriptorRecognizer(UpnpGetApiFunc getApi)
    : CUpnpDeviceDescriptor(getApi) {}

// The scope is not compared: a known address and port keep the scopeId stored first.
bool CUpnpDeviceDescriptorRecognizer::AddSourceAddress(const char* address, uint16_t port,
                                                       uint32_t scopeId) {
    if (!address) return true;
    for (const UpnpSourceAddress& source : m_sourceAddresses) {
        if (source.port == port && AsciiEqualsNoCase(source.address, address)) return true;
    }
    UpnpSourceAddress source{HostCopyText(Memory(), address), port, scopeId};
    if (!source.address) return false;
    if (TryAppend(m_sourceAddresses, source)) return true;
    Memory().free(source.address);
    return false;
}

bool CUpnpDeviceDescriptorRecognizer::AppendLocation(const char* url) {
    if (!url) return true;
    if (!HostAppendText(Memory(), m_locations, url, std::strlen(url))) return false;
    bool isLoopback = false;
    bool isIpv6 = false;
    IsLoopbackUrl(url, Memory().malloc, Memory().free, &isLoopback, &isIpv6);
    if (!isLoopback) m_hasNonLoopbackLocation = true;
    return true;
}

// Takes ownership whatever the result, so the caller must not touch service after a false.
bool CUpnpDeviceDescriptorRecognizer::AddService(CUpnpServiceDescriptorRecognizer* service) {
    if (!service) return true;
    if (TryAppend(m_services, service)) return true;
    delete service;
    return false;
}

namespace {

// Frees the texts NetSplitUrl allocates on each way out of FetchDescription. It refers to the
// record's memory object and must not outlive it.
struct UrlParts {
    explicit UrlParts(const HostMemory& memory) : memory(memory) {}
    ~UrlParts() {
        HostFreeText(memory, &path);
        HostFreeText(memory, &host);
    }
    UrlParts(const UrlParts&) = delete;
    UrlParts& operator=(const UrlParts&) = delete;
    const HostMemory& memory;
    char* path = nullptr;
    char* host = nullptr;
    uint16_t port = 80;
};

bool IsIpv6OrLoopback(const HostMemory& memory, const char* url, bool* isLoopback) {
    bool isIpv6 = false;
    *isLoopback = false;
    IsLoopbackUrl(url, memory.malloc, memory.free, isLoopback, &isIpv6);
    return isIpv6;
}

}  // namespace

// The URL goes to the end of the list while the fetch reads the front, so the URL given here is
// the one fetched only when the list was empty before.
int32_t CUpnpDeviceDescriptorRecognizer::AddLocation(const char* url) {
    if (!AppendLocation(url)) return UPNP_FAILED;
    return FetchDescription();
}

bool CUpnpDeviceDescriptorRecognizer::KnowsLocation(const char* url) const {
    if (!url) return false;
    const size_t length = std::strlen(url);
    for (const char* known : m_locations) {
        if (std::strlen(known) == length && AsciiEqualsNoCase(known, url)) return true;
    }
    return false;
}

bool CUpnpDeviceDescriptorRecognizer::AddLocationIfNew(const char* url) {
    if (!url || KnowsLocation(url)) return false;
    const size_t length = std::strlen(url);
    bool newIsLoopback = false;
    const bool newIsIpv6 = IsIpv6OrLoopback(Memory(), url, &newIsLoopback);
    bool toFront = false;
    if (!m_locations.empty()) {
        bool firstIsLoopback = false;
        const bool firstIsIpv6 = IsIpv6OrLoopback(Memory(), m_locations.front(), &firstIsLoopback);
        // Only the first entry is compared, since FetchDescription uses no other. Either gain is
        // enough: an IPv6 address on the LAN goes ahead of an IPv4 loopback one.
        toFront = (firstIsIpv6 && !newIsIpv6) || (firstIsLoopback && !newIsLoopback);
    }
    char* copy = HostCopyText(Memory(), url, length);
    if (!copy) return false;
    try {
        // The list holds the copy only once insert succeeds; until then a failure has to free it
        // here.
        m_locations.insert(toFront ? m_locations.begin() : m_locations.end(), copy);
    } catch (const std::bad_alloc&) {
        Memory().free(copy);
        return false;
    }
    if (!newIsLoopback) m_hasNonLoopbackLocation = true;
    return true;
}

// Stops at the first location that is added, so one call takes over at most one; the other record
// keeps its own copy.
bool CUpnpDeviceDescriptorRecognizer::MergeLocations(CUpnpDeviceDescriptorRecognizer& other) {
    for (const char* location : other.m_locations) {
        if (AddLocationIfNew(location)) return true;
    }
    return false;
}

int32_t CUpnpDeviceDescriptorRecognizer::FetchDescription() {
    if (m_locations.empty()) return UPNP_FAILED;
    UrlParts url(Memory());
    if (NetSplitUrl(m_locations.front(), &url.path, &url.port, &url.host, nullptr, nullptr,
                    Memory().malloc, Memory().free) != 0 ||
        !url.host) {
        return UPNP_FAILED;
    }
    char host[128];
    // Comes before any connection: a host that is not a local numeric address ends the fetch here,
    // and the resolved text, not the URL's own, is used from then on.
    if (!ResolveLocalHost(m_interfaces, url.host, m_scopeId, host, sizeof(host))) return UPNP_FAILED;

    FetchedDocument answer(Memory());
    if (FetchHttpDocument(host, url.port, url.path, kDescriptionWaitSeconds, 0, &answer) != 0)
        return UPNP_FAILED;
    // The 20 seconds for the service descriptions start here, after the device description has
    // arrived, so its own wait does not use them up.
    return ReadDescription(answer.Body(), answer.BodyLength(), url.path, host, url.port,
                           GetTickCountMs() + kServiceDescriptionsTimeMs);
}

int32_t CUpnpDeviceDescriptorRecognizer::ReadDescription(const char* body, uint32_t length,
                                                         const char* documentPath, const char* host,
                                                         uint16_t port, int64_t deadlineMs) {
    XmlDocument document = ReadUntrustedXml(body, length);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!IsElementNamed(root, "root") || !documentPath) return UPNP_FAILED;

    // Relative SCPD URLs resolve against the description's directory.
    size_t baseLength = std::strcspn(documentPath, "?");
    while (baseLength > 0 && documentPath[baseLength - 1] != '/') --baseLength;
    // For "/desc/root.xml?id=1/2" the query is cut off at 14 and the walk back stops at 6, leaving
    // "/desc/"; a slash in the query does not count. A path without a slash gives an empty base.
    char* basePath = HostCopyText(Memory(), documentPath, baseLength);
    if (!basePath) return UPNP_FAILED;

    for (const xmlNode* child = root->children; child; child = child->next) {
        // Only direct children of root are read, and ReadDevice does not look into a deviceList,
        // so embedded devices and their services are left out.
        if (IsElementNamed(child, "device")) ReadDevice(child, basePath, host, port, deadlineMs);
    }
    HostFreeText(Memory(), &basePath);
    return UPNP_OK;
}

void CUpnpDeviceDescriptorRecognizer::ReadDevice(const xmlNode* device, const char* basePath,
                                                 const char* host, uint16_t port, int64_t deadlineMs) {
    for (const xmlNode* field = device->children; field; field = field->next) {
        if (IsElementNamed(field, "deviceType")) {
            const OwnedXmlText text = OwnedElementText(field);
            SetKind(ClassifyDeviceType(TextOf(text), text ? std::strlen(TextOf(text)) : 0));
        } else if (IsElementNamed(field, "friendlyName")) {
            // The temporary text lives until the end of the statement, long enough for the setter
            // to copy it.
            SetFriendlyName(TextOf(OwnedElementText(field)));
        } else if (IsElementNamed(field, "manufacturer")) {
            SetManufacturer(TextOf(OwnedElementText(field)));
        } else if (IsElementNamed(field, "serviceList")) {
            for (const xmlNode* service = field->children; service; service = service->next) {
                if (IsElementNamed(service, "service"))
                    ReadService(service, basePath, host, port, deadlineMs);
            }
        }
    }
}

void CUpnpDeviceDescriptorRecognizer::ReadService(const xmlNode* service, const char* basePath,
                                                  const char* host, uint16_t port, int64_t deadlineMs) {
    // Fields before serviceType are not read: the record starts there.
    const xmlNode* field = service->children;
    while (field && !IsElementNamed(field, "serviceType")) field = field->next;
    if (!field) return;
    CUpnpServiceDescriptorRecognizer* record = CUpnpServiceDescriptorRecognizer::Create(Memory().getApi);
    if (!record) return;
    // Has to precede SetScpdUrl, which is passed only host and port and needs the base path for a
    // relative URL.
    record->SetBaseUrl(basePath);
    {
        const OwnedXmlText type = OwnedElementText(field);
        if (type) record->SetType(TextOf(type), static_cast<int32_t>(std::strlen(TextOf(type))));
    }
    for (field = field->next; field; field = field->next) {
        if (!IsElement(field)) continue;
        const OwnedXmlText text = OwnedElementText(field);
        if (IsElementNamed(field, "SCPDURL"))
            record->SetScpdUrl(TextOf(text), host, port, deadlineMs);
        else if (IsElementNamed(field, "controlURL"))
            record->SetControlUrl(TextOf(text));
        else if (IsElementNamed(field, "eventSubURL"))
            record->SetEventSubUrl(TextOf(text));
        else if (IsElementNamed(field, "serviceId"))
            record->SetServiceId(TextOf(text));
    }
    // Hands the record over once its fields are read, so the list does not hold a half-read one.
    // The result can be dropped because AddService deletes what it cannot list.
    AddService(record);
}
