/*
 * Builds and frees the arrays of named elements, each with a text and name/value pairs, that
 * describe one database object. A build first clears the old records, then allocates zeroed arrays
 * and fills them with copies of the texts. Because unfilled fields stay NULL, a build that runs
 * out of memory halfway can be undone by the same Free that releases finished records.
 * CurrentValues takes the outcome of another build as its pattern, and Detach ends this object's
 * ownership.
 */
#include "library/CObjectRecords.h"

#include <algorithm>
#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

namespace {
// The element a property belongs to: its name up to the first '@' (all of it without
// one); none for "@name" properties, which go to the object's own record.
struct ElementKey {
    const char* start = nullptr;  // NULL: the object's own record
    size_t length = 0;
    bool attribute = false;  // the property is a pair, not the element's text
};

// Splits at the first '@': "res@size" gives the key "res" with attribute set, "res" the same key
// without it, and "@id" a NULL start. The key points into the name and copies nothing, so the name
// must outlive it.
ElementKey KeyOf(const char* name) {
    ElementKey key;
    const char* at = std::strchr(name, '@');
    key.attribute = at != nullptr;
    if (at == name) return key;
    key.start = name;
    key.length = at ? static_cast<size_t>(at - name) : std::strlen(name);
    return key;
}

bool SameKey(const ElementKey& a, const ElementKey& b) {
    // NULL starts match each other only, so the object's own record never merges with a named
    // element.
    if (!a.start || !b.start) return a.start == b.start;
    return a.length == b.length && std::memcmp(a.start, b.start, a.length) == 0;
}

// strcmp order over unsigned bytes, the NULL name first.
bool KeyLess(const ElementKey& a, const ElementKey& b) {
    if (!a.start || !b.start) return !a.start && b.start;
    // Only the shared length is compared, as keys cut at '@' have no terminator of their own. On a
    // tie the shorter goes first: "dc" before "dc:title".
    const int order = std::memcmp(a.start, b.start, std::min(a.length, b.length));
    return order != 0 ? order < 0 : a.length < b.length;
}

// Two NULL names count as equal, which lets the object's own record find its stored counterpart.
bool SameName(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// A copy of text, or NULL for NULL; false only when memory ran out.
bool CopyOrNull(const HostMemory& memory, const char* text, char** out) {
    *out = text ? HostCopyText(memory, text) : nullptr;
    return !text || *out;
}
}  // namespace

// Copes with half-built records: NULL names, texts, values and pair arrays are passed over. The
// memory must be the one the records were allocated from.
void CObjectRecords::Free(const HostMemory& memory, UpnpXmlElement* records, uint32_t count) {
    if (!records) return;
    for (uint32_t i = 0; i < count; ++i) {
        UpnpXmlElement& record = records[i];
        for (uint32_t j = 0; record.attributes && j < record.attributeCount; ++j) {
            if (record.attributes[j].name) memory.free(record.attributes[j].name);
            if (record.attributes[j].value) memory.free(record.attributes[j].value);
        }
        if (record.attributes) memory.free(record.attributes);
        if (record.name) memory.free(record.name);
        if (record.text) memory.free(record.text);
    }
    memory.free(records);
}

void CObjectRecords::Clear() {
    Free(m_memory, m_records, m_count);
    m_records = nullptr;
    m_count = 0;
}

// Afterwards this object is empty, so its destructor no longer frees what the caller now owns.
UpnpXmlElement* CObjectRecords::Detach(uint32_t* count) {
    UpnpXmlElement* records = m_records;
    if (count) *count = m_count;
    m_records = nullptr;
    m_count = 0;
    return records;
}

bool CObjectRecords::Allocate(uint32_t count) {
    Clear();
    if (count == 0) return true;
    if (count > UINT32_MAX / sizeof(UpnpXmlElement)) return false;
    m_records = static_cast<UpnpXmlElement*>(m_memory.malloc(count * static_cast<uint32_t>(sizeof(UpnpXmlElement))));
    if (!m_records) return false;
    // The zeroes let Clear run at any point of a later fill, since each pointer is either NULL or
    // an owned copy.
    std::memset(m_records, 0, count * sizeof(UpnpXmlElement));
    m_count = count;
    return true;
}

bool CObjectRecords::AllocatePairs(UpnpXmlElement& record, uint32_t count) {
    if (count == 0) return true;
    if (count > UINT32_MAX / sizeof(UpnpNameValuePair)) return false;
    record.attributes =
        static_cast<UpnpNameValuePair*>(m_memory.malloc(count * static_cast<uint32_t>(sizeof(UpnpNameValuePair))));
    if (!record.attributes) return false;
    std::memset(record.attributes, 0, count * sizeof(UpnpNameValuePair));
    // Set only once the array exists, so a failed allocation leaves the record with no pairs to
    // free.
    record.attributeCount = count;
    return true;
}

// Works in passes over the property list: the first collects the distinct element keys, then each
// sorted key gets one pass to count its pairs and pick its text and another to copy the pairs.
// Properties that are NULL or have no name are skipped in each pass; if that leaves no key, the
// result is true with no records.
bool CObjectRecords::FromDetector(IMediaDetector& detector) {
    Clear();
    const uint32_t properties = detector.GetPropertyCount();
    if (properties == 0) return true;
    if (properties > UINT32_MAX / sizeof(ElementKey)) return false;
    // Sized for the worst case, in which each property names an element of its own.
    HostBuffer<ElementKey> keys = MakeHostBuffer<ElementKey>(m_memory, properties * sizeof(ElementKey));
    if (!keys) return false;
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < properties; ++i) {
        const UpnpNameValuePair* property = detector.GetProperty(i);
        if (!property || !property->name) continue;
        const ElementKey key = KeyOf(property->name);
        ElementKey* end = keys.get() + distinct;
        if (std::find_if(keys.get(), end, [&](const ElementKey& k) { return SameKey(k, key); }) == end)
            keys.get()[distinct++] = key;
    }
    std::sort(keys.get(), keys.get() + distinct, KeyLess);
    if (!Allocate(distinct)) return false;

    for (uint32_t k = 0; k < distinct; ++k) {
        const ElementKey& key = keys.get()[k];
        UpnpXmlElement& record = m_records[k];
        uint32_t pairs = 0;
        const char* text = nullptr;
        bool hasText = false;  // the element exists: a later plain property is dropped
        for (uint32_t i = 0; i < properties; ++i) {
            const UpnpNameValuePair* property = detector.GetProperty(i);
            if (!property || !property->name) continue;
            const ElementKey own = KeyOf(property->name);
            if (!SameKey(own, key)) continue;
            if (own.attribute) {
                ++pairs;
                // A pair brings the element into being with an empty text. So "res@size" followed
                // by "res" = "u" yields the text "", while the other order yields "u"; the pair is
                // kept in both.
                hasText = true;
            } else if (!hasText) {
                text = property->value;
                hasText = true;
                // A plain property with a NULL value still counts as the first one and gives an
                // empty text.
                if (!text) text = "";
            }
        }
        // The NULL-named record keeps a NULL name and text; only "@name" properties lead to it, so
        // it has pairs alone.
        if (key.start) {
            record.name = HostCopyText(m_memory, key.start, key.length);
            record.text = HostCopyText(m_memory, text ? text : "");
            if (!record.name || !record.text) return Fail();
        }
        if (!AllocatePairs(record, pairs)) return Fail();
        uint32_t j = 0;
        // The bound on j keeps the copy inside the array that was sized by the counting pass.
        for (uint32_t i = 0; i < properties && j < pairs; ++i) {
            const UpnpNameValuePair* property = detector.GetProperty(i);
            if (!property || !property->name) continue;
            const ElementKey own = KeyOf(property->name);
            if (!own.attribute || !SameKey(own, key)) continue;
            UpnpNameValuePair& pair = record.attributes[j++];
            // The pair keeps the full property name, "res@size" and not "size"; CurrentValues
            // compares pair names in that form.
            pair.name = HostCopyText(m_memory, property->name);
            if (!pair.name || !CopyOrNull(m_memory, property->value, &pair.value)) return Fail();
        }
    }
    return true;
}

bool CObjectRecords::ForContainer(const char* utf8Path) {
    Clear();
    if (!utf8Path) return false;
    const char* slash = std::strrchr(utf8Path, '/');
    // "/media/Music" gives the title "Music", a path without a slash is its own title, and one
    // ending in a slash gives an empty title.
    const char* title = slash ? slash + 1 : utf8Path;
    const char* const names[3] = {"dc:title", "upnp:class", "vovizi:filepath"};
    const char* const texts[3] = {title, "object.container.storageFolder", utf8Path};
    if (!Allocate(3)) return false;
    for (uint32_t i = 0; i < 3; ++i) {
        m_records[i].name = HostCopyText(m_memory, names[i]);
        m_records[i].text = HostCopyText(m_memory, texts[i]);
        if (!m_records[i].name || !m_records[i].text) return Fail();
    }
    return true;
}

// The records passed in must belong to another object, because this one is cleared before they are
// read. The result has the same count and order, so an index means the same element or pair in
// both.
bool CObjectRecords::CurrentValues(const CObjectRecords& records, IUpnpContentDirectoryItem* item) {
    Clear();
    if (!item || records.m_count == 0 || !Allocate(records.m_count)) return false;
    const uint32_t elements = item->GetElementCount();
    for (uint32_t k = 0; k < m_count; ++k) {
        const UpnpXmlElement& wanted = records.m_records[k];
        UpnpXmlElement& record = m_records[k];
        if (!CopyOrNull(m_memory, wanted.name, &record.name) || !AllocatePairs(record, wanted.attributeCount))
            return Fail();
        const UpnpXmlElement* stored = nullptr;
        // Stops at the first stored element of that name; later ones with the same name are not
        // looked at.
        for (uint32_t e = 0; e < elements && !stored; ++e) {
            const UpnpXmlElement* element = item->GetElement(e);
            if (element && SameName(element->name, wanted.name)) stored = element;
        }
        if (stored && !CopyOrNull(m_memory, stored->text, &record.text)) return Fail();
        for (uint32_t j = 0; j < record.attributeCount; ++j) {
            const char* pairName = wanted.attributes ? wanted.attributes[j].name : nullptr;
            if (!CopyOrNull(m_memory, pairName, &record.attributes[j].name)) return Fail();
            // Stays NULL when the element or the pair is not stored. If "res@size" and
            // "res@duration" are wanted and only "res@size" = "10" is stored, the values are "10"
            // and NULL.
            const char* value = nullptr;
            bool found = false;
            for (uint32_t a = 0; stored && stored->attributes && a < stored->attributeCount && !found; ++a) {
                if (SameName(stored->attributes[a].name, pairName)) {
                    value = stored->attributes[a].value;
                    found = true;
                }
            }
            if (!CopyOrNull(m_memory, value, &record.attributes[j].value)) return Fail();
        }
    }
    return true;
}
