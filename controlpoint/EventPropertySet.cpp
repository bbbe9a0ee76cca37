/*
 * Flattens a property set into a list of variables and hands the list over as one array.
 * ReadPropertySet walks the properties; ordinary variables go straight into VariableList, while a
 * LastChange takes a detour through AddLastChange, which may parse its text as a second document.
 * Both XML documents are gone when the reading ends, so MakeEventVariable copies each name, text
 * and attribute into host memory. FreeEventVariable undoes such a copy, for the list's leftovers
 * as well as for the host's array. A variable that finds no memory is left out and the others
 * still arrive.
 */
#include "controlpoint/EventPropertySet.h"

#include <cstring>
#include <vector>

#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/soap/XmlReading.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

namespace {

const char* NameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Owns the copies inside its items until Hand passes them on; the destructor frees whatever is
// still listed.
class VariableList {
public:
    explicit VariableList(const HostMemory& memory) : m_memory(memory), m_items(CQVStdAllocator<UpnpXmlElement>(memory)) {}
    ~VariableList() {
        for (UpnpXmlElement& item : m_items) FreeEventVariable(m_memory, &item);
    }
    // A copied list would free the same texts twice.
    VariableList(const VariableList&) = delete;
    VariableList& operator=(const VariableList&) = delete;

    // A variable of node's name, attributes and the given text (NULL: none).
    void Add(const xmlNode* node, const char* text) {
        UpnpXmlElement item{};
        // On failure the item holds nothing, so there is nothing to free here.
        if (!MakeEventVariable(m_memory, &item, NameOf(node), text, node->properties)) return;
        // The list did not take the item, so its copies have no other owner.
        if (!TryAppend(m_items, item)) FreeEventVariable(m_memory, &item);
    }
    void AddWithText(const xmlNode* node) {
        // Has to live until Add returns, since TextOf only points into it.
        const OwnedXmlText text = OwnedElementText(node);
        Add(node, TextOf(text));
    }
    // The variables in one array from the host's memory; the list is empty afterwards.
    void Hand(UpnpXmlElement** elements, uint32_t* count) {
        // The byte size has to fit the 32 bits it is stored in below. Returning here leaves the
        // outputs at the NULL and 0 that ReadPropertySet put there.
        if (m_items.empty() || m_items.size() > UINT32_MAX / sizeof(UpnpXmlElement)) return;
        const uint32_t size = static_cast<uint32_t>(m_items.size() * sizeof(UpnpXmlElement));
        auto* array = static_cast<UpnpXmlElement*>(m_memory.malloc(size));
        // The items stay listed, so the destructor frees their texts.
        if (!array) return;
        // Copies the pointers, not the texts: from here on the array owns them.
        std::memcpy(array, m_items.data(), size);
        *elements = array;
        *count = static_cast<uint32_t>(m_items.size());
        // Without this the destructor would free texts that now belong to the array. Clearing the
        // vector frees none of them.
        m_items.clear();
    }

private:
    HostMemory m_memory;
    std::vector<UpnpXmlElement, CQVStdAllocator<UpnpXmlElement>> m_items;
};

// <Event><InstanceID val="0"><TransportState val="PLAYING"/>...</InstanceID></Event>:
// each InstanceID, then each variable inside it.
void AddLastChangeEvent(const xmlNode* event, VariableList& variables) {
    if (!IsElementNamedNoCase(event, "Event")) return;
    for (const xmlNode* instance = event->children; instance; instance = instance->next) {
        if (!IsElementNamedNoCase(instance, "InstanceID")) continue;
        // An InstanceID has no text of its own; its val travels as an attribute. The sample above
        // gives two entries: InstanceID with val "0", then TransportState with val "PLAYING".
        variables.Add(instance, nullptr);
        for (const xmlNode* v = instance->children; v; v = v->next)
            if (IsElement(v)) variables.AddWithText(v);
    }
}

// A LastChange value is an escaped document of its own; some publishers put the Event
// element in unescaped, as a child.
void AddLastChange(const xmlNode* property, VariableList& variables) {
    // The first child element decides. If it is not an Event, nothing is added and the text is not
    // tried.
    for (const xmlNode* child = property->children; child; child = child->next)
        if (IsElement(child)) return AddLastChangeEvent(child, variables);
    const OwnedXmlText text = OwnedElementText(property);
    if (!text) return;
    const char* value = TextOf(text);
    const XmlDocument inner = ReadUntrustedXml(value, static_cast<uint32_t>(std::strlen(value)));
    // The inner document ends with this function, which is fine because the list keeps copies
    // only.
    if (inner) AddLastChangeEvent(xmlDocGetRootElement(inner.get()), variables);
}

}  // namespace

bool MakeEventVariable(const HostMemory& memory, UpnpXmlElement* element, const char* name, const char* text,
                       const xmlAttr* attributes) {
    if (!element || !name) return false;
    // Everything is built here and assigned at the end, so a failure leaves *element untouched.
    UpnpXmlElement made{};
    made.name = HostCopyText(memory, name);
    // A NULL text counts as success and leaves made.text NULL; a text that cannot be copied is a
    // failure.
    bool ok = made.name && (!text || (made.text = HostCopyText(memory, text)));
    uint32_t count = 0;
    for (const xmlAttr* a = attributes; a; a = a->next) ++count;
    if (ok && count > 0) {
        made.attributes = static_cast<UpnpNameValuePair*>(memory.malloc(count * sizeof(UpnpNameValuePair)));
        ok = made.attributes != nullptr;
        // Zeroed so that a pair whose copies failed halfway holds NULL instead of stray pointers
        // when it is freed.
        if (ok) std::memset(made.attributes, 0, count * sizeof(UpnpNameValuePair));
    }
    for (const xmlAttr* a = attributes; ok && a; a = a->next) {
        // The count goes up before the copies are made. If the second pair gets its name but no
        // value, attributeCount is already 2 and FreeEventVariable reaches that name.
        UpnpNameValuePair& pair = made.attributes[made.attributeCount++];
        // Joins the value's text and entity nodes into a new string that xmlFree has to release.
        // NULL can simply mean an empty value, so it becomes "" below and is not taken for a
        // failure.
        xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
        pair.name = HostCopyText(memory, reinterpret_cast<const char*>(a->name));
        pair.value = HostCopyText(memory, value ? reinterpret_cast<const char*>(value) : "");
        if (value) xmlFree(value);
        ok = pair.name && pair.value;
    }
    if (!ok) {
        FreeEventVariable(memory, &made);
        return false;
    }
    *element = made;
    return true;
}

void FreeEventVariable(const HostMemory& memory, UpnpXmlElement* element) {
    HostFreeText(memory, &element->name);
    HostFreeText(memory, &element->text);
    // Testing the array as well lets a variable without attributes, or one whose array was not
    // allocated, pass through.
    for (uint32_t a = 0; element->attributes && a < element->attributeCount; ++a) {
        HostFreeText(memory, &element->attributes[a].name);
        HostFreeText(memory, &element->attributes[a].value);
    }
    if (element->attributes) memory.free(element->attributes);
    element->attributes = nullptr;
    element->attributeCount = 0;
}

// Accepts the NULL and 0 of an empty result, so a caller need not check before freeing.
void FreeEventVariables(const HostMemory& memory, UpnpXmlElement* elements, uint32_t count) {
    if (!elements) return;
    for (uint32_t i = 0; i < count; ++i) FreeEventVariable(memory, &elements[i]);
    memory.free(elements);
}

void ReadPropertySet(const HostMemory& memory, const char* body, uint32_t length, UpnpXmlElement** elements,
                     uint32_t* count) {
    if (!elements || !count) return;
    *elements = nullptr;
    *count = 0;
    const XmlDocument document = ReadUntrustedXml(body, length);
    if (!document) return;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!IsElementNamedNoCase(root, "propertyset")) return;
    VariableList variables(memory);
    for (const xmlNode* property = root->children; property; property = property->next) {
        if (!IsElementNamedNoCase(property, "property")) continue;
        for (const xmlNode* c = property->children; c; c = c->next) {
            if (!IsElement(c)) continue;
            // Matches the name anywhere and in any case, so "lastchange" and "LastChangeEvent" are
            // opened up too.
            if (xmlStrcasestr(c->name, reinterpret_cast<const xmlChar*>("LastChange")))
                AddLastChange(c, variables);
            else
                variables.AddWithText(c);
        }
    }
    variables.Hand(elements, count);
}
