#pragma once
// Writing the documents the stack sends (SOAP answers, event bodies) with libxml2's text
// writer into a memory buffer, and the checks that keep them readable by any peer.
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <memory>

struct XmlBufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using XmlOutput = std::unique_ptr<xmlBuffer, XmlBufferFree>;

inline const xmlChar* XmlChars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Every character is well-formed, shortest-form UTF-8 of a character XML 1.0 allows.
bool IsXmlText(const char* text);
// An XML name without a colon; false for NULL.
bool IsXmlName(const char* name);

// A document: the declaration <?xml version="1.0" encoding="utf-8"?> and a newline when
// asked for, what `write` writes (true when it all went in), every element still open
// closed, and a final newline. No indentation. NULL when any step fails.
XmlOutput WriteXmlDocument(bool declaration, bool (*write)(xmlTextWriterPtr writer, void* context),
                           void* context);

template <typename Write>
XmlOutput WriteXmlDocument(bool declaration, Write& write) {
    return WriteXmlDocument(
        declaration,
        [](xmlTextWriterPtr writer, void* context) { return (*static_cast<Write*>(context))(writer); },
        &write);
}

// The bytes of a written document.
inline const char* XmlOutputText(const XmlOutput& output) {
    return reinterpret_cast<const char*>(xmlBufferContent(output.get()));
}
inline int XmlOutputLength(const XmlOutput& output) { return xmlBufferLength(output.get()); }
