#pragma once
// Reading XML that comes from peers (SOAP bodies, descriptions, DIDL-Lite) into a tree.
#include <libxml/tree.h>

#include <cstdint>
#include <memory>

struct XmlDocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

// How much markup a document may hold before it is read into a tree: a tree costs many
// times the bytes of tiny elements, and the XML library checks each attribute against
// every other of its element, so both are bounded before the library sees them.
struct XmlLimits {
    uint32_t maxElements;    // in the whole document; 0: any number
    uint32_t maxAttributes;  // on one element, namespace declarations included
};
// Any peer's document: descriptions and DIDL-Lite have many elements, none more than a
// few dozen attributes.
constexpr XmlLimits kUntrustedXmlLimits = {0, 64};
// A SOAP control message: its arguments are few (DIDL-Lite inside is escaped text).
constexpr XmlLimits kSoapXmlLimits = {4096, 64};

// True when bytes[0..length) hold no more start tags, and no start tag more attributes,
// than the limits allow. One pass, never past length; comments, CDATA sections,
// processing instructions and quoted values are passed over. Markup that is not
// well-formed is counted as best it can be and left for the parser to refuse.
bool XmlMarkupWithin(const char* data, uint32_t length, const XmlLimits& limits);

// The tree of `length` bytes at `data` (no terminator needed, none read past), or NULL
// when they are not well-formed XML or pass the limits. Nothing is fetched from the
// network and no entity is substituted; a document with a DOCTYPE is refused as soon as
// its name is read, so no external entity is opened and no entity expansion can grow
// without bound. Parse errors are not printed.
XmlDocument ReadUntrustedXml(const char* data, uint32_t length, const XmlLimits& limits = kUntrustedXmlLimits);
// While one lives on a thread, ReadUntrustedXml on that thread keeps its parser for the
// next document instead of making a new one: the XML library takes one process-wide lock
// several times to make and free a parser, and connection threads that read a request
// each would queue on it. A parser whose name dictionary has grown past a bound (a peer
// sending ever new names) is dropped. Scopes nest; the last one frees the parser.
class XmlParserReuse {
public:
    XmlParserReuse();
    ~XmlParserReuse();
    XmlParserReuse(const XmlParserReuse&) = delete;
    XmlParserReuse& operator=(const XmlParserReuse&) = delete;
};
// A SOAP control message: ReadUntrustedXml within kSoapXmlLimits.
inline XmlDocument ReadSoapXml(const char* data, uint32_t length) {
    return ReadUntrustedXml(data, length, kSoapXmlLimits);
}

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
