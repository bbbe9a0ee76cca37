#include "core/soap/XmlWriting.h"

#include <libxml/chvalid.h>

#include <cstring>

namespace {
// Written by hand: the writer would print its encoder's name, "UTF-8".
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
}  // namespace

bool IsXmlText(const char* text) {
    const xmlChar* p = XmlChars(text);
    // Answers are mostly ASCII: those bytes are checked here, the decoder sees the rest.
    while (*p >= 0x20 && *p < 0x80) ++p;
    int left = static_cast<int>(std::strlen(reinterpret_cast<const char*>(p)));
    while (left > 0) {
        if (*p >= 0x20 && *p < 0x80) {
            ++p;
            --left;
            continue;
        }
        int used = left;
        const int c = xmlGetUTF8Char(p, &used);
        if (c < 0 || !xmlIsCharQ(c)) return false;
        const int shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used != shortest) return false;
        p += used;
        left -= used;
    }
    return true;
}

bool IsXmlName(const char* name) { return name && xmlValidateNCName(XmlChars(name), 0) == 0; }

XmlOutput WriteXmlDocument(bool declaration, bool (*write)(xmlTextWriterPtr, void*), void* context) {
    XmlOutput document(xmlBufferCreate());
    if (!document) return nullptr;
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(document.get(), 0);
    if (!writer) return nullptr;
    const bool written = (!declaration || xmlTextWriterWriteRaw(writer, XmlChars(kDeclaration)) >= 0) &&
                         write(writer, context) && xmlTextWriterEndDocument(writer) >= 0;
    xmlFreeTextWriter(writer);  // flushes what is left into the buffer
    if (!written) return nullptr;
    return document;
}
