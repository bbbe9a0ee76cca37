#include "services/cds/CSVParser.h"

#include <libxml/tree.h>

#include <cstdio>
#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/soap/XmlReading.h"
#include "library/CObjectRecords.h"

namespace helpers {

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

// The namespaces a fragment's prefixes may name without declaring them.
const char CSVParser::kOpening[] =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
const char CSVParser::kClosing[] = "</DIDL-Lite>";
// The whole document, with its terminator, stays within the limit.
const uint32_t CSVParser::kMaxFragmentLength = kDocumentLimit - (sizeof kOpening - 1) - (sizeof kClosing - 1) - 1;

namespace {

using Record = CSVParser::Record;

struct XmlTextFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlTextFree>;

const char* Chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// "first<separator>second" in a host block of its exact size; NULL when out of memory.
char* JoinNames(const HostMemory& memory, const char* first, char separator, const char* second) {
    const size_t a = std::strlen(first), b = std::strlen(second);
    HostBuffer<char> joined = MakeHostBuffer<char>(memory, a + b + 2);
    if (!joined) return nullptr;
    std::memcpy(joined.get(), first, a);
    joined.get()[a] = separator;
    std::memcpy(joined.get() + a + 1, second, b + 1);
    return joined.release();
}

// A copy of text, NULL staying NULL; false only when memory ran out.
bool CopyText(const HostMemory& memory, const char* text, char** out) {
    *out = text ? HostCopyText(memory, text) : nullptr;
    return !text || *out;
}

bool CopyRecord(const HostMemory& memory, const Record& from, Record* to) {
    *to = {};
    if (!CopyText(memory, from.name, &to->name) || !CopyText(memory, from.text, &to->text)) return false;
    if (!from.attributes || from.attributeCount == 0) return true;
    const size_t size = sizeof(UpnpNameValuePair) * from.attributeCount;
    to->attributes = static_cast<UpnpNameValuePair*>(memory.malloc(static_cast<uint32_t>(size)));
    if (!to->attributes) return false;
    std::memset(to->attributes, 0, size);
    to->attributeCount = from.attributeCount;
    for (uint32_t i = 0; i < from.attributeCount; ++i) {
        if (!CopyText(memory, from.attributes[i].name, &to->attributes[i].name) ||
            !CopyText(memory, from.attributes[i].value, &to->attributes[i].value))
            return false;
    }
    return true;
}

}  // namespace

CSVParser::CSVParser(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_current(CQVStdAllocator<Record*>(m_memory)),
      m_new(CQVStdAllocator<Record*>(m_memory)) {}

CSVParser::~CSVParser() {
    for (List* list : {&m_current, &m_new})
        for (Record* record : *list) CObjectRecords::Free(m_memory, record, 1);
}

void CSVParser::FreeArray(const HostMemory& memory, Record* records, uint32_t count) {
    CObjectRecords::Free(memory, records, count);
}

CSVParser::Record* CSVParser::NewRecord() {
    auto* record = static_cast<Record*>(m_memory.malloc(sizeof(Record)));
    if (record) *record = {};
    return record;
}

bool CSVParser::Append(List& list, Record* record) {
    if (!record) return false;
    if (TryAppend(list, record)) return true;
    FreeArray(m_memory, record, 1);
    return false;
}

int CSVParser::Parse(const char* text, uint32_t length, List& list) {
    if (!text || length == 0) return Append(list, NewRecord()) ? 1 : 0;
    return Split(text, length, list);
}

// Every ',' ends an entry. Walking byte by byte, the last '<' is remembered with whether
// it opens a closing tag; a '>' after it ends a closing tag once one has begun in the
// entry, else a start tag (a later start tag replaces an earlier one), and the '<' is
// forgotten. An entry holding a start tag and a closing tag is the fragment from the
// start tag's '<' to the last closing '>'; one without both is an empty entry. At the
// end of the text, a last entry with both is read the same way, one with only one of
// them gives nothing, and one with neither gives an empty entry only after a comma.
int CSVParser::Split(const char* text, uint32_t length, List& list) {
    int appended = 0;
    int64_t lastOpen = -1;     // the '<' waiting for its '>'
    int64_t startTag = -1;     // the '<' of the entry's start tag
    int64_t closingEnd = -1;   // the '>' of the entry's last closing tag
    bool closingBegun = false;
    bool sawComma = false;
    auto endEntry = [&](bool atComma) {
        const bool both = startTag >= 0 && closingEnd > startTag;
        if (both) {
            if (Append(list, ParseFragment(text + startTag, static_cast<uint32_t>(closingEnd - startTag + 1))))
                ++appended;
        } else if (atComma || (startTag < 0 && closingEnd < 0 && sawComma)) {
            if (Append(list, NewRecord())) ++appended;
        }
        startTag = closingEnd = -1;
        closingBegun = false;
    };
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ',') {
            // Only the entry with neither tag gives an empty record at the text's end.
            endEntry(true);
            sawComma = true;
        } else if (c == '<') {
            lastOpen = i;
            if (i + 1 < length && text[i + 1] == '/') closingBegun = true;
        } else if (c == '>' && lastOpen >= 0) {
            if (closingBegun)
                closingEnd = i;
            else
                startTag = lastOpen;
            lastOpen = -1;
        }
    }
    endEntry(false);
    return appended;
}

CSVParser::Record* CSVParser::ParseFragment(const char* fragment, uint32_t length) {
    if (!fragment || length == 0 || length > kMaxFragmentLength) return nullptr;
    const size_t opening = sizeof kOpening - 1, closing = sizeof kClosing - 1;
    const size_t total = opening + length + closing;
    HostBuffer<char> document = MakeHostBuffer<char>(m_memory, total);
    if (!document) return nullptr;
    std::memcpy(document.get(), kOpening, opening);
    std::memcpy(document.get() + opening, fragment, length);
    std::memcpy(document.get() + opening + length, kClosing, closing);
    XmlDocument tree = ReadUntrustedXml(document.get(), static_cast<uint32_t>(total));
    document.reset();
    const xmlNode* root = tree ? xmlDocGetRootElement(tree.get()) : nullptr;
    const xmlNode* element = root ? root->children : nullptr;
    if (!IsElement(element)) return nullptr;

    Record* record = NewRecord();
    if (!record) return nullptr;
    auto fail = [&]() -> Record* {
        FreeArray(m_memory, record, 1);
        return nullptr;
    };
    const char* local = Chars(element->name);
    record->name = element->ns && element->ns->prefix ? JoinNames(m_memory, Chars(element->ns->prefix), ':', local)
                                                      : HostCopyText(m_memory, local);
    if (!record->name) return fail();
    XmlText text(xmlNodeListGetString(tree.get(), element->children, 1));
    record->text = HostCopyText(m_memory, text ? Chars(text.get()) : "");
    if (!record->text) return fail();

    uint32_t count = 0;
    for (const xmlAttr* a = element->properties; a; a = a->next) ++count;
    if (count == 0) return record;
    const size_t size = sizeof(UpnpNameValuePair) * count;
    record->attributes = static_cast<UpnpNameValuePair*>(m_memory.malloc(static_cast<uint32_t>(size)));
    if (!record->attributes) return fail();
    std::memset(record->attributes, 0, size);
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        XmlText value(xmlNodeListGetString(tree.get(), a->children, 1));
        // An attribute without text is no property.
        if (!value) continue;
        UpnpNameValuePair& pair = record->attributes[record->attributeCount++];
        pair.name = JoinNames(m_memory, record->name, '@', Chars(a->name));
        pair.value = HostCopyText(m_memory, Chars(value.get()));
        if (!pair.name || !pair.value) return fail();
    }
    if (record->attributeCount == 0) {
        m_memory.free(record->attributes);
        record->attributes = nullptr;
    }
    return record;
}

bool CSVParser::SameTags() const {
    if (m_current.empty() || m_new.empty() || m_current.size() != m_new.size()) return false;
    for (size_t i = 0; i < m_current.size(); ++i) {
        const char* a = m_current[i]->name;
        const char* b = m_new[i]->name;
        if (!a && !b) return false;
        if (a && b && std::strcmp(a, b) != 0) return false;
    }
    return true;
}

Record* CSVParser::ToArray(const List& list) const {
    if (list.empty() || list.size() > UINT32_MAX / sizeof(Record)) return nullptr;
    const size_t size = sizeof(Record) * list.size();
    auto* array = static_cast<Record*>(m_memory.malloc(static_cast<uint32_t>(size)));
    if (!array) return nullptr;
    std::memset(array, 0, size);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!CopyRecord(m_memory, *list[i], &array[i])) {
            FreeArray(m_memory, array, static_cast<uint32_t>(list.size()));
            return nullptr;
        }
    }
    return array;
}

}  // namespace helpers
