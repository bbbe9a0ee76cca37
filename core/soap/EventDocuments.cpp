/*
 * Builds two kinds of UPnP event document with libxml2's text writer: a property set, and a list
 * of changed variables under one instance. Each builder first checks the names and texts it is
 * going to write and returns null at the first unfit one, so no output is begun for input that
 * fails. It then passes WriteXmlDocument a lambda that emits the elements. An entry with a null
 * name is skipped by both the check and the writing.
 */
#include "core/soap/EventDocuments.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

namespace {

const char kEventNamespace[] = "urn:schemas-upnp-org:event-1-0";

bool IsOptionalXmlText(const char* text) { return !text || IsXmlText(text); }

// Must accept whatever WriteVariable is later given. A variable without a name passes unchecked,
// attributes included, because BuildLastChange leaves it out entirely.
bool IsWritableVariable(const UpnpXmlElement& variable) {
    if (!variable.name) return true;
    if (!IsXmlName(variable.name) || !IsOptionalXmlText(variable.text)) return false;
    if (variable.attributeCount > 0 && !variable.attributes) return false;
    for (uint32_t i = 0; i < variable.attributeCount; ++i) {
        const UpnpNameValuePair& attribute = variable.attributes[i];
        if (attribute.name && (!IsXmlName(attribute.name) || !IsOptionalXmlText(attribute.value)))
            return false;
    }
    return true;
}

// Expects a named variable that IsWritableVariable accepted. Attributes go before the text because
// the writer closes the start tag at the first content.
bool WriteVariable(xmlTextWriterPtr writer, const UpnpXmlElement& variable) {
    if (xmlTextWriterStartElement(writer, XmlChars(variable.name)) < 0) return false;
    for (uint32_t i = 0; i < variable.attributeCount; ++i) {
        const UpnpNameValuePair& attribute = variable.attributes[i];
        if (!attribute.name) continue;
        if (xmlTextWriterWriteAttribute(writer, XmlChars(attribute.name),
                                        XmlChars(attribute.value ? attribute.value : "")) < 0)
            return false;
    }
    if (variable.text && xmlTextWriterWriteString(writer, XmlChars(variable.text)) < 0) return false;
    return xmlTextWriterEndElement(writer) >= 0;
}

}  // namespace

// A count of 0 is valid even with a null array and gives a property set without properties.
XmlOutput BuildPropertySet(const UpnpNameValuePair* properties, int32_t count) {
    if (count < 0 || (count > 0 && !properties)) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const UpnpNameValuePair& property = properties[i];
        if (property.name && (!IsXmlName(property.name) || !IsOptionalXmlText(property.value)))
            return nullptr;
    }
    auto write = [&](xmlTextWriterPtr writer) {
        if (xmlTextWriterStartElementNS(writer, XmlChars("e"), XmlChars("propertyset"),
                                        XmlChars(kEventNamespace)) < 0)
            return false;
        for (int32_t i = 0; i < count; ++i) {
            const UpnpNameValuePair& property = properties[i];
            if (!property.name) continue;
            // The prefix was bound to its namespace on the root, so a null URI here avoids
            // declaring it again. The variable inside is written without a prefix.
            if (xmlTextWriterStartElementNS(writer, XmlChars("e"), XmlChars("property"), nullptr) < 0 ||
                xmlTextWriterWriteElement(writer, XmlChars(property.name),
                                          XmlChars(property.value ? property.value : "")) < 0 ||
                xmlTextWriterEndElement(writer) < 0)
                return false;
        }
        return true;
    };
    return WriteXmlDocument(true, write);
}

XmlOutput BuildLastChange(const char* namespaceUri, const char* instanceId,
                          const UpnpXmlElement* variables, int32_t count) {
    // The namespace is required, while a null instanceId only leaves out the val attribute.
    if (!namespaceUri || !IsXmlText(namespaceUri) || !IsOptionalXmlText(instanceId)) return nullptr;
    if (count < 0 || (count > 0 && !variables)) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (!IsWritableVariable(variables[i])) return nullptr;
    auto write = [&](xmlTextWriterPtr writer) {
        if (xmlTextWriterStartElementNS(writer, nullptr, XmlChars("Event"), XmlChars(namespaceUri)) < 0 ||
            xmlTextWriterStartElement(writer, XmlChars("InstanceID")) < 0)
            return false;
        if (instanceId && xmlTextWriterWriteAttribute(writer, XmlChars("val"), XmlChars(instanceId)) < 0)
            return false;
        for (int32_t i = 0; i < count; ++i)
            if (variables[i].name && !WriteVariable(writer, variables[i])) return false;
        // Event and InstanceID are still open here, so the variables become children of InstanceID
        // and both elements are left for the end of the document to close.
        return true;
    };
    return WriteXmlDocument(false, write);
}
