/*
 * Checks the objects that a query hands back: items built from attribute records, from database
 * rows or as the fixed root, the IDs they carry, and the enumerator that lists them. Describe
 * flattens an item into lines so that it can be compared as a whole, and FromRecords builds one
 * without a database. The row tests store records first, load the node through the two SQL
 * statements, and compare the result with the same records built directly. The objects are
 * reference counted, so the tests release what they obtain, and some check the count that Release
 * returns.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/CDatabaseObjectID.h"
#include "database/CItemEnumerator.h"
#include "database/CItemInfo.h"
#include "support/CountingHost.h"

using namespace DbTest;

namespace {
// An item's elements as "name=text[pair=value,...]" lines, NULL parts shown as "NULL".
std::vector<std::string> Describe(CItemInfo* item) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < item->GetElementCount(); ++i) {
        const UpnpXmlElement* e = item->GetElement(i);
        std::string line = std::string(e->name ? e->name : "NULL") + "=" + (e->text ? e->text : "NULL") + "[";
        // A pair's name and value are appended without a null check, so Describe relies on items
        // holding no pair without a value.
        for (uint32_t j = 0; j < e->attributeCount; ++j)
            line += std::string(j ? "," : "") + e->attributes[j].name + "=" + e->attributes[j].value;
        lines.push_back(line + "]");
    }
    return lines;
}

struct Ids {
    CDatabaseObjectID* parent = CDatabaseObjectID::Create(nullptr, int64_t{12});
    CDatabaseObjectID* id = CDatabaseObjectID::Create(nullptr, int64_t{34});
    ~Ids() {
        parent->Release();
        id->Release();
    }
};

// The item outlives ids, whose destructor releases both IDs on return. It therefore needs a hold
// of its own on them, since the tests call GetObjectID and GetParentID later.
CItemInfo* FromRecords(const Records& records) {
    Ids ids;
    return CItemInfo::CreateItemFromAttributes(nullptr, ids.parent, ids.id, records.data(),
                                               static_cast<uint32_t>(records.size()));
}

// The first record has neither name nor text and only carries a pair. The two res records share a
// name, so that a lookup by index has more than one match to choose from.
const Records kTrack({
    {kNull, kNull, {{"@restricted", "0"}}},
    {"dc:title", "Song", {}},
    {"upnp:class", "object.item.audioItem.musicTrack", {}},
    {"res", "http://h/1", {{"res@protocolInfo", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"}, {"res@size", "10"}}},
    {"res", "http://h/2", {{"res@protocolInfo", "http-get:*:video/mp4:*"}}},
    {"upnp:genre", "Jazz", {{"upnp:genre@id", kNull}}},
});
}  // namespace

TEST(ResultObjects, ValuesByNameAndByIndex) {
    CItemInfo* item = FromRecords(kTrack);
    ASSERT_NE(item, nullptr);
    const struct {
        const char* name;
        int n;  // -1: GetValue
        const char* expected;
    } cases[] = {
        {"dc:title", -1, "Song"},
        {"res", -1, "http://h/1"},
        {"res", 1, "http://h/2"},
        {"res@protocolInfo", -1, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3"},
        {"res@protocolInfo", 1, "http-get:*:video/mp4:*"},
        {"res@protocolInfo", 2, nullptr},
        {"res@size", 0, "10"},
        {"@restricted", -1, "0"},
        {"@", -1, nullptr},      // no attribute part: pairs are not looked at
        {"res@", -1, nullptr},
        {"upnp:genre@id", 0, nullptr},  // a pair without a value is not kept
        {"upnp:album", -1, nullptr},
        {nullptr, -1, nullptr},
        {nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        const char* value = c.n < 0 ? item->GetValue(c.name) : item->GetNthValue(c.name, static_cast<uint32_t>(c.n));
        // EXPECT_STREQ accepts two null pointers as equal but tells null from an empty string, so
        // a missing value cannot pass as an empty one.
        EXPECT_STREQ(value, c.expected) << (c.name ? c.name : "NULL") << " " << c.n;
    }
    EXPECT_EQ(Describe(item), (std::vector<std::string>{
                                  "NULL=NULL[@restricted=0]",
                                  "dc:title=Song[]",
                                  "upnp:class=object.item.audioItem.musicTrack[]",
                                  "res=http://h/1[res@protocolInfo=http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,res@size=10]",
                                  "res=http://h/2[res@protocolInfo=http-get:*:video/mp4:*]",
                                  "upnp:genre=Jazz[]",
                              }));
    // The six elements have the indexes 0 to 5, so 6 is the first one past the end and must give
    // null.
    EXPECT_EQ(item->GetElement(6), nullptr);
    EXPECT_STREQ(item->GetObjectID()->GetString(), "34");
    EXPECT_STREQ(item->GetParentID()->GetString(), "12");
    EXPECT_STREQ(item->GetTitle(), "Song");
    // The code follows from the upnp:class text; the same class loaded from a row further down
    // must also give 14.
    EXPECT_EQ(item->GetClassCode(), 14u);
    EXPECT_STREQ(item->GetProtocolInfo(), "http-get:*:video/mp4:*");  // the last one given
    EXPECT_STREQ(item->GetMimeType(), "video/mp4");
    EXPECT_FALSE(item->IsRestricted());
    // Release returns the references that are left, so 0 shows that nothing else still holds the
    // item.
    EXPECT_EQ(item->Release(), 0);
}

TEST(ResultObjects, ProtocolInfoGivesTheMimeType) {
    // The type is the third non-empty field between colons. "http-get:*:audio/mpeg:*" gives
    // audio/mpeg, while "http-get::image/jpeg:*" has only http-get, image/jpeg and * left, so the
    // third is "*". With fewer than three such fields the result is null.
    const struct {
        const char* protocolInfo;
        const char* mime;
    } cases[] = {
        {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520", "video/mp4"},
        {"http-get:*:audio/mpeg:*", "audio/mpeg"},
        {"http-get::image/jpeg:*", "*"},  // empty fields do not count
        {"http-get:*", nullptr},
        {":::", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        CItemInfo* item = FromRecords(Records({{"res", "http://h/x", {{"res@protocolInfo", c.protocolInfo}}}}));
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->GetMimeType(), c.mime) << c.protocolInfo;
        // The text is kept unchanged even when no type can be read from it, and an empty one comes
        // back as an empty string, not as null.
        EXPECT_STREQ(item->GetProtocolInfo(), c.protocolInfo);
        item->Release();
    }
}

TEST(ResultObjects, RootItemAndEmptyRecords) {
    CItemInfo* root = CItemInfo::CreateRootItem(nullptr);
    ASSERT_NE(root, nullptr);
    // The root needs no records or row: its ID 0, parent -1, class, title and restricted flag are
    // built in.
    EXPECT_EQ(Describe(root), (std::vector<std::string>{"NULL=NULL[@id=0,@parentID=-1]", "upnp:class=object.container[]",
                                                        "dc:title=Root[]", "NULL=NULL[@restricted=1]"}));
    EXPECT_TRUE(root->IsRestricted());
    EXPECT_EQ(root->GetClassCode(), 0u);
    EXPECT_STREQ(root->GetParentID()->GetString(), "-1");
    EXPECT_EQ(root->GetFilePath(), nullptr);
    EXPECT_EQ(root->GetMimeType(), nullptr);
    root->Release();

    // Without any record the item gets one element made from its two IDs; kTrack, which has
    // records, got no such element.
    CItemInfo* bare = FromRecords(Records({}));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Describe(bare), std::vector<std::string>{"NULL=NULL[@id=34,@parentID=12]"});
    // A missing class gives 27, which keeps it apart from 0, the code of the root's
    // object.container.
    EXPECT_EQ(bare->GetClassCode(), 27u);
    bare->Release();
}

TEST(ResultObjects, ShortHostMemoryGivesNoItemAndLeaksNothing) {
    // The counters are shared by everything that uses CountingHost, so they are reset before the
    // first allocation is counted.
    CountingHost::Reset();
    CountingHost::FailMalloc(true);
    EXPECT_EQ(CItemInfo::CreateRootItem(&CountingHost::Api), nullptr);
    EXPECT_EQ(CItemEnumerator::Create(&CountingHost::Api), nullptr);
    EXPECT_EQ(CDatabaseObjectID::Create(&CountingHost::Api, "1"), nullptr);
    // Allocation has to work again before the root is created. The final count of 0 then covers
    // both the failed attempts and a normal create and release.
    CountingHost::FailMalloc(false);
    CItemInfo* root = CItemInfo::CreateRootItem(&CountingHost::Api);
    ASSERT_NE(root, nullptr);
    root->Release();
    EXPECT_EQ(CountingHost::Get().live, 0);
}

TEST(ResultObjects, EnumeratorWalksAndHoldsItsItems) {
    CItemEnumerator* list = CItemEnumerator::Create(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->First(), nullptr);
    EXPECT_EQ(list->Next(), nullptr);
    // Each item ends up with two references, one from CreateRootItem and one taken by AddItem; the
    // end of the test accounts for both.
    CItemInfo* items[3];
    for (CItemInfo*& item : items) {
        item = CItemInfo::CreateRootItem(nullptr);
        ASSERT_TRUE(list->AddItem(item));
    }
    EXPECT_EQ(list->GetCount(), 3u);
    // First and Next add a reference for the caller, which is dropped here at once. The returned
    // pointer stays valid because the test and the list still hold the item.
    auto take = [](Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item) {
        if (item) item->Release();  // the caller's reference
        return item;
    };
    // Filling leaves the cursor on the first item.
    EXPECT_EQ(take(list->Next()), items[1]);
    EXPECT_EQ(take(list->First()), items[0]);
    EXPECT_EQ(take(list->Next()), items[1]);
    EXPECT_EQ(take(list->Next()), items[2]);
    EXPECT_EQ(take(list->Next()), nullptr);
    // A second Next past the end gives null again and does not wrap round to items[0]; only First
    // rewinds.
    EXPECT_EQ(take(list->Next()), nullptr);
    EXPECT_EQ(take(list->First()), items[0]);
    // The test's own references go first, so the count of 1 can only be the list's. After the list
    // is released the pointers must not be used.
    for (CItemInfo* item : items) EXPECT_EQ(item->Release(), 1);  // the list's reference is left
    EXPECT_EQ(list->Release(), 0);
}

namespace {
class RowItems : public FreshDb {
protected:
    // The item of one node as a query builds it.
    CItemInfo* Load(int64_t node) {
        sqlite3_stmt* row = nullptr;
        sqlite3_stmt* attributes = nullptr;
        // The left joins keep nodes without a file, such as containers, whose path and type are
        // then NULL. CreateItemFromRow receives only the statement, so the selected columns must
        // stay in step with what it reads.
        EXPECT_EQ(sqlite3_prepare_v2(m_db,
                                     "select n.node_id, n.parent_node_id, o.upnp_class_id, o.dc_title, f.path, "
                                     "f.mime_type_id, o.dlna_object_id, m.mime_type, n.ref_id from nodes n "
                                     "join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                                     "left join dlna_files f on f.dlna_object_id = n.dlna_object_id "
                                     "left join mime_types m on m.mime_type_id = f.mime_type_id where n.node_id = ?",
                                     -1, &row, nullptr),
                  SQLITE_OK);
        // No value is bound here, so binding the node is left to CreateItemFromRow.
        EXPECT_EQ(sqlite3_prepare_v2(m_db, CItemInfo::kAttributeQuery, -1, &attributes, nullptr), SQLITE_OK);
        sqlite3_bind_int64(row, 1, node);
        CItemInfo* item = nullptr;
        if (sqlite3_step(row) == SQLITE_ROW) item = CItemInfo::CreateItemFromRow(nullptr, row, attributes);
        // SQLite's column text is valid only until the statement is stepped, reset or finalised,
        // so the item must own copies of its texts by now.
        sqlite3_finalize(row);
        sqlite3_finalize(attributes);
        return item;
    }
};
}  // namespace

TEST_F(RowItems, StoredElementsComeBackAsGiven) {
    const Records track({
        {"dc:title", "Blue in Green", {}},
        {"upnp:class", "object.item.audioItem.musicTrack", {}},
        {"vovizi:filepath", "/m\xc3\xbasica/blue.mp3", {}},
        {"res", "http://h/1", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}, {"res@size", "4096"}}},
        {"res", "http://h/2", {{"res@duration", "0:05:37.000"}, {"res@protocolInfo", "http-get:*:audio/L16:*"}}},
        {"upnp:artist", "Bill Evans", {{"upnp:artist@role", "Piano"}}},
        {"upnp:genre", "Jazz", {}},
    });
    int64_t node = Add(100, track);
    CItemInfo* item = Load(node);
    ASSERT_NE(item, nullptr);
    // An item loaded from a row starts with an element for its IDs, which FromRecords does not add
    // to given records, so that line is put in front here.
    std::vector<std::string> expected{"NULL=NULL[@id=" + std::to_string(node) + ",@parentID=100]"};
    CItemInfo* given = FromRecords(track);  // the records in the same text form
    for (const std::string& line : Describe(given)) expected.push_back(line);
    given->Release();
    EXPECT_EQ(Describe(item), expected);
    EXPECT_EQ(item->GetClassCode(), 14u);
    // The path is stored as UTF-8 and returned as UTF-16: the two bytes c3 ba become the single
    // unit 00fa.
    EXPECT_EQ(std::u16string(item->GetFilePath()), u"/m\u00fasica/blue.mp3");
    // The last res decides here as well; the first one would have given audio/mpeg.
    EXPECT_STREQ(item->GetMimeType(), "audio/L16");
    item->Release();

    // Its link under "All Music" names the primary node.
    CItemInfo* link = Load(std::stoll(One(m_db, "select node_id from nodes where parent_node_id = 4")));
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->GetValue("@refID"), std::to_string(node).c_str());
    EXPECT_STREQ(link->GetParentID()->GetString(), "4");
    link->Release();
}

TEST_F(RowItems, ClassAndTitleComeFromTheColumnsWhenNotStored) {
    // A value container has no property rows; musicGenre has no class text of its own.
    Add(100, Records({{"dc:title", "Track", {}}, {"upnp:class", "object.item.audioItem.musicTrack", {}},
                      {"upnp:genre", "Bebop", {}}}));
    // Node 5 is the Genre container under Music. Adding the track created a child for "Bebop"
    // there, and that child is loaded here.
    CItemInfo* genre = Load(std::stoll(One(m_db, "select node_id from nodes where parent_node_id = 5")));
    ASSERT_NE(genre, nullptr);
    EXPECT_EQ(genre->GetClassCode(), 9u);
    // The code comes from the class column and the text from stored elements, so an item can have
    // a class code and still no upnp:class value.
    EXPECT_EQ(genre->GetValue("upnp:class"), nullptr);
    EXPECT_STREQ(genre->GetValue("dc:title"), "Bebop");
    genre->Release();
}
