/*
 * Turns one UpdateObject request into at most one database update and one reply. Answer drives it:
 * the two tag lists become parallel arrays in which entry i of one belongs to entry i of the
 * other, ReducePair rewrites each pair in place, and CheckRestrictions compares the rewritten
 * pairs with the stored object. Only pairs that pass both steps reach the database. The order
 * matters, since the check and the database both work on the reduced arrays and not on what the
 * client sent. Argument texts, arrays and database interfaces sit in small owners that give them
 * back on each return.
 */
#include "services/cds/CUpnpUpdateObject.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/AsciiCase.h"
#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/UpnpResult.h"
#include "core/soap/SoapArguments.h"
#include "services/cds/CSVParser.h"
#include "services/cds/CUpnpUpdateObjectRestriction.h"
#include "services/cds/DatabaseFaults.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kServiceType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kAction[] = "UpdateObject";
const char kContentPrefix[] = "/media_content/";

// A SOAP argument in the service's memory, freed on every path out.
class Argument {
public:
    // A null text is allowed: length() then gives 0, so both can be handed on without a test. The
    // service is held by reference and must outlive this object, because the text is returned to
    // it.
    Argument(CUpnpService& service, const char* body, uint32_t length, const char* name)
        : m_service(service), m_text(service.GetSoapArgument(body, length, kAction, name)) {}
    ~Argument() { Free(); }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    const char* get() const { return m_text; }
    uint32_t length() const { return m_text ? static_cast<uint32_t>(std::strlen(m_text)) : 0; }
    // Clearing the pointer lets the destructor run after an early Free without releasing the text
    // twice.
    void Free() {
        if (m_text) m_service.FreeText(m_text);
        m_text = nullptr;
    }

private:
    CUpnpService& m_service;
    char* m_text;
};

// Owns both arrays of a request under a single count, so they must have the same length. Either
// pointer may still be null when the destructor runs, as when building one of the arrays failed.
struct RecordArrays {
    const HostMemory& memory;
    uint32_t count;
    UpnpXmlElement* current = nullptr;
    UpnpXmlElement* replacement = nullptr;
    ~RecordArrays() {
        helpers::CSVParser::FreeArray(memory, current, count);
        helpers::CSVParser::FreeArray(memory, replacement, count);
    }
};

// The three deleters here let unique_ptr hand database interfaces back through Release instead of
// delete. unique_ptr does not call a deleter for null, so they need no test.
struct EnumeratorRelease {
    void operator()(IUpnpContentDirectoryItemEnumerator* items) const { items->Release(); }
};
struct ItemRelease {
    void operator()(IUpnpContentDirectoryItem* item) const { item->Release(); }
};
struct ObjectIdRelease {
    void operator()(IUpnpDatabaseObjectID* id) const { id->Release(); }
};

// The count must be the one the array was built with. The caller's pointer is cleared so that no
// later cleanup frees the array again.
void FreePairs(const HostMemory& memory, UpnpNameValuePair** pairs, uint32_t count) {
    FreeSoapArguments(pairs, static_cast<int32_t>(count), memory.free);
    *pairs = nullptr;
}

// Whether the first "/media_content/<id>" in text ends it: the server's own URL of the
// object, which a client may neither change nor have stored.
bool IsOwnMediaUrl(const HostMemory& memory, const char* text, const char* objectId) {
    // The sizeof already counts the terminator: for the id "42" the buffer has 16 + 2 = 18 bytes,
    // for 17 characters and the NUL.
    HostBuffer<char> needle = MakeHostBuffer<char>(memory, sizeof kContentPrefix + std::strlen(objectId));
    if (!needle) return true;  // taken as the own URL: it must then stay unchanged
    std::strcpy(needle.get(), kContentPrefix);
    std::strcat(needle.get(), objectId);
    const char* at = std::strstr(text, needle.get());
    // The end test keeps longer ids apart: for the object "42", a text ending in
    // "/media_content/42" matches, while "/media_content/421" contains the needle but goes on with
    // "1" and does not.
    return at && at[std::strlen(needle.get())] == '\0';
}

// Null names sort as empty ones, which puts them first and keeps strcmp away from null.
bool ByName(const UpnpNameValuePair* a, const UpnpNameValuePair* b) {
    return std::strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
}

}  // namespace

CUpnpUpdateObject::CUpnpUpdateObject(CUpnpService& service, IUpnpService* face, IUpnpDatabase* database,
                                     const HostMemory& memory)
    : m_service(service), m_face(face), m_database(database), m_memory(memory) {}

// Compares names only, so an attribute whose value merely changes is not reported. With current
// size=10, duration=5 and new size=20, the result is 1: duration=5 on the current side and
// duration=NULL on the new side. A current attribute without a name never counts as kept and is
// reported under an empty name.
int32_t CUpnpUpdateObject::DiffProperties(const UpnpNameValuePair* current, uint32_t currentCount,
                                          const UpnpNameValuePair* replacement, uint32_t replacementCount,
                                          UpnpNameValuePair** removedCurrent, UpnpNameValuePair** removedNew,
                                          const HostMemory& memory) {
    *removedCurrent = *removedNew = nullptr;
    if (!current || currentCount == 0) return 0;
    if (!replacement) replacementCount = 0;
    HostBuffer<const UpnpNameValuePair*> sorted =
        MakeHostBuffer<const UpnpNameValuePair*>(memory, sizeof(UpnpNameValuePair*) * currentCount);
    if (!sorted) return -1;
    uint32_t removed = 0;
    for (uint32_t i = 0; i < currentCount; ++i) {
        bool kept = false;
        for (uint32_t j = 0; j < replacementCount && !kept; ++j)
            kept = current[i].name && replacement[j].name && std::strcmp(current[i].name, replacement[j].name) == 0;
        if (!kept) sorted.get()[removed++] = &current[i];
    }
    if (removed == 0) return 0;
    // The stable sort leaves attributes of the same name in the order the client gave them.
    std::stable_sort(sorted.get(), sorted.get() + removed, ByName);

    const size_t size = sizeof(UpnpNameValuePair) * removed;
    auto* before = static_cast<UpnpNameValuePair*>(memory.malloc(static_cast<uint32_t>(size)));
    auto* after = static_cast<UpnpNameValuePair*>(memory.malloc(static_cast<uint32_t>(size)));
    // Zeroed entries let the failure path below free a half-filled array, since the entries not
    // reached hold null pointers.
    if (before) std::memset(before, 0, size);
    if (after) std::memset(after, 0, size);
    bool ok = before && after;
    for (uint32_t i = 0; ok && i < removed; ++i) {
        const UpnpNameValuePair& pair = *sorted.get()[i];
        before[i].name = HostCopyText(memory, pair.name ? pair.name : "");
        before[i].value = pair.value ? HostCopyText(memory, pair.value) : nullptr;
        after[i].name = HostCopyText(memory, pair.name ? pair.name : "");
        // A null source value is no failure: it stays null in the copy, which keeps "no value"
        // distinct from an empty one.
        ok = before[i].name && after[i].name && (!pair.value || before[i].value);
    }
    if (!ok) {
        if (before) FreePairs(memory, &before, removed);
        if (after) FreePairs(memory, &after, removed);
        return -1;
    }
    *removedCurrent = before;
    *removedNew = after;
    return static_cast<int32_t>(removed);
}

// Rewrites both sides in place, replacing strings and attribute arrays with host copies that the
// arrays' owner frees later. On 720 or 705 a pair may be left partly rewritten, which is harmless
// to the cleanup.
int32_t CUpnpUpdateObject::ReducePair(UpnpXmlElement& current, UpnpXmlElement& replacement, const char* objectId) {
    // A side without a name (an add or a deletion) is about the other side's tag.
    if (!current.name && replacement.name && !(current.name = HostCopyText(m_memory, replacement.name))) return 720;
    if (!replacement.name && current.name && !(replacement.name = HostCopyText(m_memory, current.name))) return 720;

    // An entry that drops attributes reaches the database as just that drop.
    UpnpNameValuePair* removedCurrent = nullptr;
    UpnpNameValuePair* removedNew = nullptr;
    const int32_t removed = DiffProperties(current.attributes, current.attributeCount, replacement.attributes,
                                           replacement.attributeCount, &removedCurrent, &removedNew, m_memory);
    if (removed < 0) return 720;
    if (removed > 0) {
        // The old counts are needed to free the old arrays, so they are overwritten last. The
        // replacements hold their own copies of the strings and do not depend on what is freed
        // here.
        FreePairs(m_memory, &current.attributes, current.attributeCount);
        FreePairs(m_memory, &replacement.attributes, replacement.attributeCount);
        current.attributes = removedCurrent;
        replacement.attributes = removedNew;
        current.attributeCount = replacement.attributeCount = static_cast<uint32_t>(removed);
    }

    // Only res carries a media URL, in whatever letter case the tag is written. A pair without a
    // name on either side also ends here.
    if (!current.name || !AsciiEqualsNoCase(current.name, "res")) return 0;
    // Judged on the text as the client sent it: a res whose own URL is kept has both
    // texts emptied below, so that the database never stores the server's URL.
    const bool emptiedByClient = replacement.text && !replacement.text[0];
    if (current.text && IsOwnMediaUrl(m_memory, current.text, objectId)) {
        // A null new text means the URL is being dropped, which counts as a change. The comparison
        // is exact, so even a different host in front of the same path gives 705.
        if (!replacement.text || std::strcmp(replacement.text, current.text) != 0) return 705;
        if (!HostReplaceText(m_memory, &current.text, "") || !HostReplaceText(m_memory, &replacement.text, ""))
            return 720;
    }
    // Replacing some other URL with "" gives 703, while a null new text, which asks for deletion,
    // gives 0.
    return emptiedByClient ? 703 : 0;
}

// False also covers a failed query and an id that finds nothing, so the caller cannot tell these
// from a refusal by the rules.
bool CUpnpUpdateObject::CheckRestrictions(const char* objectId, const UpnpXmlElement* current,
                                          const UpnpXmlElement* replacement, uint32_t count) {
    UpnpNameValuePair idFilter = {const_cast<char*>("@id"), const_cast<char*>(objectId)};
    std::unique_ptr<IUpnpContentDirectoryItemEnumerator, EnumeratorRelease> found(
        m_database->Query(&idFilter, 1, 0, nullptr, nullptr, 0, 0, nullptr));
    if (!found) return false;
    std::unique_ptr<IUpnpContentDirectoryItem, ItemRelease> item(found->First());
    // The enumerator goes before the item is used, so the item relies on its own reference,
    // released separately.
    found.reset();
    return item && CUpnpUpdateObjectRestriction().Check(item.get(), current, replacement, count);
}

// Once a fault is chosen the request counts as answered, whatever sending it returned; only a
// failed success response is reported as UPNP_FAILED.
int32_t CUpnpUpdateObject::SendAnswer(IUpnpClientHandler* connection, int32_t fault) {
    if (fault != 0) {
        connection->SendSoapFault(m_face, fault);
        return UPNP_OK;
    }
    return m_service.SendSoapResponse(connection, kServiceType, "UpdateObjectResponse", nullptr, 0) == UPNP_OK
               ? UPNP_OK
               : UPNP_FAILED;
}

int32_t CUpnpUpdateObject::Answer(IUpnpClientHandler* connection, uint32_t bodyLength, const char* body) {
    if (!connection || !m_database) return UPNP_BAD_ARGUMENT;
    Argument objectId(m_service, body, bodyLength, "ObjectID");
    Argument currentText(m_service, body, bodyLength, "CurrentTagValue");
    Argument newText(m_service, body, bodyLength, "NewTagValue");
    // Every later step names the object.
    if (!objectId.get()) return SendAnswer(connection, 402);

    helpers::CSVParser parser(m_memory.getApi);
    parser.Parse(currentText.get(), currentText.length(), parser.CurrentValues());
    parser.Parse(newText.get(), newText.length(), parser.NewValues());
    // The texts go before the arrays are built, which keeps fewer copies alive at once. From here
    // on the parser's lists must stand without them.
    currentText.Free();
    newText.Free();
    if (!parser.SameTags()) return UPNP_BAD_ARGUMENT;

    RecordArrays arrays{m_memory, static_cast<uint32_t>(parser.CurrentValues().size())};
    arrays.current = parser.ToArray(parser.CurrentValues());
    arrays.replacement = parser.ToArray(parser.NewValues());
    if (!arrays.current || !arrays.replacement) return SendAnswer(connection, 720);

    int32_t fault = 0;
    // A later fault replaces an earlier one: 703 from the first pair and 705 from the second leave
    // 705, while 703 followed by 0 stays 703.
    for (uint32_t i = 0; i < arrays.count; ++i) {
        const int32_t found = ReducePair(arrays.current[i], arrays.replacement[i], objectId.get());
        if (found != 0) fault = found;
        // A changed own URL ends the walk; an empty new text does not.
        if (found == 705 || found == 720) break;
    }
    // The restriction table decides first: its refusal is the answer whatever the walk found.
    if (!CheckRestrictions(objectId.get(), arrays.current, arrays.replacement, arrays.count)) fault = 712;
    // All pairs go to the database in one call, so a fault in one of them keeps the others from
    // being stored too. An id object that cannot be created is mapped like a failed update.
    if (fault == 0) {
        std::unique_ptr<IUpnpDatabaseObjectID, ObjectIdRelease> id(m_database->CreateObjectID(objectId.get()));
        const int32_t code = id ? m_database->UpdateObject(id.get(), arrays.current, arrays.replacement,
                                                           static_cast<int32_t>(arrays.count), 0)
                                : UPNP_FAILED;
        if (code != 0) fault = DbErrorToUpnpError(code);
    }
    return SendAnswer(connection, fault);
}
