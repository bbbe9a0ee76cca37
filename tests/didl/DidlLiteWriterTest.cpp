// The DIDL-Lite writer over fixture objects: golden documents for a container, a track
// with album art, a video, a photo, a reference and a dead reference under the Filters
// NULL, "*" and "dc:title,res"; the order of resources for the four orderings of
// transcoded and provider entries; the protocol records that decide which resources are
// listed; and texts that would break a document. Every document must parse, and no
// stack-only property may appear in any of them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "core/soap/XmlReading.h"
#include "core/soap/XmlWriting.h"
#include "database/CItemEnumerator.h"
#include "didl/DidlFilter.h"
#include "didl/DidlLiteWriter.h"
#include "didl/UpnpClassCode.h"
#include "support/MemoryStream.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Stored resources are expected under this text followed by /media_content/ and the object id, so
// item 20 ends in /media_content/20.
const char kBase[] = "http://10.0.0.1:8200";

// Owns the strings that UpnpNameValuePair only points to; FakeItem hands out addresses inside
// them.
struct Pair {
    std::string name, value;
};
struct Element {
    std::string name;
    // Separates a null text from an empty one: false gives the writer a null pointer, while true
    // with "" gives it a pointer to an empty string, as the stored res records do.
    bool hasText;
    std::string text;
    std::vector<Pair> pairs;
};

class FakeId : public IUpnpDatabaseObjectID {
public:
    explicit FakeId(std::string text) : m_text(std::move(text)) {}
    // The count is fixed because an id is a member of its FakeItem and lives exactly as long as
    // that item.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    const char* GetString() override { return m_text.c_str(); }

private:
    std::string m_text;
};

// An object built from element records; the record without a name carries "@id",
// "@parentID" and "@refID".
class FakeItem : public IUpnpContentDirectoryItem {
public:
    // Builds the interface's pointer structures in three layers: m_source owns the strings,
    // m_pairs holds arrays of pointers into them, and m_elements points into both. Each layer must
    // be finished before the next one takes addresses from it.
    FakeItem(const std::string& id, const std::string& parent, uint32_t classCode, const std::string& title,
             bool restricted, std::vector<Element> elements, const std::string& ref = "")
        : m_id(id), m_parent(parent), m_class(classCode), m_title(title), m_restricted(restricted) {
        // The nameless record goes in first, so it is element 0. A reference differs from a plain
        // object only by the extra "@refID" pair added below.
        Element head{"", false, "", {{"@id", id}, {"@parentID", parent}}};
        if (!ref.empty()) head.pairs.push_back({"@refID", ref});
        m_source.push_back(head);
        for (Element& e : elements) m_source.push_back(std::move(e));
        // From here on raw pointers into m_source are kept. Another push_back to it could move the
        // strings and leave those pointers dangling, so the vector must already be complete.
        for (Element& e : m_source) {
            std::vector<UpnpNameValuePair> pairs;
            // Taking &s[0] of an empty string is valid and yields its terminator, so an empty
            // value arrives as "" and not as null.
            for (Pair& p : e.pairs) pairs.push_back({&p.name[0], &p.value[0]});
            m_pairs.push_back(pairs);
        }
        // Runs as a separate loop once m_pairs is full, since each element keeps a pointer to its
        // array there. The pointers also mean that a FakeItem must not be copied: the copy would
        // still point into the first object.
        for (size_t i = 0; i < m_source.size(); ++i) {
            Element& e = m_source[i];
            // An empty name, a missing text and an empty pair list all become null pointers here;
            // for the pair list the count is then 0.
            m_elements.push_back({e.name.empty() ? nullptr : &e.name[0], e.hasText ? &e.text[0] : nullptr,
                                  m_pairs[i].empty() ? nullptr : m_pairs[i].data(),
                                  static_cast<uint32_t>(m_pairs[i].size())});
        }
    }
    // Counts without ever deleting, because the items belong to a unique_ptr or to the stack. A
    // test can therefore still read the count after writing and compare it with the initial 1.
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    IUpnpDatabaseObjectID* GetObjectID() override { return &m_id; }
    IUpnpDatabaseObjectID* GetParentID() override { return &m_parent; }
    uint32_t GetClassCode() override { return m_class; }
    const char16_t* GetFilePath() override { return u"/music/a.mp3"; }
    const char* GetTitle() override { return m_title.c_str(); }
    const char* GetMimeType() override { return nullptr; }
    const char* GetProtocolInfo() override { return nullptr; }
    uint32_t GetElementCount() override { return static_cast<uint32_t>(m_elements.size()); }
    const UpnpXmlElement* GetElement(uint32_t i) override { return i < m_elements.size() ? &m_elements[i] : nullptr; }
    // Searches elements in order, the text of each before its attributes, and lets n fall only on
    // a name match. Asking the video item for "res@protocolInfo" with n = 1 passes the first res,
    // which lowers n to 0, and returns the value from the second. A matching element without text
    // returns null, just like no match.
    const char* GetNthValue(const char* name, uint32_t n) override {
        for (const UpnpXmlElement& e : m_elements) {
            // The null test comes first because the leading record has no name; its attributes are
            // still searched below, which is how "@id" is found.
            if (e.name && std::string(e.name) == name && n-- == 0) return e.text;
            for (uint32_t p = 0; p < e.attributeCount; ++p)
                if (std::string(e.attributes[p].name) == name && n-- == 0) return e.attributes[p].value;
        }
        return nullptr;
    }
    const char* GetValue(const char* name) override { return GetNthValue(name, 0); }
    bool IsRestricted() override { return m_restricted; }

    std::atomic<int32_t> refs{1};

private:
    FakeId m_id, m_parent;
    uint32_t m_class;
    std::string m_title;
    bool m_restricted;
    std::vector<Element> m_source;
    std::vector<std::vector<UpnpNameValuePair>> m_pairs;
    std::vector<UpnpXmlElement> m_elements;
};

// Answers the two questions the writer asks: an object by id, a container's child count.
class FakeDatabase : public IUpnpDatabase {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    IUpnpDatabaseObjectID* CreateObjectID(const char*) override { return nullptr; }
    int32_t AddObject(IUpnpDatabaseObjectID*, const UpnpXmlElement*, int32_t, IUpnpDatabaseObjectID**,
                      int32_t) override { return -1; }
    int32_t UpdateObject(IUpnpDatabaseObjectID*, const UpnpXmlElement*, const UpnpXmlElement*, int32_t,
                         int32_t) override { return -1; }
    int32_t DeleteItem(IUpnpContentDirectoryItem*, int32_t) override { return -1; }
    int32_t DeleteObjects(const UpnpNameValuePair*, int32_t, int32_t) override { return -1; }
    int32_t GetVariable(char*, uint32_t*, const char*, int32_t) override { return -1; }
    // Returns an enumerator in every case; it stays empty unless the query is a single "@id"
    // filter with a registered id. An unresolvable reference thus looks like a query with no rows,
    // not like a failed call.
    IUpnpContentDirectoryItemEnumerator* Query(const UpnpNameValuePair* filters, int32_t count, int32_t,
                                               const char*, const char*, int32_t, int32_t, uint32_t*) override {
        CItemEnumerator* items = CItemEnumerator::Create(nullptr);
        // The count() test comes before operator[], which would otherwise insert a null item for
        // an unknown id.
        if (count == 1 && std::string(filters[0].name) == "@id" && objects.count(filters[0].value))
            items->AddItem(objects[filters[0].value]);
        return items;
    }
    // Answers only a single "@parentID" filter. Parents that are not registered, like other kinds
    // of query, have 0 children.
    uint32_t GetMatchCount(const UpnpNameValuePair* filters, int32_t count, int32_t, const char*) override {
        if (count != 1 || std::string(filters[0].name) != "@parentID") return 0;
        return children.count(filters[0].value) ? children[filters[0].value] : 0;
    }
    int32_t GetOrCreateRole(const char*, const char*, int32_t*) override { return -1; }
    void AddObserver(IUpnpDatabaseObserver*) override {}
    void RemoveObserver(IUpnpDatabaseObserver*) override {}

    // Borrowed pointers, so the items must outlive the lookups. Leaving an id out of this map is
    // what makes a reference to it dead.
    std::map<std::string, IUpnpContentDirectoryItem*> objects;
    std::map<std::string, uint32_t> children;
};

class RefStream : public MemoryStream {
public:
    // Three arbitrary bytes are enough, as the tests check the references taken on the stream and
    // not its content.
    RefStream() : MemoryStream(std::vector<uint8_t>{1, 2, 3}, u"/thumb.jpg") {}
    int32_t AddRef() override { return ++refs; }
    // Replaces the base class's counting so that reaching 0 destroys nothing: the stream is a
    // member of FakeThumbnails.
    int32_t Release() override { return --refs; }
    std::atomic<int32_t> refs{1};
};

class FakeThumbnails : public IUpnpThumbnailProvider {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Each call hands out the same stream with one more reference, which the caller has to
    // release. The golden test expects the count to be back at 1 after three documents.
    Quorvan::Nevrasca::INetStream* OpenThumbnail(IUpnpContentDirectoryItem*) override {
        ++opened;
        stream.AddRef();
        return &stream;
    }
    const char* GetMimeType() override { return "image/jpeg"; }
    const char* GetDlnaProfile() override { return profile; }
    RefStream stream;
    int opened = 0;
    const char* profile = "JPEG_TN";
};

// One format per transcoder, its id given.
class FakeTranscoder : public IUpnpTranscoder {
public:
    // m_format keeps the address of m_pairs, so a copied transcoder would point at the pairs of
    // the first one.
    explicit FakeTranscoder(int32_t id) : m_format{id, m_pairs, 1} {}
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Lends a pointer to the member instead of allocating, which is why FreeFormats has nothing to
    // free and merely counts the call.
    int32_t GetFormats(IUpnpClientHandler*, IUpnpContentDirectoryItem*, UpnpTranscodeFormat** formats,
                       uint32_t* count) override {
        *formats = &m_format;
        *count = 1;
        ++asked;
        return 0;
    }
    void FreeFormats(UpnpTranscodeFormat*, uint32_t) override { ++freed; }
    int32_t OpenSession(const char16_t*, const char*, int32_t, int32_t, IUpnpTranscodingSession**) override {
        return -1;
    }
    int asked = 0, freed = 0;

private:
    UpnpNameValuePair m_pairs[1] = {{const_cast<char*>("res@protocolInfo"),
                                     const_cast<char*>("http-get:*:audio/L16:*")}};
    // Its id ends up in the URL: the transcoder made with 5 and placed first in the list is
    // expected as transcoder=0 and format=5.
    UpnpTranscodeFormat m_format;
};

class FakeResources : public IUpnpResourceProvider {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Reports two entries of which the second has a null URL, so a document should show one
    // provider resource for each call.
    int32_t GetResources(IUpnpClientHandler*, const char*, const char* protocol, IUpnpContentDirectoryItem*,
                         UpnpResourceEntry** entries, uint32_t* count) override {
        // Kept in call order and in the spelling received, so a test can see which records led to
        // a question and that "HTTP-GET" is passed on unchanged.
        protocols.push_back(protocol);
        *entries = m_entries;
        *count = 2;
        return 0;
    }
    void FreeResources(UpnpResourceEntry*) override { ++freed; }
    // A refusal concerns the stored resource only; GetResources still delivers its entries, and
    // they are still expected in the document.
    bool AcceptsProtocol(const char*, IUpnpContentDirectoryItem*) override { return accepts; }
    bool accepts = true;
    std::vector<std::string> protocols;
    int freed = 0;

private:
    UpnpNameValuePair m_pairs[1] = {{const_cast<char*>("res@protocolInfo"),
                                     const_cast<char*>("http-get:*:audio/mpeg:*")}};
    UpnpResourceEntry m_entries[2] = {{const_cast<char*>("http://provider/1"), m_pairs, 1},
                                      {nullptr, nullptr, 0}};
};

// The service is reference counted, so the unique_ptr gives back its reference instead of calling
// delete.
struct ManagerRelease {
    void operator()(IUpnpConnectionManager* m) const { m->Release(); }
};

// A ConnectionManager with records of these protocols (one format each).
std::unique_ptr<IUpnpConnectionManager, ManagerRelease> Manager(const std::vector<const char*>& protocols) {
    std::unique_ptr<IUpnpConnectionManager, ManagerRelease> manager(GetUpnpConnectionManagerService(nullptr, nullptr));
    for (const char* protocol : protocols) {
        UpnpNameValuePair format{const_cast<char*>("audio/mpeg"), nullptr};
        UpnpProtocolInfo record{const_cast<char*>(protocol), nullptr, &format, 1, nullptr};
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(manager->AddProtocolInfo(&record), 0);
    }
    return manager;
}

// The whole document of the objects, or "(failed)".
std::string Document(const DidlWriteContext& context, const std::vector<IUpnpContentDirectoryItem*>& items,
                     bool creation = false) {
    // Stops at the first object that cannot be written and returns false, so one bad object turns
    // the whole document into "(failed)" instead of leaving a shortened one.
    auto write = [&](xmlTextWriterPtr writer) {
        if (!StartDidlLite(writer)) return false;
        for (IUpnpContentDirectoryItem* item : items)
            if (!WriteDidlObject(writer, context, item, creation)) return false;
        return true;
    };
    XmlOutput out = WriteXmlDocument(false, write);
    // The length is passed along with the text, so the string does not depend on a terminator.
    return out ? std::string(XmlOutputText(out), XmlOutputLength(out)) : "(failed)";
}

// A failed write also counts as unparsable here, since the text "(failed)" is not XML.
bool Parses(const std::string& document) {
    return ReadUntrustedXml(document.data(), static_cast<uint32_t>(document.size())) != nullptr;
}

// Every "res" text in document order.
std::vector<std::string> ResTexts(const std::string& document) {
    std::vector<std::string> texts;
    // The closing tag has a slash after the bracket and so does not match "<res". Texts are cut
    // out as they stand in the document, without resolving entities, so expected URLs must contain
    // &amp; and not a bare ampersand.
    for (size_t at = document.find("<res"); at != std::string::npos; at = document.find("<res", at + 1)) {
        const size_t start = document.find('>', at) + 1;
        texts.push_back(document.substr(start, document.find("</res>", start) - start));
    }
    return texts;
}

// The six fixture objects with their surroundings.
struct Fixtures {
    Fixtures() {
        // Shared attribute set of the track. The names carry the "res@" prefix under which the
        // writer and GetNthValue receive them.
        const std::vector<Pair> trackRes = {{"res@protocolInfo", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"},
                                            {"res@size", "4096"},
                                            {"res@duration", "0:03:25.000"},
                                            {"res@nrAudioChannels", "2"},
                                            {"res@bitrate", "16000"},
                                            {"res@sampleFrequency", "44100"}};
        // The container has the id under which three children are registered below, matching the
        // three fixtures with parent 7: 20, 30 and 40.
        items.emplace_back(new FakeItem("7", "0", UPNP_CLASS_STORAGE_FOLDER, "Music", true,
                                        {{"dc:title", true, "Music", {}},
                                         {"upnp:class", true, "object.container.storageFolder", {}},
                                         {"vovizi:filepath", true, "/home/me/Music", {}}}));
        // The title mixes both kinds of quotes, an ampersand, angle brackets and multi-byte UTF-8.
        // Its literal is split after \x9c because a hex escape takes every hex digit that follows,
        // and the b and e of "ber" are hex digits. The two vovizi records are the ones that must
        // stay out of the document.
        items.emplace_back(new FakeItem(
            "20", "7", UPNP_CLASS_MUSIC_TRACK, "Rock'n'Roll & \"Blues\" \xc3\x9c" "ber <Caf\xc3\xa9>", false,
            {{"dc:title", true, "Rock'n'Roll & \"Blues\" \xc3\x9c" "ber <Caf\xc3\xa9>", {}},
             {"upnp:class", true, "object.item.audioItem.musicTrack", {}},
             {"upnp:artist", true, "Kay & Co", {{"upnp:artist@role", "Performer"}}},
             {"upnp:album", true, "Blue", {}},
             {"dc:date", true, "2011-05-01", {}},
             {"vovizi:filepath", true, "/home/me/Music/a.mp3", {}},
             {"vovizi:date", true, "2011", {}},
             {"res", true, "", trackRes}}));
        // One resource brings its own URL as text; the other has an empty text and an import
        // address as an attribute.
        items.emplace_back(new FakeItem(
            "30", "7", UPNP_CLASS_VIDEO_ITEM, "Clip", false,
            {{"res", true, "http://elsewhere/v.mp4", {{"res@protocolInfo", "http-get:*:video/mp4:*"}}},
             {"res", true, "", {{"res@protocolInfo", "http-get:*:video/mp4:*"}, {"res@importUri", "http://in/1"}}}}));
        items.emplace_back(new FakeItem(
            "40", "7", UPNP_CLASS_PHOTO, "Beach", false,
            {{"upnp:album", true, "Summer", {}},
             {"dc:date", true, "2012-07-04", {}},
             {"res", true, "", {{"res@protocolInfo", "http-get:*:image/jpeg:*"}, {"res@resolution", "640x480"}}}}));
        // A reference to the track with an empty title and just a genre of its own. The track is
        // registered in the database, so this lookup succeeds.
        items.emplace_back(new FakeItem("50", "4", UPNP_CLASS_MUSIC_TRACK, "", false,
                                        {{"upnp:genre", true, "Jazz", {}}}, "20"));
        // Refers to 999, which is not registered, so the query comes back empty. Unlike the live
        // reference it has a title and a resource of its own.
        items.emplace_back(new FakeItem("60", "4", UPNP_CLASS_MUSIC_TRACK, "Gone", false,
                                        {{"upnp:genre", true, "Jazz", {}},
                                         {"res", true, "", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}}}},
                                        "999"));
        // Only the track can be looked up by id. The pointer stays valid because items owns the
        // object for the life of the fixture.
        database.objects["20"] = items[1].get();
        database.children["7"] = 3;
        // The manager already exists at this point, since default member initialisers run before
        // the constructor body.
        sources.connectionManager = manager.get();
        sources.thumbnailProvider = &thumbnails;
        context.database = &database;
        context.baseUrl = kBase;
        context.sources = &sources;
    }
    // The pointers are borrowed and no reference is added, so the counts checked later reflect the
    // writer's work alone.
    std::vector<IUpnpContentDirectoryItem*> All() {
        std::vector<IUpnpContentDirectoryItem*> all;
        for (auto& item : items) all.push_back(item.get());
        return all;
    }
    std::vector<std::unique_ptr<FakeItem>> items;
    FakeDatabase database;
    FakeThumbnails thumbnails;
    // A single http-get record, so unless a test replaces the manager, stored resources are listed
    // once.
    std::unique_ptr<IUpnpConnectionManager, ManagerRelease> manager = Manager({"http-get"});
    DidlResourceSources sources;
    DidlWriteContext context;
};

TEST(DidlLiteWriter, GoldenDocumentsUnderEachFilter) {
    Fixtures fixtures;
    const struct {
        const char* label;
        const char* filter;
    } filters[] = {{"NULL", nullptr}, {"*", "*"}, {"dc:title,res", "dc:title,res"}};
    std::string all;
    for (const auto& f : filters) {
        // The context is reused with nothing but the filter changed, so differences between the
        // three sections come from the filter.
        fixtures.context.filter = f.filter;
        const std::string document = Document(fixtures.context, fixtures.All());
        EXPECT_TRUE(Parses(document)) << document;
        EXPECT_EQ(document.find("vovizi"), std::string::npos) << document;
        // The label separates the sections. The golden file holds them in the order of the table,
        // so reordering or adding rows changes the expected text.
        all += std::string("== Filter ") + f.label + "\n" + document;
    }
    for (auto& item : fixtures.items) EXPECT_EQ(item->refs, 1);  // every reference taken was given back
    // Checked after all three filters, so a single stream reference that was kept in any of them
    // shows up.
    EXPECT_EQ(fixtures.thumbnails.stream.refs, 1);

    // Opened in binary mode so that line ends are compared byte for byte.
    std::ifstream golden(QV_DIDL_TEST_DIR "/golden/fixture-objects.txt", std::ios::binary);
    std::stringstream expected;
    expected << golden.rdbuf();
    // Written only on a mismatch, for comparison with the golden file. A golden file that cannot
    // be opened reads as empty and takes this path too.
    if (all != expected.str()) std::ofstream(QV_DIDL_TEST_OUT "/fixture-objects.actual.txt") << all;
    EXPECT_EQ(all, expected.str()) << "actual written to " QV_DIDL_TEST_OUT "/fixture-objects.actual.txt";
}

// The resources of one own http-get record in each ordering of transcoded (T) and
// provider (A) entries; the provider's entry without a URL is skipped, and every
// transcoder and provider list is handed back once.
TEST(DidlLiteWriter, ResourceOrderForTheFourOrderings) {
    const std::string stored = std::string(kBase) + "/media_content/20";
    // The first number is the transcoder's position in the array, the second the id of its format.
    // The ampersand is written as an entity because ResTexts returns raw document text.
    const std::string first = stored + "?transcoder=0&amp;format=5";
    const std::string second = stored + "?transcoder=1&amp;format=9";
    const std::string provided = "http://provider/1";
    // The two flags act independently: a puts the provider's entry before or after everything
    // else, and t puts the transcoded entries before or after the stored one. With t false and a
    // true this gives provider, stored, first, second.
    const struct {
        bool t, a;
        std::vector<std::string> order;
    } cases[] = {{true, true, {provided, first, second, stored}},
                 {true, false, {first, second, stored, provided}},
                 {false, true, {provided, stored, first, second}},
                 {false, false, {stored, first, second, provided}}};
    for (const auto& c : cases) {
        Fixtures fixtures;
        FakeTranscoder t0(5), t1(9);
        IUpnpTranscoder* transcoders[] = {&t0, &t1};
        FakeResources provider;
        fixtures.sources.transcoders = transcoders;
        fixtures.sources.transcoderCount = 2;
        fixtures.sources.resourceProvider = &provider;
        fixtures.sources.transcodedFirst = c.t;
        fixtures.sources.providerFirst = c.a;
        fixtures.context.filter = "*";
        const std::string document = Document(fixtures.context, {fixtures.items[1].get()});
        EXPECT_TRUE(Parses(document)) << document;
        EXPECT_EQ(ResTexts(document), c.order) << c.t << c.a << "\n" << document;
        // One record and one item lead to one question per transcoder. The counters are compared
        // again after the creation document, where an unchanged 1 shows that nobody was asked.
        EXPECT_EQ(t0.asked, 1);
        EXPECT_EQ(t0.freed, 1);
        EXPECT_EQ(provider.freed, 1);

        // Creation lists the stored resource alone and asks nobody.
        const std::string created = Document(fixtures.context, {fixtures.items[1].get()}, true);
        EXPECT_EQ(ResTexts(created), std::vector<std::string>{stored});
        // The fixture still has a thumbnail provider here, so the missing album art is due to the
        // creation flag.
        EXPECT_EQ(created.find("albumArtURI"), std::string::npos);
        EXPECT_EQ(t0.asked, 1);
        EXPECT_EQ(provider.freed, 1);
    }
}

// Which records of the ConnectionManager produce what, for an audio item and a photo.
TEST(DidlLiteWriter, ProtocolRecordsDecideTheResources) {
    const std::string stored = std::string(kBase) + "/media_content/";
    const std::string provided = "http://provider/1";
    // Each record contributes its own run of resources. For the track, HTTP-GET gives the stored
    // entry and the provider's, as case does not matter, and rtsp-rtp-udp then gives the
    // provider's alone, which makes three. For the photo the rtsp record is passed over without
    // asking the provider.
    const struct {
        std::vector<const char*> protocols;
        bool accepts;
        // An index into Fixtures::items, not an object id.
        size_t item;  // 1 the track, 3 the photo
        std::vector<std::string> res;
        std::vector<std::string> asked;
    } cases[] = {
        {{"http-get"}, true, 1, {stored + "20", provided}, {"http-get"}},
        {{"HTTP-GET", "rtsp-rtp-udp"}, true, 1, {stored + "20", provided, provided}, {"HTTP-GET", "rtsp-rtp-udp"}},
        // Refused by the provider: only its own entries.
        {{"http-get"}, false, 1, {provided}, {"http-get"}},
        // Pictures list only http-get records.
        {{"rtsp-rtp-udp", "http-get"}, true, 3, {stored + "40", provided}, {"http-get"}},
        // A protocol that only begins like http-get is another protocol.
        {{"http-getx", "http"}, true, 3, {}, {}},
        // Stored resources once per own record.
        {{"http-get", "http-get"}, true, 3, {stored + "40", provided, stored + "40", provided}, {"http-get", "http-get"}},
        {{}, true, 1, {}, {}},
    };
    for (const auto& c : cases) {
        Fixtures fixtures;
        auto manager = Manager(c.protocols);
        FakeResources provider;
        provider.accepts = c.accepts;
        fixtures.sources.connectionManager = manager.get();
        fixtures.sources.resourceProvider = &provider;
        // Removed so that no thumbnail can add to the lists compared here.
        fixtures.sources.thumbnailProvider = nullptr;
        fixtures.context.filter = "*";
        const std::string document = Document(fixtures.context, {fixtures.items[c.item].get()});
        EXPECT_EQ(ResTexts(document), c.res) << document;
        // Compares the questions as well as the resources, because a provider that was asked
        // needlessly would not always show in the document.
        EXPECT_EQ(provider.protocols, c.asked);
    }
    // Without a ConnectionManager the stored resources are listed once.
    Fixtures fixtures;
    // No manager is a different case from one without records: the empty record list above yields
    // no resource at all, while null yields the stored one.
    fixtures.sources.connectionManager = nullptr;
    fixtures.context.filter = "res";
    EXPECT_EQ(ResTexts(Document(fixtures.context, {fixtures.items[3].get()})),
              std::vector<std::string>{stored + "40"});
}

// Texts and names that would break the document are left out; the title stays, empty.
TEST(DidlLiteWriter, UnwritableTextsAreLeftOut) {
    Fixtures fixtures;
    // Each record has a different defect: 0xff never occurs in UTF-8, the byte 1 is not allowed in
    // XML 1.0, c0 af is an overlong and therefore invalid sequence, and foo and x are undeclared
    // prefixes. A second bitrate would repeat an attribute, which makes a document ill-formed.
    FakeItem odd("70", "7", UPNP_CLASS_MUSIC_TRACK, "bad \xff title", false,
                 {{"upnp:artist", true, "ok", {{"upnp:artist@role", "bad\x01"}, {"upnp:artist@x:y", "1"}}},
                  {"upnp:genre", true, "bad \xc0\xaf", {}},
                  {"foo:bar", true, "undeclared prefix", {}},
                  {"upnp:bad name", true, "x", {}},
                  {"dlna:profile", true, "x", {}},
                  {"vovizi:secret", true, "x", {}},
                  {"res", true, "", {{"res@bitrate", "1"}, {"res@bitrate", "2"}, {"res@protocolInfo", "p"}}}});
    fixtures.context.filter = "*";
    const std::string document = Document(fixtures.context, {&odd});
    // Fatal, because searching for fragments says little about a document that does not parse.
    ASSERT_TRUE(Parses(document)) << document;
    EXPECT_NE(document.find("<dc:title></dc:title>"), std::string::npos) << document;
    // The bad role and the x:y attribute are dropped one by one; the element and its valid text
    // remain.
    EXPECT_NE(document.find("<upnp:artist>ok</upnp:artist>"), std::string::npos) << document;
    // The bracket in "<dlna:profile" limits that search to an element of this name.
    for (const char* absent : {"genre", "foo:bar", "bad name", "<dlna:profile", "vovizi", "x:y", "bitrate=\"2\""})
        EXPECT_EQ(document.find(absent), std::string::npos) << absent << "\n" << document;
    // Of two attributes with the same name the first is kept, and the one after the duplicate is
    // still written.
    EXPECT_NE(document.find("<res bitrate=\"1\" protocolInfo=\"p\">"), std::string::npos) << document;
}

TEST(DidlFilter, SelectionRule) {
    // The combined filter has 9 + 3000 + 1 + 5000 = 8010 characters, so a match that cut the
    // filter or a name at a smaller size would miss the last entry.
    const std::string longName(5000, 'n');
    const std::string longFilter = "dc:title," + std::string(3000, 'x') + "," + longName;
    // Prefix and name are joined before the comparison: "res" with "@bitrate" needs the entry
    // "res@bitrate", and "res" alone does not select it. "@protocolInfo" is selected under
    // "dc:title" although it is not listed, but not under a null filter. A leading star selects
    // everything, whatever follows it. Letter case counts, and one extra n in front of the long
    // name prevents its match.
    const struct {
        const char* filter;
        const char* prefix;
        const char* name;
        bool selected;
    } cases[] = {
        {nullptr, "res", "@protocolInfo", false}, {nullptr, "dc:title", "", false},
        {"*", "", "", true},                      {"*anything", "res", "@bitrate", true},
        {"dc:title", "", "", false},              {"dc:title", "res", "@protocolInfo", true},
        {"dc:title,res", "res", "", true},         {"dc:title,res", "res", "@bitrate", false},
        {"dc:title,upnp:artist", "", "upnp:artist", true}, {"dc:title,upnp:artist", "", "title", true},
        {"dc:title,upnp:artist", "", "upnp:Artist", false}, {"", "res", "", false},
        {"res@bitrate", "res", "@bitrate", true},  {"res", "res", "@bitrate", false},
        {longFilter.c_str(), "", longName.c_str(), true}, {longFilter.c_str(), "n", longName.c_str(), false},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that a failing long case does not flood the output.
        EXPECT_EQ(IsFilterSelected(c.filter, c.prefix, c.name), c.selected)
            << (c.filter ? std::string(c.filter).substr(0, 40) : "NULL") << " / " << c.prefix << " / "
            << std::string(c.name).substr(0, 40);
    }
}

}  // namespace
