#include "core/soap/XmlReading.h"

#include <libxml/parser.h>

#include <climits>

namespace {

// The internal-subset event comes right after the DOCTYPE's name, before any of its
// declarations are read. Stopping there (and marking the document as not well-formed,
// which halting alone does not) means no entity of it is ever declared.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

}  // namespace

XmlDocument ReadUntrustedXml(const char* data, uint32_t length) {
    if (!data || length == 0 || length > INT_MAX) return nullptr;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return nullptr;
    parser->sax->internalSubset = &RefuseDoctype;
    XmlDocument document(
        xmlCtxtReadMemory(parser, data, static_cast<int>(length), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlFreeParserCtxt(parser);
    if (document && (document->intSubset || document->extSubset)) document.reset();
    return document;
}

bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

bool IsElementNamed(const xmlNode* node, const char* name) {
    return IsElement(node) && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

bool IsElementNamedNoCase(const xmlNode* node, const char* name) {
    return IsElement(node) &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

xmlChar* ElementText(const xmlNode* node) {
    xmlChar* text = xmlNodeListGetString(node->doc, node->children, 1);
    if (text && !*text) {
        xmlFree(text);
        return nullptr;
    }
    return text;
}
