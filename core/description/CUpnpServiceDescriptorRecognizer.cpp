/*
 * Fills a service record from the network: the SCPD URL is joined to the base path, the document
 * is fetched over HTTP and its action names replace the ones held. SetBaseUrl has to come before
 * SetScpdUrl, because a relative URL met without a base is stored and fetched as written.
 */
#include "core/description/CUpnpServiceDescriptorRecognizer.h"

#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/http/HttpDocumentFetch.h"
#include "core/soap/XmlReading.h"

namespace {
constexpr int32_t kScpdWaitSeconds = 1;
}  // namespace

CUpnpServiceDescriptorRecognizer* CUpnpServiceDescriptorRecognizer::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpServiceDescriptorRecognizer>(getApi, getApi);
}

CUpnpServiceDescriptorRecognizer::CUpnpServiceDescriptorRecognizer(UpnpGetApiFunc getApi)
    : CUpnpServiceDescriptor(getApi) {}

CUpnpServiceDescriptorRecognizer::~CUpnpServiceDescriptorRecognizer() {
    HostFreeText(Memory(), &m_baseUrl);
}

void CUpnpServiceDescriptorRecognizer::SetBaseUrl(const char* url) {
    HostReplaceText(Memory(), &m_baseUrl, url);
}

bool CUpnpServiceDescriptorRecognizer::AddAction(const char* name) {
    return name && AppendAction(name, std::strlen(name));
}

void CUpnpServiceDescriptorRecognizer::SetScpdUrl(const char* url, const char* host, uint16_t port,
                                                  int64_t deadlineMs) {
    if (!url) return;
    if (url[0] == '/' || std::strncmp(url, "http://", 7) == 0 || !m_baseUrl) {
        StoreScpdUrl(url);
    } else {
        const size_t baseLength = std::strlen(m_baseUrl);
        const size_t urlLength = std::strlen(url);
        // The two texts are simply joined, with no slash put between them. A base of "/dev/" (5)
        // and "scpd.xml" (8) need 5 + 8 + 1 = 14 bytes; the second copy brings the terminating NUL
        // along.
        HostBuffer<char> resolved = MakeHostBuffer<char>(Memory(), baseLength + urlLength + 1);
        if (!resolved) return;
        std::memcpy(resolved.get(), m_baseUrl, baseLength);
        std::memcpy(resolved.get() + baseLength, url, urlLength + 1);
        StoreScpdUrl(resolved.get());
    }
    if (GetScpdUrl()) FetchScpd(GetScpdUrl(), host, port, deadlineMs);
}

void CUpnpServiceDescriptorRecognizer::FetchScpd(const char* url, const char* host, uint16_t port,
                                                 int64_t deadlineMs) {
    FetchedDocument answer(Memory());
    if (FetchHttpDocument(host, port, url, kScpdWaitSeconds, deadlineMs, &answer) != 0) return;
    ReadScpd(answer.Body(), answer.BodyLength());
}

void CUpnpServiceDescriptorRecognizer::ReadScpd(const char* body, uint32_t length) {
    // Cleared before parsing, so names from an earlier document never mix with the new ones.
    ClearActions();
    XmlDocument document = ReadUntrustedXml(body, length);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!IsElementNamed(root, "scpd")) return;
    for (const xmlNode* list = root->children; list; list = list->next) {
        if (!IsElementNamed(list, "actionList")) continue;
        for (const xmlNode* action = list->children; action; action = action->next) {
            if (!IsElementNamed(action, "action")) continue;
            // Only direct children of an action are looked at. Its arguments have name elements
            // too, but those lie deeper, under argumentList, and must not be taken for actions.
            for (const xmlNode* name = action->children; name; name = name->next) {
                if (!IsElementNamed(name, "name")) continue;
                const OwnedXmlText text = OwnedElementText(name);
                if (text) AddAction(TextOf(text));
            }
        }
    }
}
