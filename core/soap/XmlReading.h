#pragma once
// Reading XML that comes from peers (SOAP bodies, descriptions, DIDL-Lite) into a tree.
#include <libxml/tree.h>

#include <cstdint>
#include <memory>

struct XmlDocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

// The tree of `length` bytes at `data` (no terminator needed, none read past), or NULL
// when they are not well-formed XML. Nothing is fetched from the network and no entity
// is substituted; a document with a DOCTYPE is refused as soon as its name is read, so
// no external entity is opened and no entity expansion can grow without bound. Parse
// errors are not printed.
XmlDocument ReadUntrustedXml(const char* data, uint32_t length);

// Comparisons on element nodes by local name (the namespace prefix is never looked at).
// Text nodes, comments and the like are not elements and never match.
bool IsElement(const xmlNode* node);
bool IsElementNamed(const xmlNode* node, const char* name);        // exact
bool IsElementNamedNoCase(const xmlNode* node, const char* name);  // ASCII case ignored

// The text of the text, CDATA and character-reference children of `node`, or NULL when
// it has none or they are empty. Free the result with xmlFree.
xmlChar* ElementText(const xmlNode* node);

// ElementText owned: freed with xmlFree when it goes.
struct OwnedXmlTextFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using OwnedXmlText = std::unique_ptr<xmlChar, OwnedXmlTextFree>;
inline OwnedXmlText OwnedElementText(const xmlNode* node) { return OwnedXmlText(ElementText(node)); }
inline const char* TextOf(const OwnedXmlText& text) { return reinterpret_cast<const char*>(text.get()); }
