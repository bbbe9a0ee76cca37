/*
 * Turns a database row with its attribute rows, a list of given XML elements, or the fixed root
 * into one item: a list of elements plus single fields such as title, path and MIME type. Loaders
 * collect an element in m_pending and m_pendingPairs until AppendElement moves both into
 * m_elements. Running out of memory throws std::bad_alloc inside a loader; Build turns that into
 * NULL, so the destructor has to cope with an item loaded only in part.
 */
#include "database/CItemInfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/HostBuffer.h"
#include "core/base/TextConversion.h"
#include "didl/UpnpClassCode.h"
#include "database/CDatabaseObjectID.h"
#include "didl/ItemClassNames.h"
#include "database/ProtocolInfoFields.h"

namespace {
const char* ColumnText(sqlite3_stmt* row, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(row, column));
}

// A value given as text, read the way the engine's ids are written; -1 for NULL.
int64_t TextToInt64(const char* text) { return text ? std::strtoll(text, nullptr, 10) : -1; }

// True when something follows the first '@': "res@size" and "@id" pass, "dc:title" and "res@" do
// not.
bool HasAttributePart(const char* name) {
    const char* at = std::strchr(name, '@');
    return at && at[1] != '\0';
}

template <class Item, class... Args>
Item* Build(UpnpGetApiFunc getApi, void (Item::*load)(Args...), Args... args) {
    Item* item = NewHostObject<Item>(getApi, getApi);
    if (!item) return nullptr;
    try {
        (item->*load)(args...);
    } catch (const std::bad_alloc&) {
        // Dropping the only reference runs the destructor, which frees whatever the loader had
        // stored so far.
        item->Release();
        return nullptr;
    }
    return item;
}
}  // namespace

// parent_element_id is the element a row is mapped to, or the row's own id when no such element is
// found: attribute 12 mapped to element 10 gives 10, and so does element 10 itself. Sorting by it
// and then by name keeps these rows together and puts "res" before "res@protocolInfo", as a prefix
// sorts first. LoadFromRow depends on that order to meet an element before its attributes.
const char CItemInfo::kAttributeQuery[] =
    "SELECT anam.name AS a_name, attr.value, ifnull(elem.attribute_id, attr.attribute_id) AS parent_element_id "
    "FROM (SELECT * FROM dlna_element_attrib WHERE dlna_object_id = ?001) attr "
    "LEFT JOIN dlna_element_attribute_map map ON map.attribute_id = attr.attribute_id "
    "LEFT JOIN dlna_element_attrib elem ON elem.attribute_id = map.element_id "
    "LEFT JOIN elem_attr_names anam ON anam.name_id = attr.name_id ORDER BY parent_element_id, a_name; ";

CItemInfo::CItemInfo(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)),
      m_id(-1),
      m_parentId(-1),
      m_classCode(UPNP_CLASS_UNKNOWN),
      m_filePath(nullptr),
      m_title(nullptr),
      m_mimeType(nullptr),
      m_protocolInfo(nullptr),
      m_restricted(false),
      m_objectId(nullptr),
      m_parentObjectId(nullptr),
      m_elements(CQVStdAllocator<UpnpXmlElement>(m_memory)),
      m_pending{nullptr, nullptr, nullptr, 0},
      m_pendingPairs(CQVStdAllocator<UpnpNameValuePair>(m_memory)) {}

CItemInfo::~CItemInfo() {
    for (UpnpXmlElement& element : m_elements) {
        for (uint32_t i = 0; i < element.attributeCount; ++i) {
            m_memory.free(element.attributes[i].name);
            m_memory.free(element.attributes[i].value);
        }
        m_memory.free(element.attributes);
        m_memory.free(element.name);
        m_memory.free(element.text);
    }
    // Anything still pending here comes from a load that was cut short, because each loader ends
    // by moving it into m_elements.
    for (UpnpNameValuePair& pair : m_pendingPairs) {
        m_memory.free(pair.name);
        m_memory.free(pair.value);
    }
    m_memory.free(m_pending.name);
    m_memory.free(m_pending.text);
    m_memory.free(m_filePath);
    m_memory.free(m_title);
    m_memory.free(m_mimeType);
    m_memory.free(m_protocolInfo);
    if (m_objectId) m_objectId->Release();
    if (m_parentObjectId) m_parentObjectId->Release();
}

CItemInfo* CItemInfo::CreateItemFromRow(UpnpGetApiFunc getApi, sqlite3_stmt* row, sqlite3_stmt* attributes) {
    if (!row || !attributes) return nullptr;
    return Build(getApi, &CItemInfo::LoadFromRow, row, attributes);
}

CItemInfo* CItemInfo::CreateItemFromAttributes(UpnpGetApiFunc getApi, IUpnpDatabaseObjectID* parentId,
                                               IUpnpDatabaseObjectID* id, const UpnpXmlElement* elements,
                                               uint32_t count) {
    // A NULL element list is accepted with a count of 0, which gives an item with nothing but its
    // ids.
    if (!parentId || !id || (count > 0 && !elements)) return nullptr;
    return Build(getApi, &CItemInfo::LoadFromElements, parentId, id, elements, count);
}

CItemInfo* CItemInfo::CreateRootItem(UpnpGetApiFunc getApi) { return Build(getApi, &CItemInfo::LoadRoot); }

char* CItemInfo::Dup(const char* text) {
    if (!text) return nullptr;
    size_t size = std::strlen(text) + 1;
    if (size > UINT32_MAX) throw std::bad_alloc();
    auto* copy = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(size)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    return copy;
}

void CItemInfo::Replace(char** field, const char* text) {
    // Copied before the old text is freed, so a throw leaves the field as it was and text may even
    // point into the field.
    char* copy = Dup(text);
    m_memory.free(*field);
    *field = copy;
}

void CItemInfo::SetProtocolInfo(const char* text) {
    Replace(&m_protocolInfo, text);
    if (!text) return;
    size_t length = 0;
    const char* field = ProtocolInfoMimeType(text, &length);
    if (!field) return;  // without a third field the MIME type stays as it was
    // The field is a stretch inside text with no NUL of its own, hence the copy by length: for
    // "http-get:*:audio/mpeg:*" it is "audio/mpeg", 10 characters in 11 bytes. It replaces a MIME
    // type set earlier, such as the one from the row.
    auto* mime = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(length + 1)));
    if (!mime) throw std::bad_alloc();
    std::memcpy(mime, field, length);
    mime[length] = '\0';
    m_memory.free(m_mimeType);
    m_mimeType = mime;
}

void CItemInfo::SetFilePath(const char* utf8) {
    if (!utf8) return;
    size_t bytes = std::strlen(utf8);
    // Keeps the size below within 32 bits: the longest text let through has 2147483646 bytes and
    // needs 4294967294 bytes of UTF-16.
    if (bytes >= UINT32_MAX / sizeof(char16_t)) throw std::bad_alloc();
    // One UTF-16 unit for each UTF-8 byte is enough, since no character takes more units than
    // bytes; the extra one is the terminator, which the zeroing supplies.
    uint32_t size = static_cast<uint32_t>((bytes + 1) * sizeof(char16_t));
    HostBuffer<char16_t> path = MakeHostBuffer<char16_t>(m_memory, size);
    if (!path) throw std::bad_alloc();
    std::memset(path.get(), 0, size);
    // A stored path that is not UTF-8 names no file the host could open.
    if (ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(utf8), path.get(), static_cast<uint32_t>(bytes),
                           m_memory.malloc, m_memory.free) < 0)
        path.reset();
    // After a failed conversion this stores NULL, so a path set earlier does not outlive one that
    // could not be read.
    m_memory.free(m_filePath);
    m_filePath = path.release();
}

// Needs m_id and m_parentId set, and has to run before a loader takes the id texts for its pairs.
// It overwrites both pointers without releasing them, so it may run only once for an item.
void CItemInfo::MakeIds() {
    m_objectId = CDatabaseObjectID::Create(m_memory.getApi, m_id);
    m_parentObjectId = CDatabaseObjectID::Create(m_memory.getApi, m_parentId);
    if (!m_objectId || !m_parentObjectId) throw std::bad_alloc();
}

// Pairs already pending stay and will belong to this element, unless AppendElement is called
// first.
void CItemInfo::StartElement(const char* name, const char* text) {
    Replace(&m_pending.name, name);
    Replace(&m_pending.text, text);
}

void CItemInfo::AddPair(const char* name, const char* value) {
    m_pendingPairs.reserve(m_pendingPairs.size() + 1);
    // A guard holds the name while the value is copied; if the second Dup throws, nothing else
    // would free the first copy.
    HostBuffer<char> nameCopy = AdoptHostBuffer(Dup(name), m_memory);
    char* valueCopy = Dup(value);
    // Cannot throw: the room was reserved above.
    m_pendingPairs.push_back(UpnpNameValuePair{nameCopy.release(), valueCopy});
}

void CItemInfo::AppendElement() {
    // Room is made first so that the push_back below cannot throw, when the new attribute array
    // would have no owner. A throw before that point leaves everything in the pending fields,
    // where the destructor finds it.
    m_elements.reserve(m_elements.size() + 1);
    UpnpXmlElement element = m_pending;
    element.attributeCount = static_cast<uint32_t>(m_pendingPairs.size());
    element.attributes = nullptr;
    if (element.attributeCount > 0) {
        size_t size = m_pendingPairs.size() * sizeof(UpnpNameValuePair);
        element.attributes = static_cast<UpnpNameValuePair*>(m_memory.malloc(static_cast<uint32_t>(size)));
        if (!element.attributes) throw std::bad_alloc();
        std::memcpy(element.attributes, m_pendingPairs.data(), size);
    }
    m_elements.push_back(element);
    // The texts now belong to the stored element. The pending pointers are therefore dropped
    // without being freed; keeping them would free each text twice.
    m_pending = UpnpXmlElement{nullptr, nullptr, nullptr, 0};
    m_pendingPairs.clear();
}

void CItemInfo::AppendTextElement(const char* name, const char* text) {
    StartElement(name, text);
    AppendElement();
}

// The result begins with a nameless element that carries the object's own pairs. For example, the
// rows "res" (parent 10), "res@protocolInfo" (10) and "dc:title" (11) give the nameless element,
// then res with one pair, then dc:title, and last an upnp:class made from the class code.
void CItemInfo::LoadFromRow(sqlite3_stmt* row, sqlite3_stmt* attributes) {
    m_id = sqlite3_column_int64(row, 0);
    m_parentId = sqlite3_column_int64(row, 1);
    // A class outside the table (a damaged file) must not index past the class texts.
    int stored = sqlite3_column_int(row, 2);
    m_classCode = (stored >= 0 && stored <= static_cast<int>(UPNP_CLASS_TEXT_ITEM))
                      ? static_cast<uint32_t>(stored)
                      : static_cast<uint32_t>(UPNP_CLASS_UNKNOWN);
    Replace(&m_title, ColumnText(row, 3));
    SetFilePath(ColumnText(row, 4));
    Replace(&m_mimeType, ColumnText(row, 7));
    int64_t refNode = sqlite3_column_int64(row, 8);
    // The object's own flag: the default containers and the scanner's objects are restricted.
    m_restricted = sqlite3_column_count(row) > 9 && sqlite3_column_int(row, 9) != 0;
    MakeIds();

    AddPair("@id", m_objectId->GetString());
    AddPair("@parentID", m_parentObjectId->GetString());
    // A NULL column reads as 0, so an object without a reference, or one that refers to itself,
    // gets no @refID.
    if (refNode > 0 && refNode != m_id) {
        CDatabaseObjectID* ref = CDatabaseObjectID::Create(m_memory.getApi, refNode);
        if (!ref) throw std::bad_alloc();
        // AddPair copies the text, so ref is needed only for this call, but it has to be released
        // on the throwing path too.
        try {
            AddPair("@refID", ref->GetString());
        } catch (const std::bad_alloc&) {
            ref->Release();
            throw;
        }
        ref->Release();
    }

    // SQLite refuses to bind to a statement that has been stepped and not reset, and this one may
    // have served another item before.
    sqlite3_reset(attributes);
    sqlite3_bind_int64(attributes, 1, sqlite3_column_int64(row, 6));
    bool sawElementRow = false, sawClass = false, sawTitle = false;
    int64_t previousParent = 0;
    while (sqlite3_step(attributes) == SQLITE_ROW) {
        const char* name = ColumnText(attributes, 0);
        // The name comes through a LEFT JOIN and is NULL when its name_id has no entry.
        if (!name) continue;
        const char* value = ColumnText(attributes, 1);
        int64_t parent = sqlite3_column_int64(attributes, 2);
        if (std::strchr(name, '@')) {
            AddPair(name, value);
            if (std::strcmp(name, "res@protocolInfo") == 0) SetProtocolInfo(value);
            continue;
        }
        // A new parent id closes the element before it. The first element row does so whatever its
        // parent is, which gives @id, @parentID and @refID their nameless element instead of
        // attaching them to this one.
        if (!sawElementRow || parent != previousParent) AppendElement();
        StartElement(name, value);
        sawElementRow = true;
        previousParent = parent;
        sawClass = sawClass || std::strcmp(name, "upnp:class") == 0;
        sawTitle = sawTitle || std::strcmp(name, "dc:title") == 0;
    }
    sqlite3_reset(attributes);
    // Closes the last element, or the nameless one when no element row came.
    AppendElement();
    const char* classText = UpnpClassCodeToString(m_classCode);
    // Class and title fall back to the values of the row, so GetValue finds them even when the
    // attribute rows lack them.
    if (!sawClass && classText) AppendTextElement("upnp:class", classText);
    if (!sawTitle && m_title) AppendTextElement("dc:title", m_title);
}

void CItemInfo::LoadFromElements(IUpnpDatabaseObjectID* parentId, IUpnpDatabaseObjectID* id,
                                 const UpnpXmlElement* elements, uint32_t count) {
    m_id = TextToInt64(id->GetString());
    m_parentId = TextToInt64(parentId->GetString());
    MakeIds();
    // Only this case adds the id pairs; given elements bring whatever pairs they have.
    if (count == 0) {
        AddPair("@id", m_objectId->GetString());
        AddPair("@parentID", m_parentObjectId->GetString());
        AppendElement();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& in = elements[i];
        // An element without name or text is still appended, nameless, with its pairs. Each input
        // element thus makes exactly one here, and the indexes match.
        if (in.name && in.text) {
            StartElement(in.name, in.text);
            if (std::strcmp(in.name, "dc:title") == 0) Replace(&m_title, in.text);
            else if (std::strcmp(in.name, "upnp:class") == 0) m_classCode = UpnpClassToCode(in.text);
            else if (std::strcmp(in.name, "vovizi:filepath") == 0) SetFilePath(in.text);
        }
        for (uint32_t j = 0; in.attributes && j < in.attributeCount; ++j) {
            const UpnpNameValuePair& pair = in.attributes[j];
            // Pairs without a value are dropped, so an element may end up with fewer pairs than it
            // was given.
            if (!pair.value) continue;
            AddPair(pair.name, pair.value);
            if (pair.name && std::strcmp(pair.name, "res@protocolInfo") == 0) SetProtocolInfo(pair.value);
        }
        AppendElement();
    }
}

void CItemInfo::LoadRoot() {
    m_id = 0;
    m_parentId = -1;
    m_classCode = UPNP_CLASS_CONTAINER;
    m_restricted = true;
    Replace(&m_title, "Root");
    MakeIds();
    // Root gets four elements in this order: nameless with the ids, class, title, and nameless
    // with @restricted.
    AddPair("@id", m_objectId->GetString());
    AddPair("@parentID", m_parentObjectId->GetString());
    AppendElement();
    AppendTextElement("upnp:class", "object.container");
    AppendTextElement("dc:title", "Root");
    AddPair("@restricted", "1");
    AppendElement();
}

const CItemInfo::UpnpXmlElement* CItemInfo::GetElement(uint32_t index) {
    return index < m_elements.size() ? &m_elements[index] : nullptr;
}

// The first match in element order wins, and names are compared whole: "res@protocolInfo" is found
// as a pair, not by way of its res element. The text returned still belongs to the item.
const char* CItemInfo::GetValue(const char* name) {
    if (!name) return nullptr;
    bool pairs = HasAttributePart(name);
    for (const UpnpXmlElement& element : m_elements) {
        if (element.name && std::strcmp(element.name, name) == 0) return element.text;
        for (uint32_t i = 0; pairs && i < element.attributeCount; ++i) {
            const UpnpNameValuePair& pair = element.attributes[i];
            if (pair.name && std::strcmp(pair.name, name) == 0) return pair.value;
        }
    }
    return nullptr;
}

const char* CItemInfo::GetNthValue(const char* name, uint32_t n) {
    if (!name) return nullptr;
    uint32_t hits = 0;
    for (const UpnpXmlElement& element : m_elements) {
        // hits goes up only when the name matches, because && stops before it otherwise. With
        // three "res" elements and n = 1, the first compares 0 with 1 and moves on, and the second
        // compares 1 with 1 and is returned; n = 3 ends in NULL.
        if (element.name && std::strcmp(element.name, name) == 0 && hits++ == n) return element.text;
        for (uint32_t i = 0; i < element.attributeCount; ++i) {
            const UpnpNameValuePair& pair = element.attributes[i];
            if (pair.name && std::strcmp(pair.name, name) == 0 && hits++ == n) return pair.value;
        }
    }
    return nullptr;
}
