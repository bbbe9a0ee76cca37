/*
 * Gets action arguments out of SOAP envelopes in two ways, both through a libxml2 tree that lives
 * only for the call. ParseSoapArguments gathers matches leniently into a working list, then copies
 * them into one array for the caller, which FreeSoapArguments releases. GetSoapArgument walks down
 * by exact names to a single value. Text from the XML library is released with xmlFree, while
 * results come from the caller's malloc, so the two must not be mixed.
 */
#include "core/soap/SoapArguments.h"

#include <libxml/xmlstring.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/base/CQVStdAllocator.h"
#include "core/soap/XmlReading.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

const xmlChar* XmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Text nodes are named "text" in the tree; an element of that name is passed over as
// well (by ParseSoapArguments in any case, by GetSoapArgument only when exact).
bool IsArgumentElement(const xmlNode* node, bool ignoreCase) {
    if (!IsElement(node) || !node->name[0]) return false;
    return ignoreCase ? xmlStrcasecmp(node->name, XmlText("text")) != 0
                      : !xmlStrEqual(node->name, XmlText("text"));
}

char* CopyText(const xmlChar* text, UpnpMallocFunc mallocFn) {
    const size_t size = std::strlen(reinterpret_cast<const char*>(text)) + 1;
    auto* copy = static_cast<char*>(mallocFn(static_cast<uint32_t>(size)));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

// An argument found in the tree: its element and its value (from the XML library).
struct FoundArgument {
    // Borrowed from the tree, so valid only while the XmlDocument lives.
    const xmlNode* element;
    // Owned, but the vector does not free it; ParseSoapArguments does.
    xmlChar* value;
};
using FoundArguments = std::vector<FoundArgument, CQVStdAllocator<FoundArgument>>;

// May throw std::bad_alloc; the values already in found are then the caller's to free.
void FindArguments(const xmlNode* root, const char* action, FoundArguments& found) {
    for (const xmlNode* body = root->children; body; body = body->next) {
        if (!IsElementNamedNoCase(body, "Body")) continue;
        for (const xmlNode* call = body->children; call; call = call->next) {
            if (!IsElement(call) || !xmlStrcasestr(call->name, XmlText(action))) continue;
            for (const xmlNode* argument = call->children; argument; argument = argument->next) {
                if (!IsArgumentElement(argument, true)) continue;
                xmlChar* value = ElementText(argument);
                // An element without text leaves no pair, so the count can be lower than the
                // number of argument elements.
                if (!value) continue;
                try {
                    found.push_back({argument, value});
                } catch (const std::bad_alloc&) {
                    // This value is not in the list yet, so the caller's cleanup would miss it.
                    xmlFree(value);
                    throw;
                }
            }
        }
    }
}

// The caller's array of pairs, or NULL when any part of it cannot be had.
UpnpNameValuePair* CopyArguments(const FoundArguments& found, UpnpMallocFunc mallocFn,
                                 UpnpFreeFunc freeFn) {
    const size_t bytes = found.size() * sizeof(UpnpNameValuePair);
    // mallocFn takes a 32-bit size; a larger one would be cut short by the cast and the array
    // overrun.
    if (bytes > UINT32_MAX) return nullptr;
    auto* pairs = static_cast<UpnpNameValuePair*>(mallocFn(static_cast<uint32_t>(bytes)));
    if (!pairs) return nullptr;
    // Zeroed so that FreeSoapArguments finds NULL in members not filled yet.
    std::memset(pairs, 0, bytes);
    for (size_t i = 0; i < found.size(); ++i) {
        pairs[i].name = CopyText(found[i].element->name, mallocFn);
        pairs[i].value = pairs[i].name ? CopyText(found[i].value, mallocFn) : nullptr;
        if (!pairs[i].value) {
            // Counts the half-built pair too: if the value copy fails at i = 2, three pairs are
            // passed, and the third has only its name to free.
            FreeSoapArguments(&pairs, static_cast<int32_t>(i + 1), freeFn);
            return nullptr;
        }
    }
    return pairs;
}

}  // namespace

void ParseSoapArguments(const char* action, const char* body, uint32_t length,
                        UpnpNameValuePair** pairsOut, int32_t* countOut, UpnpMallocFunc mallocFn,
                        UpnpFreeFunc freeFn, UpnpGetApiFunc getApi) {
    if (!pairsOut || !countOut) return;
    *pairsOut = nullptr;
    *countOut = 0;
    if (!action || !mallocFn || !freeFn) return;
    // Must outlive the CopyArguments call, which reads the element names from the tree.
    XmlDocument document = ReadSoapXml(body, length);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!IsElementNamedNoCase(root, "Envelope")) return;

    FoundArguments found{CQVStdAllocator<FoundArgument>(getApi)};
    try {
        FindArguments(root, action, found);
    } catch (const std::bad_alloc&) {
        // Nothing is reported from a list that could not be completed.
        for (const FoundArgument& argument : found) xmlFree(argument.value);
        return;
    }
    // An empty list is never copied, so a zero-byte allocation cannot give a non-NULL array with a
    // count of 0.
    if (!found.empty() && found.size() <= INT32_MAX) {
        *pairsOut = CopyArguments(found, mallocFn, freeFn);
        if (*pairsOut) *countOut = static_cast<int32_t>(found.size());
    }
    // The pairs hold their own copies, so these go whether or not copying succeeded.
    for (const FoundArgument& argument : found) xmlFree(argument.value);
}

void FreeSoapArguments(UpnpNameValuePair** pairs, int32_t count, UpnpFreeFunc freeFn) {
    if (!pairs || !*pairs || !freeFn) return;
    for (int32_t i = 0; i < count; ++i) {
        if ((*pairs)[i].name) freeFn((*pairs)[i].name);
        if ((*pairs)[i].value) freeFn((*pairs)[i].value);
    }
    freeFn(*pairs);
    *pairs = nullptr;
}

char* GetSoapArgument(const char* body, uint32_t length, const char* action, const char* argument,
                      UpnpMallocFunc mallocFn) {
    if (!action || !argument || !mallocFn) return nullptr;
    XmlDocument document = ReadSoapXml(body, length);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!IsElementNamed(root, "Envelope")) return nullptr;

    const xmlNode* soapBody = root->children;
    while (soapBody && !IsElementNamed(soapBody, "Body")) soapBody = soapBody->next;
    if (!soapBody) return nullptr;

    const xmlNode* call = soapBody->children;
    // Whitespace between elements is passed over as text nodes; the test on action matters only
    // when it is "text", which IsArgumentElement refuses.
    while (call && !IsElementNamed(call, action) && !IsArgumentElement(call, false))
        call = call->next;
    if (!call) return nullptr;

    const xmlNode* element = call->children;
    while (element && !IsElementNamed(element, argument)) element = element->next;
    // Only this first match counts: if it is empty the result is NULL, even when a later sibling
    // of the same name has text.
    if (!element) return nullptr;

    const OwnedXmlText value = OwnedElementText(element);
    return value ? CopyText(value.get(), mallocFn) : nullptr;
}
