/*
 * Builds the XML of a SOAP control answer, either an action's response or a UPnP error fault, in a
 * libxml2 buffer that the returned SoapDocument owns. Both builders check their texts before
 * anything is written, then hand WriteEnvelope a callback that adds the one child of the Body. A
 * refused argument or a failed write gives NULL, never a partial document.
 */
#include "core/SoapDocuments.h"

#include <libxml/chvalid.h>
#include <libxml/xmlwriter.h>

#include <cstring>

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

// Written by hand: the writer would print its encoder's name, "UTF-8".
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char kControlNamespace[] = "urn:schemas-upnp-org:control-1-0";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Every character is well-formed, shortest-form UTF-8 of a character XML 1.0 allows.
bool IsXmlText(const char* text) {
    const xmlChar* p = X(text);
    int left = static_cast<int>(std::strlen(text));
    while (left > 0) {
        // In: the bytes left to read. Out: the bytes this character took.
        int used = left;
        const int c = xmlGetUTF8Char(p, &used);
        if (c < 0 || !xmlIsCharQ(c)) return false;
        // An overlong form is caught by its length: C1 81 would decode to 0x41 with two bytes
        // used, where one is the shortest.
        const int shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used != shortest) return false;
        p += used;
        left -= used;
    }
    return true;
}

// An NCName has no colon, so a caller cannot bring a prefix of its own; NULL and the empty name
// fail too.
bool IsXmlName(const char* name) { return name && xmlValidateNCName(X(name), 0) == 0; }

// The declaration, the envelope and its body around what `writeBody` writes; every
// element still open is closed at the end. NULL when any step fails.
template <typename WriteBody>
SoapDocument WriteEnvelope(WriteBody writeBody) {
    SoapDocument document(xmlBufferCreate());
    if (!document) return nullptr;
    // The writer only appends to the buffer; document keeps owning it and frees it on every
    // failing return.
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(document.get(), 0);
    if (!writer) return nullptr;
    // The chain stops at the first failing step, and the writer is still freed below.
    const bool written =
        xmlTextWriterWriteRaw(writer, X(kDeclaration)) >= 0 &&
        xmlTextWriterStartElementNS(writer, X("s"), X("Envelope"), X(kEnvelopeNamespace)) >= 0 &&
        xmlTextWriterWriteAttributeNS(writer, X("s"), X("encodingStyle"), nullptr,
                                      X(kEncodingNamespace)) >= 0 &&
        xmlTextWriterStartElementNS(writer, X("s"), X("Body"), nullptr) >= 0 && writeBody(writer) &&
        xmlTextWriterEndDocument(writer) >= 0;
    xmlFreeTextWriter(writer);  // flushes what is left into the buffer
    if (!written) return nullptr;
    return document;
}

}  // namespace

SoapDocument BuildSoapResponse(const char* serviceType, const char* responseName,
                               const UpnpNameValuePair* arguments, int32_t count) {
    // The service type becomes a namespace URI, so it is checked as text; the response name
    // becomes an element name.
    if (!serviceType || !IsXmlText(serviceType) || !IsXmlName(responseName)) return nullptr;
    if (count < 0 || (count > 0 && !arguments)) return nullptr;
    // Entries without a name are skipped here and again when writing, so their values are not
    // checked.
    for (int32_t i = 0; i < count; ++i) {
        const UpnpNameValuePair& argument = arguments[i];
        if (!argument.name) continue;
        if (!IsXmlName(argument.name) || (argument.value && !IsXmlText(argument.value)))
            return nullptr;
    }
    return WriteEnvelope([&](xmlTextWriterPtr writer) {
        // Binds the prefix u to the service type on this element. It is left open, as are Body and
        // Envelope, for xmlTextWriterEndDocument to close.
        if (xmlTextWriterStartElementNS(writer, X("u"), X(responseName), X(serviceType)) < 0)
            return false;
        for (int32_t i = 0; i < count; ++i) {
            const UpnpNameValuePair& argument = arguments[i];
            if (!argument.name) continue;
            // A NULL content gives <name/>.
            if (xmlTextWriterWriteElement(writer, X(argument.name),
                                          argument.value ? X(argument.value) : nullptr) < 0)
                return false;
        }
        return true;
    });
}

SoapDocument BuildSoapFault(int32_t errorCode, const char* description) {
    if (!description) description = "";
    if (!IsXmlText(description)) return nullptr;
    const xmlChar* controlNamespace = X(kControlNamespace);
    return WriteEnvelope([&](xmlTextWriterPtr writer) {
        // The NULL namespace declares nothing new: s is already bound on the Envelope. The fault
        // code and string are the same for every error; only the detail tells them apart, where
        // 401 becomes <errorCode>401</errorCode>.
        return xmlTextWriterStartElementNS(writer, X("s"), X("Fault"), nullptr) >= 0 &&
               xmlTextWriterWriteElement(writer, X("faultcode"), X("s:Client")) >= 0 &&
               xmlTextWriterWriteElement(writer, X("faultstring"), X("UPnPError")) >= 0 &&
               xmlTextWriterStartElement(writer, X("detail")) >= 0 &&
               xmlTextWriterStartElementNS(writer, nullptr, X("UPnPError"), controlNamespace) >= 0 &&
               xmlTextWriterWriteFormatElement(writer, X("errorCode"), "%d", errorCode) >= 0 &&
               xmlTextWriterWriteElement(writer, X("errorDescription"), X(description)) >= 0;
    });
}
