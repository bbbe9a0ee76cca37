/*
 * Writes the answers to SOAP control requests with libxml2's text writer. Each builder checks its
 * texts, then gives WriteEnvelope a lambda that writes only the content of the Body; WriteEnvelope
 * puts the envelope around it and has WriteXmlDocument run the whole. A negative writer result at
 * any step ends the chain and turns into NULL, so a partial document is never returned.
 */
#include "core/soap/SoapDocuments.h"

#include "core/soap/XmlWriting.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

const char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char kControlNamespace[] = "urn:schemas-upnp-org:control-1-0";

const xmlChar* X(const char* text) { return XmlChars(text); }

// The declaration, the envelope and its body around what `writeBody` writes; every
// element still open is closed at the end. NULL when any step fails.
template <typename WriteBody>
SoapDocument WriteEnvelope(WriteBody writeBody) {
    auto write = [&](xmlTextWriterPtr writer) {
        return xmlTextWriterStartElementNS(writer, X("s"), X("Envelope"), X(kEnvelopeNamespace)) >= 0 &&
               xmlTextWriterWriteAttributeNS(writer, X("s"), X("encodingStyle"), nullptr,
                                             X(kEncodingNamespace)) >= 0 &&
               xmlTextWriterStartElementNS(writer, X("s"), X("Body"), nullptr) >= 0 && writeBody(writer);
    };
    return WriteXmlDocument(true, write);
}

}  // namespace

SoapDocument BuildSoapResponse(const char* serviceType, const char* responseName,
                               const UpnpNameValuePair* arguments, int32_t count) {
    if (!serviceType || !IsXmlText(serviceType) || !IsXmlName(responseName)) return nullptr;
    if (count < 0 || (count > 0 && !arguments)) return nullptr;
    // All names and values are checked before the first write, since the writer puts element names
    // out as given.
    for (int32_t i = 0; i < count; ++i) {
        const UpnpNameValuePair& argument = arguments[i];
        // Skipped here and again when writing, so the two loops must agree: three pairs with the
        // second unnamed give two elements.
        if (!argument.name) continue;
        if (!IsXmlName(argument.name) || (argument.value && !IsXmlText(argument.value)))
            return nullptr;
    }
    return WriteEnvelope([&](xmlTextWriterPtr writer) {
        // Only this element gets the "u" prefix; the arguments inside are written without prefix
        // or namespace.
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
        // The response element is left open here; ending the document closes it.
        return true;
    });
}

SoapDocument BuildSoapFault(int32_t errorCode, const char* description) {
    if (!description) description = "";
    if (!IsXmlText(description)) return nullptr;
    const xmlChar* controlNamespace = X(kControlNamespace);
    return WriteEnvelope([&](xmlTextWriterPtr writer) {
        // Fault reuses the "s" prefix declared on the Envelope, so no URI is given. UPnPError
        // declares its namespace without a prefix, and errorCode and errorDescription inherit it.
        return xmlTextWriterStartElementNS(writer, X("s"), X("Fault"), nullptr) >= 0 &&
               xmlTextWriterWriteElement(writer, X("faultcode"), X("s:Client")) >= 0 &&
               xmlTextWriterWriteElement(writer, X("faultstring"), X("UPnPError")) >= 0 &&
               xmlTextWriterStartElement(writer, X("detail")) >= 0 &&
               xmlTextWriterStartElementNS(writer, nullptr, X("UPnPError"), controlNamespace) >= 0 &&
               xmlTextWriterWriteFormatElement(writer, X("errorCode"), "%d", errorCode) >= 0 &&
               xmlTextWriterWriteElement(writer, X("errorDescription"), X(description)) >= 0;
    });
}
