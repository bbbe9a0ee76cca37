/*
 * Walks a parsed DIDL-Lite tree and reports it to a sink as a run of calls, and turns durations
 * and whole numbers in text into integers. ReadDidlLite parses the text, checks the root and
 * passes its item and container children to ReadObject, which drives the sink: BeginObject first,
 * then the attributes, then the child elements in document order, then EndObject. The strings
 * handed over belong to the tree or to short-lived holders, so a sink has to copy what it keeps.
 * The two parsers at the end keep no state and do not touch the tree.
 */
#include "didl/DidlLiteReader.h"

#include <libxml/tree.h>

#include <cstring>
#include <limits>
#include <vector>

#include "core/base/TryAppend.h"
#include "core/soap/XmlReading.h"
#include "core/soap/XmlWriting.h"

namespace {

const char* AsText(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to maxDigits digits at *cursor into *value, stopping before value would pass
// limit. False when there is no digit or the value passes the limit.
bool ReadDigits(const char** cursor, int maxDigits, int64_t limit, int64_t* value) {
    // Works on copies, so *cursor and *value stay as they were on either failure.
    const char* p = *cursor;
    int64_t v = 0;
    int digits = 0;
    for (; IsDigit(*p) && digits < maxDigits; ++p, ++digits) {
        const int d = *p - '0';
        // Tested before multiplying, so v cannot overflow: with limit 99 and v at 9, a digit 9
        // still passes because (99 - 9) / 10 is 9.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    if (digits == 0) return false;
    *cursor = p;
    *value = v;
    return true;
}

// The attributes of element that have a value; their texts are owned. When memory
// runs out the list stops short: the attributes taken so far are handed on.
class AttributeList {
public:
    // The values are fresh allocations from xmlNodeListGetString that the destructor frees; the
    // names point into the tree, so the list must not outlive the document.
    explicit AttributeList(const xmlNode* element) {
        for (const xmlAttr* a = element->properties; a; a = a->next) {
            xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
            if (!value) continue;
            if (!TryAppend(m_pairs, DidlAttribute{AsText(a->name), AsText(value)})) {
                // This value did not get into the list, so the destructor will not free it.
                xmlFree(value);
                break;
            }
        }
    }
    ~AttributeList() {
        for (const DidlAttribute& pair : m_pairs) xmlFree(const_cast<char*>(pair.value));
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    const DidlAttribute* data() const { return m_pairs.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_pairs.size()); }

private:
    std::vector<DidlAttribute> m_pairs;
};

bool ReadObject(const xmlNode* element, IDidlLiteSink* sink) {
    const bool container = IsElementNamed(element, "container");
    XmlOutput dump(xmlBufferCreate());
    if (!dump) return false;
    if (xmlNodeDump(dump.get(), element->doc, const_cast<xmlNode*>(element), 0, 0) < 0) return false;
    if (!sink->BeginObject(container, AsText(xmlBufferContent(dump.get())),
                           static_cast<uint32_t>(xmlBufferLength(dump.get()))))
        return false;
    // The fragment is valid only inside BeginObject; dropping it here keeps the copy from taking
    // up memory while the children are read.
    dump.reset();
    const AttributeList attributes(element);
    for (uint32_t i = 0; i < attributes.size(); ++i)
        sink->ObjectAttribute(attributes.data()[i].name, attributes.data()[i].value);
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (!IsElement(child)) continue;
        const OwnedXmlText text = OwnedElementText(child);
        if (!text) continue;
        if (IsElementNamed(child, "res")) {
            const AttributeList resAttributes(child);
            sink->ObjectResource(TextOf(text), resAttributes.data(), resAttributes.size());
        } else {
            const char* prefix = child->ns && child->ns->prefix ? AsText(child->ns->prefix) : nullptr;
            sink->ObjectProperty(prefix, AsText(child->name), TextOf(text));
        }
    }
    sink->EndObject();
    return true;
}

}  // namespace

int32_t ReadDidlLite(const char* text, uint32_t length, IDidlLiteSink* sink) {
    if (!sink) return -1;
    const XmlDocument document = ReadUntrustedXml(text, length);
    if (!document) return -1;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!IsElementNamed(root, "DIDL-Lite")) return -1;
    int32_t objects = 0;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!IsElementNamed(child, "item") && !IsElementNamed(child, "container")) continue;
        // A refused or failed object is left uncounted, and the loop goes on with the next one.
        if (ReadObject(child, sink)) ++objects;
    }
    return objects;
}

int64_t ParseUpnpDuration(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    // Two hours short of the limit leave room for 99 minutes and 99.999 seconds.
    constexpr int64_t kMaxHours = std::numeric_limits<int64_t>::max() / 3600000 - 2;
    int64_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    if (!ReadDigits(&p, std::numeric_limits<int>::max(), kMaxHours, &hours)) return 0;
    if (*p == ':') {
        ++p;
        // The number counts even when no colon follows, so "1:30" is one hour and thirty minutes;
        // the colon only decides whether seconds are looked for.
        if (ReadDigits(&p, 2, 99, &minutes) && *p == ':') {
            ++p;
            if (ReadDigits(&p, 2, 99, &seconds) && *p == '.') {
                ++p;
                int scale = 100;
                // "25" adds 2 * 100 and 5 * 10, which is 250 ms; after three digits scale reaches
                // 0 and further digits are ignored.
                for (; IsDigit(*p) && scale > 0; ++p, scale /= 10) milliseconds += (*p - '0') * scale;
            }
        }
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
}

bool ParseDidlInteger(const char* text, int64_t minimum, int64_t maximum, int64_t* out) {
    if (!text || !out) return false;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Unsigned, so that 9223372036854775808, the magnitude of the lowest int64, fits before the
    // sign is applied.
    uint64_t magnitude = 0;
    const char* digits = p;
    for (; IsDigit(*p); ++p) {
        const auto d = static_cast<uint64_t>(*p - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    if (p == digits) return false;
    while (IsBlank(*p)) ++p;
    if (*p) return false;
    // The magnitude of the lowest int64 is one more than the highest's.
    constexpr uint64_t kHighest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > kHighest + (negative ? 1 : 0)) return false;
    // The lowest value is picked directly, because its magnitude does not fit an int64 and so
    // cannot be cast first and negated afterwards.
    const int64_t value = negative ? (magnitude == kHighest + 1 ? std::numeric_limits<int64_t>::min()
                                                                : -static_cast<int64_t>(magnitude))
                                   : static_cast<int64_t>(magnitude);
    if (value < minimum || value > maximum) return false;
    *out = value;
    return true;
}
