/*
 * Turns database objects into DIDL-Lite elements through a libxml2 text writer, which emits the
 * XML in call order. A caller opens the root with StartDidlLite, calls WriteDidlObject per object
 * and closes the root itself. WriteDidlObject holds the object and the target its "@refID" names,
 * then lets an ObjectWriter write head, properties, resources and thumbnail. Identity comes from
 * the object itself, the content mostly from the target. Throughout, false means that the XML
 * writer failed; things filtered out, unwritable or not on offer are passed over with true.
 */
#include "didl/DidlLiteWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/soap/XmlWriting.h"
#include "didl/DidlFilter.h"
#include "didl/UpnpClassCode.h"

using namespace Quorvan::Nevrasca::UpnpStack;

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be local to this source file.
const char kDidlLiteNamespace[] = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";

namespace {
const char kUpnpNamespace[] = "urn:schemas-upnp-org:metadata-1-0/upnp/";
const char kSchemaLocation[] =
    "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/ http://www.upnp.org/schemas/av/didl-lite.xsd "
    "urn:schemas-upnp-org:metadata-1-0/upnp/ http://www.upnp.org/schemas/av/upnp.xsd";
// MediaUrl puts these between the base URL and the object id: id 42 gives the base followed by
// "/media_content/42".
const char kContentPrefix[] = "/media_content/";
const char kThumbnailPrefix[] = "/media_thumbnail/";

// Written by the writer itself or never written as a plain property.
const char* const kOwnElements[] = {"dc:title", "upnp:class", "dc:date", "res"};
// Read before the other attributes of a resource, in this order of precedence.
const char* const kLeadingResAttributes[] = {"res@sampleFrequency", "res@bitrate", "res@nrAudioChannels"};

bool Has(const char* text) { return text && *text; }
// Two NULLs do not count as the same, so names that are missing never match each other.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// A text the document can carry.
bool Writable(const char* text) { return text && IsXmlText(text); }

// "dc:" or "upnp:" followed by an XML name: the namespaces the root declares.
bool IsDidlPropertyName(const char* name) {
    if (!name) return false;
    for (const char* prefix : {"dc:", "upnp:"}) {
        const size_t length = std::strlen(prefix);
        // The first matching prefix settles it: for "dc:creator" only "creator" is checked as an
        // XML name, and a name with another prefix ends up at false.
        if (std::strncmp(name, prefix, length) == 0) return IsXmlName(name + length);
    }
    return false;
}

bool IsOwnElement(const char* name) {
    for (const char* own : kOwnElements)
        if (Same(name, own)) return true;
    return false;
}

bool IsLeadingResAttribute(const char* name) {
    for (const char* leading : kLeadingResAttributes)
        if (Same(name, leading)) return true;
    return false;
}

// The same 8 letters, whatever their case: the record's protocol is http-get.
bool IsHttpGet(const char* protocol) {
    static const char kHttpGet[] = "http-get";
    // Comparing the length first keeps the loop within the text and rules out longer names that
    // merely begin with "http-get".
    if (!protocol || std::strlen(protocol) != sizeof kHttpGet - 1) return false;
    for (size_t i = 0; i < sizeof kHttpGet - 1; ++i) {
        char c = protocol[i];
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kHttpGet[i]) return false;
    }
    return true;
}

bool Attribute(xmlTextWriterPtr writer, const char* name, const char* value) {
    return xmlTextWriterWriteAttribute(writer, XmlChars(name), XmlChars(value)) >= 0;
}

bool TextElement(xmlTextWriterPtr writer, const char* name, const char* text) {
    // Text that XML cannot carry becomes an empty element instead of an error, so the element
    // itself is still there.
    return xmlTextWriterWriteElement(writer, XmlChars(name), XmlChars(Writable(text) ? text : "")) >= 0;
}

// The stored "@id" wins, even when it is empty; the database's object id is asked only when there
// is none. The result is never NULL, which MediaUrl and the child count rely on. The caller does
// not own the text.
const char* ObjectId(IUpnpContentDirectoryItem* item) {
    const char* id = item->GetValue("@id");
    if (id) return id;
    IUpnpDatabaseObjectID* objectId = item->GetObjectID();
    return objectId && objectId->GetString() ? objectId->GetString() : "";
}

// A held reference that is released when it goes.
struct HeldItem {
    IUpnpContentDirectoryItem* item = nullptr;
    ~HeldItem() {
        if (item) item->Release();
    }
};

// One object element in the making.
class ObjectWriter {
public:
    // Keeps references and bare pointers only: the context, the object and the target must outlive
    // the writer. Without a target, m_data is the object itself, so the other methods can read
    // m_data without asking whether there is a reference.
    ObjectWriter(xmlTextWriterPtr writer, const DidlWriteContext& context, IUpnpContentDirectoryItem* object,
                 IUpnpContentDirectoryItem* target, bool creation)
        : m_writer(writer),
          m_context(context),
          m_sources(context.sources ? *context.sources : m_noSources),
          m_object(object),
          m_data(target ? target : object),
          m_hasTarget(target != nullptr),
          m_creation(creation),
          m_base(context.baseUrl ? context.baseUrl : "") {}

    bool Write();

private:
    bool Selected(const char* prefix, const char* name) const { return IsFilterSelected(m_context.filter, prefix, name); }
    bool WriteHead();
    bool WriteProperties(IUpnpContentDirectoryItem* from, bool onlyMissingInData);
    // The attribute rule: pairs of full names ("res@bitrate") written under prefix.
    bool WriteAttributes(const char* prefix, const UpnpNameValuePair* pairs, uint32_t count);
    bool PairWritable(const char* prefix, const UpnpNameValuePair& pair) const;
    bool WriteRes(const UpnpNameValuePair* pairs, uint32_t count, const char* url);
    bool WriteResources();
    bool WriteOwnRecord(const char* protocol);
    bool WriteStored();
    bool WriteTranscoded();
    bool WriteProviderEntries(const char* protocol);
    bool WriteThumbnail();
    std::string MediaUrl(const char* prefix) const { return m_base + prefix + ObjectId(m_data); }

    xmlTextWriterPtr m_writer;
    const DidlWriteContext& m_context;
    // Stands in when the context names no sources, so m_sources can be used without a check; its
    // defaults mean no manager, providers or transcoders.
    const DidlResourceSources m_noSources{};
    const DidlResourceSources& m_sources;
    IUpnpContentDirectoryItem* m_object;  // the object itself (a reference, perhaps)
    IUpnpContentDirectoryItem* m_data;    // what is written: the reference's target, or the object
    bool m_hasTarget;
    bool m_creation;
    std::string m_base;
};

// Writes the element from start tag to end tag. The tag follows the class of the object itself,
// while the decision about resources follows the class of m_data, so a reference is judged there
// by what it points to. On failure it returns at once and leaves the element open.
bool ObjectWriter::Write() {
    const uint32_t objectClass = m_object->GetClassCode();
    const char* element = UpnpClassIsContainer(objectClass) ? "container" : "item";
    if (xmlTextWriterStartElement(m_writer, XmlChars(element)) < 0) return false;
    if (!WriteHead()) return false;
    if (!WriteProperties(m_data, false)) return false;
    // A second round adds what only the reference has; properties the target also has were written
    // in the first.
    if (m_hasTarget && !WriteProperties(m_object, true)) return false;
    const uint32_t dataClass = m_data->GetClassCode();
    if (!UpnpClassIsContainer(dataClass) && dataClass != UPNP_CLASS_UNKNOWN) {
        if (!WriteResources()) return false;
        if (!WriteThumbnail()) return false;
    }
    return xmlTextWriterEndElement(m_writer) >= 0;
}

// Writes the attributes and then the fixed child elements. That order is needed, since the XML
// writer accepts attributes only while the start tag is open, and the first TextElement call
// closes it. The id, parentID, restricted and refID values come from the object itself, so a
// reference keeps its own place in the tree.
bool ObjectWriter::WriteHead() {
    const char* id = ObjectId(m_object);
    const char* parent = m_object->GetValue("@parentID");
    if (!parent && m_object->GetParentID()) parent = m_object->GetParentID()->GetString();
    // The database's own flag decides; a stored attribute can only add to it.
    const char* stored = m_object->GetValue("@restricted");
    const bool restricted = m_object->IsRestricted() || (stored && std::atoi(stored) != 0);
    if (!Attribute(m_writer, "id", Writable(id) ? id : "")) return false;
    if (!Attribute(m_writer, "parentID", Writable(parent) ? parent : "")) return false;
    if (!Attribute(m_writer, "restricted", restricted ? "1" : "0")) return false;
    const char* ref = m_object->GetValue("@refID");
    if (Writable(ref) && !Attribute(m_writer, "refID", ref)) return false;
    if (UpnpClassIsContainer(m_object->GetClassCode())) {
        uint32_t children = 0;
        if (m_context.database) {
            // Counts the objects whose parent is this id; without a database the count stays 0.
            // The casts are there because the pair's fields are not const.
            UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(id)};
            children = m_context.database->GetMatchCount(&filter, 1, 0, nullptr);
        }
        // Room for the longest int, "-2147483648", which takes 11 characters and the terminator.
        char count[16];
        std::snprintf(count, sizeof count, "%d", static_cast<int>(children));
        if (!Attribute(m_writer, "childCount", count) || !Attribute(m_writer, "searchable", "true")) return false;
    }

    // A reference's own title and date win when it has them.
    const char* title = Has(m_object->GetTitle()) ? m_object->GetTitle() : m_data->GetTitle();
    const uint32_t dataClass = m_data->GetClassCode();
    if (!TextElement(m_writer, "dc:title", title ? title : "")) return false;
    if (!TextElement(m_writer, "upnp:class", UpnpClassName(static_cast<int>(dataClass)))) return false;
    // Storage classes get this element whatever the filter says; -1 is the UPnP value for an
    // unknown amount.
    if (dataClass >= UPNP_CLASS_STORAGE_FOLDER && dataClass <= UPNP_CLASS_STORAGE_SYSTEM &&
        !TextElement(m_writer, "upnp:storageUsed", "-1"))
        return false;
    const char* date = Has(m_object->GetValue("dc:date")) ? m_object->GetValue("dc:date") : m_data->GetValue("dc:date");
    // The date is subject to the filter, unlike the title and class above.
    if (Selected("", "dc:date") && Has(date) && Writable(date) && !TextElement(m_writer, "dc:date", date))
        return false;
    return true;
}

// Writes the plain properties of from that the filter selects. With onlyMissingInData, names that
// m_data already has a value for are left out: if both reference and target carry "upnp:artist",
// only the target's is written. Repeated names within from are all kept, so an object may list
// several artists.
bool ObjectWriter::WriteProperties(IUpnpContentDirectoryItem* from, bool onlyMissingInData) {
    const uint32_t count = from->GetElementCount();
    for (uint32_t i = 0; i < count; ++i) {
        const UpnpXmlElement* element = from->GetElement(i);
        if (!element || !element->name || !element->text) continue;
        // WriteHead and the resource methods deal with these names; writing them here too would
        // duplicate them.
        if (IsOwnElement(element->name) || !IsDidlPropertyName(element->name)) continue;
        if (!Writable(element->text) || !Selected("", element->name)) continue;
        if (onlyMissingInData && m_data->GetValue(element->name)) continue;
        if (xmlTextWriterStartElement(m_writer, XmlChars(element->name)) < 0) return false;
        // Has to come before the text, which closes the start tag.
        if (!WriteAttributes(element->name, element->attributes, element->attributeCount)) return false;
        if (xmlTextWriterWriteString(m_writer, XmlChars(element->text)) < 0) return false;
        if (xmlTextWriterEndElement(m_writer) < 0) return false;
    }
    return true;
}

// Tells whether a pair may become an attribute. In "res@bitrate" the name is what follows the
// first '@', and the filter is asked about prefix with "@bitrate". The part before the '@' is not
// compared with prefix.
bool ObjectWriter::PairWritable(const char* prefix, const UpnpNameValuePair& pair) const {
    if (!Has(pair.name) || !Has(pair.value)) return false;
    const char* at = std::strchr(pair.name, '@');
    if (!at || !at[1] || !IsXmlName(at + 1) || !Writable(pair.value)) return false;
    return Selected(prefix, at);
}

bool ObjectWriter::WriteAttributes(const char* prefix, const UpnpNameValuePair* pairs, uint32_t count) {
    if (!pairs) return true;
    // Each pair's attribute name when it may be written at all, and its pass, decided
    // once: the repeat check below looks at every earlier pair again.
    struct Candidate {
        const char* name;  // NULL: not written
        int pass;
    };
    // Up to 32 pairs need no allocation. The vector is sized once, before its data pointer is
    // taken, so that pointer stays valid.
    constexpr uint32_t kOnStack = 32;
    Candidate onStack[kOnStack];
    std::vector<Candidate> onHeap;
    if (count > kOnStack) onHeap.resize(count);
    Candidate* candidates = count > kOnStack ? onHeap.data() : onStack;
    for (uint32_t i = 0; i < count; ++i) {
        const bool writable = PairWritable(prefix, pairs[i]);
        // Pass 0 is for the leading resource attributes and pass 1 for the rest. A pair that may
        // not be written keeps a NULL name, so it is neither written nor counted as a repeat.
        candidates[i] = {writable ? std::strchr(pairs[i].name, '@') + 1 : nullptr,
                         IsLeadingResAttribute(pairs[i].name) ? 0 : 1};
    }
    // Two passes: the leading resource attributes, then the rest. An attribute name may
    // appear once in an element: a later pair of a name already written is left out.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < count; ++i) {
            const Candidate& candidate = candidates[i];
            if (candidate.pass != pass || !candidate.name) continue;
            bool repeated = false;
            for (uint32_t j = 0; j < count && !repeated; ++j) {
                const Candidate& other = candidates[j];
                // True when the other pair had its turn earlier. Given "@bitrate" and then
                // "res@bitrate", the second goes out in pass 0, and the first is dropped in pass 1
                // because both yield the name "bitrate".
                const bool before = other.pass < pass || (other.pass == pass && j < i);
                repeated = j != i && before && other.name && Same(other.name, candidate.name);
            }
            if (!repeated && !Attribute(m_writer, candidate.name, pairs[i].value)) return false;
        }
    }
    return true;
}

// Writes one "res" element, or nothing when the filter leaves out "res", which still counts as
// success. A URL that XML cannot carry leaves the element empty.
bool ObjectWriter::WriteRes(const UpnpNameValuePair* pairs, uint32_t count, const char* url) {
    if (!Selected("res", "")) return true;
    if (xmlTextWriterStartElement(m_writer, XmlChars("res")) < 0) return false;
    if (!WriteAttributes("res", pairs, count)) return false;
    if (xmlTextWriterWriteString(m_writer, XmlChars(Writable(url) ? url : "")) < 0) return false;
    return xmlTextWriterEndElement(m_writer) >= 0;
}

// Goes through the protocol records and picks a source for each usable one. The list read
// beforehand is preferred; otherwise the manager is asked. Without a manager it acts as if there
// were a single http-get record.
bool ObjectWriter::WriteResources() {
    IUpnpConnectionManager* manager = m_sources.connectionManager;
    if (!manager) return WriteOwnRecord("http-get");
    const uint32_t dataClass = m_data->GetClassCode();
    // Classes in this range, and playlist items, are listed for records of other protocols too;
    // the remaining classes only for http-get.
    const bool anyProtocol = (dataClass >= UPNP_CLASS_AUDIO_ITEM && dataClass <= UPNP_CLASS_MUSIC_VIDEO_CLIP) ||
                             dataClass == UPNP_CLASS_PLAYLIST_ITEM;
    const bool read = m_sources.records != nullptr;
    const uint32_t records = read ? m_sources.recordCount : manager->GetProtocolInfoCount();
    for (uint32_t r = 0; r < records; ++r) {
        const UpnpProtocolInfo* record = read ? m_sources.records[r] : manager->GetProtocolInfo(r);
        if (!record || !record->protocol) continue;
        const bool httpGet = IsHttpGet(record->protocol);
        if (!anyProtocol && !httpGet) continue;
        IUpnpResourceProvider* provider = m_sources.resourceProvider;
        // An http-get record is served from here unless a provider is set and declines it. Records
        // of other protocols go to the provider alone, and without a provider they yield nothing.
        const bool own = httpGet && (!provider || provider->AcceptsProtocol(record->protocol, m_data));
        if (own ? !WriteOwnRecord(record->protocol) : !WriteProviderEntries(record->protocol)) return false;
    }
    return true;
}

// Writes the resources of one http-get record in the configured order. During creation only the
// stored ones are written.
bool ObjectWriter::WriteOwnRecord(const char* protocol) {
    if (m_creation) return WriteStored();
    enum Kind { kStored, kTranscoded, kProvider };
    // [transcoded first][provider first]
    static const Kind kOrders[2][2][3] = {{{kStored, kTranscoded, kProvider}, {kProvider, kStored, kTranscoded}},
                                          {{kTranscoded, kStored, kProvider}, {kProvider, kTranscoded, kStored}}};
    // The flags serve as indexes 0 and 1: transcodedFirst true with providerFirst false picks
    // kOrders[1][0], which is transcoded, stored, provider.
    const Kind* order = kOrders[m_sources.transcodedFirst][m_sources.providerFirst];
    for (int k = 0; k < 3; ++k) {
        const Kind kind = order[k];
        const bool written = kind == kStored       ? WriteStored()
                             : kind == kTranscoded ? WriteTranscoded()
                                                   : WriteProviderEntries(protocol);
        if (!written) return false;
    }
    return true;
}

// Writes the stored "res" elements of m_data. One with empty text gets the object's own content
// URL, unless it carries "res@importUri", in which case the text stays empty. Elements whose text
// is NULL are skipped.
bool ObjectWriter::WriteStored() {
    const std::string ownUrl = MediaUrl(kContentPrefix);
    const uint32_t count = m_data->GetElementCount();
    for (uint32_t i = 0; i < count; ++i) {
        const UpnpXmlElement* element = m_data->GetElement(i);
        if (!element || !Same(element->name, "res") || !element->text) continue;
        bool importUri = false;
        for (uint32_t p = 0; element->attributes && p < element->attributeCount; ++p)
            importUri = importUri || Same(element->attributes[p].name, "res@importUri");
        const char* url = element->text[0] || importUri ? element->text : ownUrl.c_str();
        if (!WriteRes(element->attributes, element->attributeCount, url)) return false;
    }
    return true;
}

// Lists the formats the transcoders offer for the object. The URL carries the transcoder's index
// in the array, and skipped transcoders keep theirs, so with the first one offering nothing, the
// second still appears as "transcoder=1".
bool ObjectWriter::WriteTranscoded() {
    for (uint32_t t = 0; t < m_sources.transcoderCount; ++t) {
        IUpnpTranscoder* transcoder = m_sources.transcoders[t];
        UpnpTranscodeFormat* formats = nullptr;
        uint32_t count = 0;
        if (!transcoder || transcoder->GetFormats(m_sources.connection, m_data, &formats, &count) != 0) continue;
        bool written = true;
        for (uint32_t f = 0; formats && f < count && written; ++f) {
            // The fixed parts take 20 characters and two ints at most 22, so with the terminator
            // 43 of the 48 are used.
            char query[48];
            std::snprintf(query, sizeof query, "?transcoder=%d&format=%d", static_cast<int>(t),
                          static_cast<int>(formats[f].formatId));
            const std::string url = MediaUrl(kContentPrefix) + query;
            written = WriteRes(formats[f].attributes, formats[f].attributeCount, url.c_str());
        }
        // Reached after a failed write as well, which is why the loop stops through written and
        // does not return.
        transcoder->FreeFormats(formats, count);
        if (!written) return false;
    }
    return true;
}

bool ObjectWriter::WriteProviderEntries(const char* protocol) {
    IUpnpResourceProvider* provider = m_sources.resourceProvider;
    if (m_creation || !provider) return true;
    UpnpResourceEntry* entries = nullptr;
    uint32_t count = 0;
    // A provider that reports an error adds no entries, and the rest of the object is still
    // written.
    if (provider->GetResources(m_sources.connection, m_base.c_str(), protocol, m_data, &entries, &count) != 0)
        return true;
    bool written = true;
    for (uint32_t e = 0; entries && e < count && written; ++e) {
        if (entries[e].url) written = WriteRes(entries[e].attributes, entries[e].attributeCount, entries[e].url);
    }
    provider->FreeResources(entries);
    return written;
}

// Adds a thumbnail link when the provider has a picture: a "res" element for video classes,
// "upnp:albumArtURI" for audio classes. Other classes get none.
bool ObjectWriter::WriteThumbnail() {
    IUpnpThumbnailProvider* thumbnails = m_sources.thumbnailProvider;
    const uint32_t dataClass = m_data->GetClassCode();
    const bool audio = dataClass >= UPNP_CLASS_AUDIO_ITEM && dataClass <= UPNP_CLASS_AUDIO_BOOK;
    const bool video = dataClass >= UPNP_CLASS_VIDEO_ITEM && dataClass <= UPNP_CLASS_MUSIC_VIDEO_CLIP;
    if (m_creation || !thumbnails || !(audio || video)) return true;
    Quorvan::Nevrasca::INetStream* stream = thumbnails->OpenThumbnail(m_data);
    if (!stream) return true;
    const char* mime = thumbnails->GetMimeType();
    stream->Release();  // it only proves that there is one
    // The type is required in both cases, although only the video branch writes it out.
    if (!Writable(mime)) return true;
    const std::string url = MediaUrl(kThumbnailPrefix);
    if (video) {
        if (!Selected("res", "")) return true;
        const char* profile = thumbnails->GetDlnaProfile();
        // With type "image/jpeg" and no profile this gives "http-get:*:image/jpeg:*".
        const std::string info = std::string("http-get:*:") + mime + ":" + (Writable(profile) ? profile : "*");
        if (xmlTextWriterStartElement(m_writer, XmlChars("res")) < 0) return false;
        if (!Attribute(m_writer, "protocolInfo", info.c_str())) return false;
    } else {
        if (!Selected("", "upnp:albumArtURI")) return true;
        if (xmlTextWriterStartElement(m_writer, XmlChars("upnp:albumArtURI")) < 0) return false;
        // The profile every album art of the server is listed with.
        if (!Attribute(m_writer, "dlna:profileID", "JPEG_TN") ||
            !Attribute(m_writer, "xmlns:dlna", "urn:schemas-dlna-org:metadata-1-0/"))
            return false;
    }
    // Both branches leave their element open, with its attributes written, for the URL that
    // follows here.
    if (xmlTextWriterWriteString(m_writer, XmlChars(url.c_str())) < 0) return false;
    return xmlTextWriterEndElement(m_writer) >= 0;
}
}  // namespace

// Only the first match is handed back. It carries a reference of its own, so the enumerator can be
// released before returning, and the caller has to release the item.
IUpnpContentDirectoryItem* FindDatabaseObject(IUpnpDatabase* database, const char* id) {
    if (!database || !id) return nullptr;
    UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>(id)};
    IUpnpContentDirectoryItemEnumerator* found = database->Query(&filter, 1, 0, nullptr, nullptr, -1, 1, nullptr);
    if (!found) return nullptr;
    IUpnpContentDirectoryItem* item = found->First();
    found->Release();
    return item;
}

// Leaves the root open for the objects to follow; the caller ends it. The dc and upnp prefixes
// declared here are the ones IsDidlPropertyName lets through, so the two have to change together.
bool StartDidlLite(xmlTextWriterPtr writer) {
    return xmlTextWriterStartElement(writer, XmlChars("DIDL-Lite")) >= 0 &&
           Attribute(writer, "xmlns", kDidlLiteNamespace) &&
           Attribute(writer, "xmlns:dc", "http://purl.org/dc/elements/1.1/") &&
           Attribute(writer, "xmlns:upnp", kUpnpNamespace) &&
           Attribute(writer, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") &&
           Attribute(writer, "xsi:schemaLocation", kSchemaLocation);
}

bool WriteDidlObject(xmlTextWriterPtr writer, const DidlWriteContext& context, IUpnpContentDirectoryItem* item,
                     bool creation) {
    if (!writer || !item) return false;
    // Matched by the Release in self, so the caller's own reference is not used up on any return
    // path.
    item->AddRef();
    HeldItem self{item};
    HeldItem target;
    const char* ref = item->GetValue("@refID");
    // Only one step is followed: a target that is itself a reference is not resolved further. When
    // no target is found, the object is written from its own data.
    if (ref) target.item = context.findTarget ? context.findTarget(context.finder, ref) : FindDatabaseObject(context.database, ref);
    ObjectWriter object(writer, context, item, target.item, creation);
    return object.Write();
}
