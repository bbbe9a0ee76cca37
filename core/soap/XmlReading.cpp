#include "core/soap/XmlReading.h"

#include <libxml/dict.h>
#include <libxml/parser.h>

#include <climits>
#include <string_view>

namespace {

// The internal-subset event comes right after the DOCTYPE's name, before any of its
// declarations are read. Stopping there (and marking the document as not well-formed,
// which halting alone does not) means no entity of it is ever declared.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

// Where `token` next begins at or after `from`, or the end of the text.
size_t Find(std::string_view text, size_t from, std::string_view token) {
    const size_t at = text.find(token, from);
    return at == std::string_view::npos ? text.size() : at;
}

// The parser a thread keeps while an XmlParserReuse lives on it.
struct ThreadParser {
    int scopes = 0;
    xmlParserCtxtPtr parser = nullptr;
};
thread_local ThreadParser t_parser;

// Names a kept parser's dictionary may hold; a request of a few dozen elements needs far
// fewer.
constexpr int kMaxKeptNames = 4096;

}  // namespace

XmlParserReuse::XmlParserReuse() { ++t_parser.scopes; }

XmlParserReuse::~XmlParserReuse() {
    if (--t_parser.scopes > 0 || !t_parser.parser) return;
    xmlFreeParserCtxt(t_parser.parser);
    t_parser.parser = nullptr;
}

bool XmlMarkupWithin(const char* data, uint32_t length, const XmlLimits& limits) {
    if (!data) return true;
    const std::string_view text(data, length);
    uint64_t elements = 0;
    for (size_t at = Find(text, 0, "<"); at < text.size(); at = Find(text, at, "<")) {
        const std::string_view rest = text.substr(at);
        if (rest.compare(0, 4, "<!--") == 0) {
            at = Find(text, at + 4, "-->");
        } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
            at = Find(text, at + 9, "]]>");
        } else if (rest.compare(0, 2, "<?") == 0) {
            at = Find(text, at + 2, "?>");
        } else if (rest.compare(0, 2, "</") == 0 || rest.compare(0, 2, "<!") == 0) {
            at = Find(text, at + 2, ">");
        } else {
            if (limits.maxElements && ++elements > limits.maxElements) return false;
            // An attribute is a '=' outside a quoted value; a '>' inside one does not end the tag.
            uint32_t attributes = 0;
            char quote = 0;
            for (++at; at < text.size(); ++at) {
                const char c = text[at];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > limits.maxAttributes) return false;
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
        }
    }
    return true;
}

XmlDocument ReadUntrustedXml(const char* data, uint32_t length, const XmlLimits& limits) {
    if (!data || length == 0 || length > INT_MAX || !XmlMarkupWithin(data, length, limits)) return nullptr;
    ThreadParser& kept = t_parser;
    xmlParserCtxtPtr parser = kept.parser ? kept.parser : xmlNewParserCtxt();
    kept.parser = nullptr;
    if (!parser) return nullptr;
    parser->sax->internalSubset = &RefuseDoctype;
    // No dictionary shared with the tree: a document holding the parser's would take
    // and drop a reference under the library's lock, and outlive a parser reused.
    XmlDocument document(
        xmlCtxtReadMemory(parser, data, static_cast<int>(length), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT));
    if (kept.scopes > 0 && !kept.parser && xmlDictSize(parser->dict) <= kMaxKeptNames)
        kept.parser = parser;
    else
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
