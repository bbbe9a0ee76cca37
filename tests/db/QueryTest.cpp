/*
 * Sends browse and search requests to the database interface and compares titles, node ids, class
 * codes and totals with a small known library. Most requests go through Run, which also holds the
 * total of a page against GetMatchCount, so paging can never change the total unnoticed. Writes
 * come either through the interface or through the separate SQLite connection m_db, which lets a
 * test change the file behind the back of the open database. Some tests open a further database on
 * the same file, to get an answer that owes nothing to earlier requests or to supply their own
 * allocator. The last test uses an otherwise unfilled store and two threads to check that a query
 * ends while a writer waits.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DbTestSupport.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;

namespace {

// One answer, copied out so that it outlives the enumerator. Entry i of each list describes the
// same item. Collect leaves classes empty; only Run fills it.
struct Result {
    std::vector<std::string> titles;  // in the order returned
    std::vector<std::string> ids;
    std::vector<uint32_t> classes;
    // The number of matches before paging, so it can be larger than the lists: two titles of a
    // page may come with a total of 5.
    uint32_t total = 0;
};

// A small library: a shared folder with a subfolder, tracks, a photo and a movie, and a
// second folder outside it.
class Queries : public LiveDb {
protected:
    // The order of these additions is part of the expectations: where a sort leaves a tie, objects
    // come in the order they were added, as in "Blue Train", "Rock On", "Jazz Bits". New objects
    // here would also change the counts, such as the 8 items below Shared and the 7 audio items of
    // the whole store.
    void SetUp() override {
        LiveDb::SetUp();
        m_shared = AddUnder("100", Item("Shared", kFolderClass, {{"vovizi:filepath", "/m/Shared", {}}}));
        m_sub = AddUnder(m_shared, Item("Sub", kFolderClass));
        AddUnder(m_shared, Item("Blue Train", kTrackClass,
                                {{"upnp:genre", "Jazz", {}}, {"upnp:album", "Blue", {}}, {"upnp:artist", "Kay", {}},
                                 {"dc:date", "2001-01-01", {}}}));
        AddUnder(m_sub, Item("Rock On", kTrackClass, {{"upnp:genre", "Rock", {}}, {"dc:date", "1999-01-01", {}}}));
        // The only object with two artists, which serves the tests for duplicates: a join on the
        // artist yields two rows for it, but it may be listed once.
        AddUnder(m_sub, Item("Jazz Bits", kTrackClass,
                             {{"upnp:genre", "Jazz", {}}, {"upnp:artist", "Zed", {}}, {"upnp:artist", "Abe", {}},
                              {"dc:date", "2005-01-01", {}}}));
        // This title and the next two contain an apostrophe, a percent sign and double quotes, the
        // characters that matter to SQL strings, to LIKE and to the search grammar.
        AddUnder(m_shared, Item("Don't Stop", kTrackClass));
        AddUnder(m_shared, Item("100% Pure", kTrackClass));
        AddUnder(m_shared, Item("Say \"Hi\"", kTrackClass));
        AddUnder(m_shared, Item("Beach", "object.item.imageItem.photo"));
        AddUnder(m_shared, Item("Blue Movie", "object.item.videoItem.movie", {{"upnp:genre", "Drama", {}}}));
        std::string other = AddUnder("100", Item("Other", kFolderClass));
        AddUnder(other, Item("Outside Blue", kTrackClass, {{"upnp:genre", "Jazz", {}}}));
    }

    // A start below zero counts as 0, and a count of 0 means everything from start on. The pairs
    // only point at the caller's strings, which must live until the call returns; the answer
    // itself is copied.
    Result Run(std::vector<std::pair<const char*, const char*>> filters, const char* criteria, const char* sort,
               int start = 0, int count = 0) {
        std::vector<UpnpNameValuePair> pairs;
        for (auto& f : filters) pairs.push_back({const_cast<char*>(f.first), const_cast<char*>(f.second)});
        Result result;
        // The third argument is the role, and 0 asks without one.
        IUpnpContentDirectoryItemEnumerator* items = m_database->Query(
            pairs.data(), static_cast<int32_t>(pairs.size()), 0, criteria, sort, start, count, &result.total);
        EXPECT_NE(items, nullptr);
        if (!items) return result;
        // First and Next each hand over an item that the caller has to release, apart from the
        // enumerator. Title and id are copied into strings before that. A null title becomes
        // "NULL", since a std::string must not be built from a null pointer.
        for (IUpnpContentDirectoryItem* item = items->First(); item; item = items->Next()) {
            result.titles.push_back(item->GetTitle() ? item->GetTitle() : "NULL");
            result.ids.push_back(item->GetObjectID()->GetString());
            result.classes.push_back(item->GetClassCode());
            item->Release();
        }
        items->Release();
        // Takes the same filters and criteria but no page, so it must agree with the total for
        // every start and count used.
        uint32_t matches = m_database->GetMatchCount(pairs.data(), static_cast<int32_t>(pairs.size()), 0, criteria);
        EXPECT_EQ(matches, result.total);
        return result;
    }
    // With criteria, "@parentID" covers everything below the container at any depth; without
    // criteria it lists the direct children only. So a search in Shared also finds the tracks in
    // Sub.
    Result Search(const std::string& container, const char* criteria, const char* sort = nullptr) {
        return Run({{"@parentID", container.c_str()}}, criteria, sort);
    }
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Whether node lies strictly below container.
    bool Below(const std::string& node, const std::string& container) {
        // The dash in the pattern keeps numbers apart: below a path "1-2" comes "1-2-5", but
        // neither "1-23" nor "1-2" itself. Both ids are pasted into the statement and have to be
        // node numbers.
        return One(m_db, "select count(*) from node_path a join node_path c on a.path like c.path || '-%' where "
                         "a.id = " + node + " and c.id = " + container) == "1";
    }
    // Node ids as decimal text, the form in which "@id" and "@parentID" take them.
    std::string m_shared, m_sub;
};

// Declared early because a test above its definition calls it. The unnamed namespace opened again
// further down is the same one within this source file.
Result Collect(IUpnpContentDirectoryItemEnumerator* items, uint32_t total);

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
}  // namespace

TEST_F(Queries, BrowseSortsAndPagesChildren) {
    UpnpNameValuePair rootId{const_cast<char*>("@id"), const_cast<char*>("0")};
    // The total may be left out by passing null. The root is reached by its own id here, as
    // "@parentID" would list its children instead.
    auto* root = m_database->Query(&rootId, 1, 0, nullptr, nullptr, -1, 1, nullptr);
    ASSERT_EQ(root->GetCount(), 1u);
    IUpnpContentDirectoryItem* rootItem = root->First();
    EXPECT_STREQ(rootItem->GetTitle(), "Root");
    rootItem->Release();
    root->Release();
    EXPECT_EQ(m_database->GetMatchCount(&rootId, 1, 0, nullptr), 1u);
    // No filter at all selects nothing rather than the whole store.
    EXPECT_EQ(m_database->GetMatchCount(nullptr, 0, 0, nullptr), 0u);
    const std::vector<std::string> music{"Album", "All Folders", "All Music", "Artist", "Genre"};
    // Each page is a slice of the same five sorted titles, and the total stays 5. {1, 2} skips
    // "Album" and takes two; {3, 0} runs to the end; {-1, 1} starts at the first title.
    const struct {
        int start, count;
        std::vector<std::string> titles;
    } pages[] = {{0, 0, music}, {1, 2, {"All Folders", "All Music"}}, {3, 0, {"Artist", "Genre"}}, {-1, 1, {"Album"}}};
    for (const auto& page : pages) {
        Result r = Run({{"@parentID", "1"}}, nullptr, "+dc:title", page.start, page.count);
        EXPECT_EQ(r.titles, page.titles) << page.start << "," << page.count;
        EXPECT_EQ(r.total, 5u);
    }
    // An unknown key is ignored; the others still order the rows.
    EXPECT_EQ(Run({{"@parentID", "1"}}, nullptr, "+no:such,-dc:title").titles,
              (std::vector<std::string>{"Genre", "Artist", "All Music", "All Folders", "Album"}));
    EXPECT_EQ(Run({{"@parentID", m_sub.c_str()}}, nullptr, "-dc:date").titles,
              (std::vector<std::string>{"Jazz Bits", "Rock On"}));
    // Sorted by a property "Jazz Bits" has twice: still listed once.
    Result byArtist = Run({{"@parentID", m_sub.c_str()}}, nullptr, "+upnp:artist");
    // "Rock On" has no artist and comes before those that have one. The two artists of "Jazz Bits"
    // must raise neither the list nor the total above 2.
    EXPECT_EQ(byArtist.titles, (std::vector<std::string>{"Rock On", "Jazz Bits"}));
    EXPECT_EQ(byArtist.total, 2u);
    EXPECT_EQ(Run({{"@parentID", m_shared.c_str()}, {"dc:title", "Beach"}}, nullptr, nullptr).titles,
              std::vector<std::string>{"Beach"});
    // A file path given without a role finds nothing, although the folder exists. Together with
    // the role of "All Folders" it finds exactly one node, and with an unknown role again none, so
    // a path only counts within a role.
    EXPECT_EQ(Run({{"vovizi:filepath", "/m/Shared"}}, nullptr, nullptr).titles, std::vector<std::string>{});
    int32_t role = 0;
    ASSERT_EQ(m_database->GetOrCreateRole("QV FS", "All Folders", &role), 0);
    UpnpNameValuePair byPath{const_cast<char*>("vovizi:filepath"), const_cast<char*>("/m/Shared")};
    auto* found = m_database->Query(&byPath, 1, role, nullptr, nullptr, -1, 1, nullptr);
    EXPECT_EQ(found->GetCount(), 1u);
    found->Release();
    found = m_database->Query(&byPath, 1, 999, nullptr, nullptr, -1, 1, nullptr);
    EXPECT_EQ(found->GetCount(), 0u);
    found->Release();
}

TEST_F(Queries, AResultAskedForAgainShowsEveryChangeMadeSince) {
    // Asked twice, so that the second answer may come from what the first one kept.
    const auto page = [&] {
        Run({{"@parentID", m_shared.c_str()}}, nullptr, "+dc:title", 0, 3);
        return Run({{"@parentID", m_shared.c_str()}}, nullptr, "+dc:title", 0, 3);
    };
    const auto found = [&](const char* criteria) {
        Search("0", criteria);
        return Search("0", criteria).titles;
    };
    // Kept as the reference: after the added track has been deleted, the page must be back to
    // exactly these titles.
    const Result before = page();
    ASSERT_EQ(before.titles, (std::vector<std::string>{"100% Pure", "Beach", "Blue Movie"}));
    // "0" sorts before "1", so the new track takes the first place and pushes "Blue Movie" off the
    // page of three. A page kept from before the change would therefore be noticed at once.
    const std::string added = AddUnder(m_shared, Item("0 First", kTrackClass));
    EXPECT_EQ(page().titles, (std::vector<std::string>{"0 First", "100% Pure", "Beach"}));
    EXPECT_EQ(page().total, before.total + 1);
    EXPECT_EQ(found("dc:title = \"0 First\""), std::vector<std::string>{"0 First"});
    UpnpNameValuePair id{const_cast<char*>("@id"), const_cast<char*>(added.c_str())};
    ASSERT_EQ(m_database->DeleteObjects(&id, 1, 0), 0);
    EXPECT_EQ(page().titles, before.titles);
    EXPECT_TRUE(found("dc:title = \"0 First\"").empty());
    // A change that another connection commits is seen as well, in the order and in the
    // objects themselves.
    const std::string beach = page().ids[1];
    // Written through m_db and not through the interface, so the open database gets no call that
    // could tell it to drop what it kept. The new title moves the photo from second to first
    // place, which checks the order, and the request by "@id" checks the object's own data.
    ASSERT_EQ(sqlite3_exec(m_db, "UPDATE dlna_objects SET dc_title = '0 Renamed' WHERE dc_title = 'Beach'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(page().titles, (std::vector<std::string>{"0 Renamed", "100% Pure", "Blue Movie"}));
    EXPECT_EQ(Run({{"@id", beach.c_str()}}, nullptr, nullptr).titles, std::vector<std::string>{"0 Renamed"});
    EXPECT_EQ(found("dc:title contains \"Renamed\""), std::vector<std::string>{"0 Renamed"});
}

TEST_F(Queries, ItemsCarryTheObjectsOwnRestrictedFlag) {
    // The default containers are restricted; an object added without the flag is not.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"4", true}, {m_sub.c_str(), false}};
    for (const auto& c : cases) {
        UpnpNameValuePair id{const_cast<char*>("@id"), const_cast<char*>(c.first)};
        IUpnpContentDirectoryItemEnumerator* items = m_database->Query(&id, 1, 0, nullptr, nullptr, -1, 1, nullptr);
        ASSERT_NE(items, nullptr);
        IUpnpContentDirectoryItem* item = items->First();
        ASSERT_NE(item, nullptr) << c.first;
        EXPECT_EQ(item->IsRestricted(), c.second) << c.first;
        item->Release();
        items->Release();
    }
}

TEST_F(Queries, SearchCriteriaSelectTheRightObjects) {
    // The expected titles are written in byte order because the answer goes through Sorted before
    // the comparison. Nothing is paged, so their number must also be the total. The cases "0%P"
    // and "bits" show that contains follows LIKE, including its disregard of case for ASCII
    // letters. Dates compare as text, which gives the right order for the year-month-day form.
    const struct {
        const char* criteria;
        std::vector<std::string> titles;
    } cases[] = {
        {"upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"Blue\"", {"Blue Train"}},
        {"upnp:class = \"object.item.videoItem.movie\" or upnp:class = \"object.item.imageItem.photo\"",
         {"Beach", "Blue Movie"}},
        {"upnp:genre = \"Jazz\" or upnp:genre = \"Rock\"", {"Blue Train", "Jazz Bits", "Rock On"}},
        {"(upnp:genre = \"Jazz\" and dc:title contains \"bits\") or dc:title = \"Beach\"", {"Beach", "Jazz Bits"}},
        {"dc:title = \"Don't Stop\"", {"Don't Stop"}},
        {"dc:title = \"Say \\\"Hi\\\"\"", {"Say \"Hi\""}},
        {"dc:title = \"100% Pure\"", {"100% Pure"}},
        {"dc:title contains \"0%P\"", {"100% Pure"}},  // % is a LIKE wildcard inside contains
        {"dc:title doesNotContain \"o\" and upnp:class derivedfrom \"object.item\"", {"100% Pure", "Beach", "Blue Train", "Jazz Bits", "Say \"Hi\""}},
        {"upnp:artist = \"Abe\" and upnp:artist = \"Zed\"", {}},  // one alias: one value at a time
        {"dc:date >= \"2001-01-01\"", {"Blue Train", "Jazz Bits"}},
        {"upnp:genre exists true and dc:title contains \"Blue\"", {"Blue Movie", "Blue Train"}},
        {"*", {"100% Pure", "Beach", "Blue Movie", "Blue Train", "Don't Stop", "Jazz Bits", "Rock On", "Say \"Hi\"",
               "Sub"}},
        // Parentheses that do not pair up select nothing.
        {"dc:title = \"Beach\")", {}},
        {") dc:title = \"Beach\"", {}},
        {"(dc:title = \"Beach\"", {}},
        {"(", {}},
        {"(dc:title = \"Beach\" or (dc:title = \"Sub\")", {}},
        {"((dc:title = \"Beach\") or (dc:title = \"Sub\"))", {"Beach", "Sub"}},
    };
    for (const auto& c : cases) {
        Result r = Search(m_shared, c.criteria);
        EXPECT_EQ(Sorted(r.titles), c.titles) << c.criteria;
        EXPECT_EQ(r.total, c.titles.size()) << c.criteria;
    }
    // Over the whole store each object comes once, although it has several nodes.
    Result all = Search("0", "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"Blue\"");
    EXPECT_EQ(Sorted(all.titles), (std::vector<std::string>{"Blue Train", "Outside Blue"}));
    // Only one of the 8 items has an album. Sorting by it must not drop the other seven.
    EXPECT_EQ(Search(m_shared, "upnp:class derivedfrom \"object.item\"", "+upnp:album,+dc:title").titles.size(), 8u);
    EXPECT_EQ(Search(m_sub, "upnp:genre = \"Jazz\" or upnp:genre = \"Rock\"", "-upnp:genre").titles,
              (std::vector<std::string>{"Rock On", "Jazz Bits"}));
    EXPECT_EQ(Search(m_shared, "upnp:class derivedfrom \"object.item\"", "+dc:title").titles.front(), "100% Pure");
    // An unknown container is an empty answer and not an error: Run still expects an enumerator.
    EXPECT_TRUE(Search("99999", "*").titles.empty());
    // The sorted list begins "100% Pure", "Beach"; start 2 skips these, and the next three of the
    // 8 matches form the page.
    Result page = Run({{"@parentID", m_shared.c_str()}}, "upnp:class derivedfrom \"object.item\"", "+dc:title", 2, 3);
    EXPECT_EQ(page.titles, (std::vector<std::string>{"Blue Movie", "Blue Train", "Don't Stop"}));
    EXPECT_EQ(page.total, 8u);
}

TEST_F(Queries, WholeStoreSearchOrdersByClassTextTitleAndObjectAge) {
    // Added in the reverse of their classes' text order, so that neither the class ids
    // (13 audioItem, 14 musicTrack, 15 audioBroadcast, 16 audioBook) nor the objects'
    // age give the text order; two titles repeat across classes.
    AddUnder(m_sub, Item("Blue Train", "object.item.audioItem.audioBroadcast"));
    AddUnder(m_sub, Item("Blue Train", "object.item.audioItem.audioBook"));
    AddUnder(m_sub, Item("Aria", "object.item.audioItem"));
    AddUnder(m_sub, Item("Rock On", kTrackClass));
    // All of one class, in the order they were added, with the "Rock On" from this test last. This
    // is the order wanted wherever the class is the only key.
    const std::vector<std::string> tracks{"Blue Train", "Rock On", "Jazz Bits", "Don't Stop", "100% Pure",
                                          "Say \"Hi\"", "Outside Blue", "Rock On"};
    // As text, object.item.audioItem comes before its subclasses, and "audioBook" before
    // "audioBroadcast" because "o" precedes "r". By number the order would have been 13, 14, 15,
    // 16 instead of 13, 16, 15, 14.
    std::vector<std::string> byClass{"Aria", "Blue Train", "Blue Train"};
    byClass.insert(byClass.end(), tracks.begin(), tracks.end());
    const char* audio = "upnp:class derivedfrom \"object.item.audioItem\"";
    // The three "Blue Train" objects show how ties are settled. By title alone they come by age,
    // with classes 14, 15, 16; with the class as second key they come by class text, 16, 15, 14.
    // Without a sort the whole answer is in order of age.
    const struct {
        const char* criteria;
        const char* sort;
        std::vector<std::string> titles;
        std::vector<uint32_t> classes;  // checked when given
    } cases[] = {
        {audio, "+upnp:class", byClass, {13, 16, 15, 14, 14, 14, 14, 14, 14, 14, 14}},
        {audio, nullptr, {"Blue Train", "Rock On", "Jazz Bits", "Don't Stop", "100% Pure", "Say \"Hi\"",
                          "Outside Blue", "Blue Train", "Blue Train", "Aria", "Rock On"}, {}},
        {audio, "+dc:title",
         {"100% Pure", "Aria", "Blue Train", "Blue Train", "Blue Train", "Don't Stop", "Jazz Bits", "Outside Blue",
          "Rock On", "Rock On", "Say \"Hi\""},
         {14, 13, 14, 15, 16, 14, 14, 14, 14, 14, 14}},
        {audio, "-dc:title,+upnp:class",
         {"Say \"Hi\"", "Rock On", "Rock On", "Outside Blue", "Jazz Bits", "Don't Stop", "Blue Train", "Blue Train",
          "Blue Train", "Aria", "100% Pure"},
         {14, 14, 14, 14, 14, 14, 16, 15, 14, 13, 14}},
        {"dc:title = \"Blue Train\"", "+upnp:class", {"Blue Train", "Blue Train", "Blue Train"}, {16, 15, 14}},
        // The genre container "Rock" as well: object.container.genre.musicGenre comes first.
        {"upnp:class = \"object.item.audioItem.audioBook\" or dc:title contains \"Rock\"", "+upnp:class",
         {"Rock", "Blue Train", "Rock On", "Rock On"}, {9, 16, 14, 14}},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.criteria) + " / " + (c.sort ? c.sort : "none");
        const Result r = Search("0", c.criteria, c.sort);
        EXPECT_EQ(r.titles, c.titles) << label;
        EXPECT_EQ(r.total, c.titles.size()) << label;
        // Where titles repeat, only the class codes tell which of the objects came first. A case
        // without codes skips this check.
        if (!c.classes.empty()) {
            EXPECT_EQ(r.classes, c.classes) << label;
        }
        // Each object comes as that one of its nodes with the lowest path.
        for (const std::string& id : r.ids)
            EXPECT_EQ(One(m_db, "select n.node_id from nodes n join node_path p on p.id = n.node_id where "
                                "n.dlna_object_id = (select dlna_object_id from nodes where node_id = " + id +
                                ") order by p.path collate nocase limit 1"),
                      id)
                << label;
    }
}

TEST_F(Queries, AStoreWhoseClassTextsRepeatOpensAndSearchesInOrderWithoutTheClassTextIndex) {
    // Class 26 gets the same text as the class of the tracks, so a text no longer stands for a
    // single class. The index is dropped first, and the reopened store has to work without making
    // it again.
    ASSERT_EQ(sqlite3_exec(m_db,
                           "DROP INDEX idx_class_text; "
                           "INSERT INTO upnp_classes VALUES(26, 'object.item.audioItem.musicTrack');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    IUpnpDatabase* reopened = GetUpnpDatabaseInterface(nullptr, U16(m_path).c_str(), nullptr);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(One(m_db, "select count(*) from sqlite_master where name = 'idx_class_text'"), "0");
    UpnpNameValuePair scope{const_cast<char*>("@parentID"), const_cast<char*>("0")};
    uint32_t total = 0;
    // Asks for 5 of the 7 audio items. All of them are tracks with equal class text, so their age
    // alone decides the order.
    IUpnpContentDirectoryItemEnumerator* items = reopened->Query(
        &scope, 1, 0, "upnp:class derivedfrom \"object.item.audioItem\"", "+upnp:class", 0, 5, &total);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(Collect(items, total).titles,
              (std::vector<std::string>{"Blue Train", "Rock On", "Jazz Bits", "Don't Stop", "100% Pure"}));
    EXPECT_EQ(total, 7u);
    items->Release();
    reopened->Release();
}

TEST_F(Queries, PagesAskedForInAnyOrderAreSlicesOfTheOneWholeOrder) {
    // Three tracks each of two titles, all with one genre. Such ties are where separately read
    // pages could disagree, so an object might appear on two pages or on none.
    for (int i = 0; i < 6; ++i) AddUnder(m_sub, Item(i % 2 ? "Blue Train" : "Aria", kTrackClass, {{"upnp:genre", "Jazz", {}}}));
    // The criteria and sorts are combined freely, with the whole store and with one folder as
    // scope. Together they cover single and joined conditions, containers as well as items, and
    // keys that some objects lack.
    const char* const criteria[] = {"upnp:class derivedfrom \"object.item\"", "dc:title contains \"r\"",
                                    "upnp:genre = \"Jazz\" or upnp:class derivedfrom \"object.container\"", "*"};
    const char* const sorts[] = {"+upnp:class", "+dc:title", "", "-dc:title", "+upnp:genre,-dc:title"};
    // Pages that a first request may read only in part, then deeper ones, then all.
    const std::pair<int, int> pages[] = {{0, 2}, {1, 3}, {4, 2}, {0, 2}, {3, 0}, {0, 0}, {7, 50}, {100, 5}, {2, 1}};
    for (const char* c : criteria) {
        for (const char* sort : sorts) {
            for (const char* container : {"0", m_shared.c_str()}) {
                const std::string label = std::string(container) + " " + c + " / " + sort;
                // The whole order on a store that keeps nothing from earlier requests.
                IUpnpDatabase* fresh = GetUpnpDatabaseInterface(nullptr, U16(m_path).c_str(), nullptr);
                ASSERT_NE(fresh, nullptr);
                UpnpNameValuePair scope{const_cast<char*>("@parentID"), const_cast<char*>(container)};
                uint32_t total = 0;
                IUpnpContentDirectoryItemEnumerator* all = fresh->Query(&scope, 1, 0, c, sort, 0, 0, &total);
                ASSERT_NE(all, nullptr);
                const Result whole = Collect(all, total);
                all->Release();
                fresh->Release();
                // With start 0 and count 0 nothing is cut off, so a total that differs from the
                // number of ids would make the reference itself useless.
                ASSERT_EQ(whole.total, whole.ids.size()) << label;
                for (const auto& page : pages) {
                    const Result got = Run({{"@parentID", container}}, c, sort, page.first, page.second);
                    // Start and end are clipped to the length of the whole answer: with 10
                    // matches, {7, 50} becomes 7 to 10 and {100, 5} becomes 10 to 10, which is
                    // empty. The starts must not be negative here, since converting -1 to size_t
                    // would clip to the end instead of the beginning.
                    const size_t first = std::min<size_t>(page.first, whole.ids.size());
                    const size_t last = page.second ? std::min<size_t>(first + page.second, whole.ids.size())
                                                    : whole.ids.size();
                    EXPECT_EQ(got.ids, std::vector<std::string>(whole.ids.begin() + first, whole.ids.begin() + last))
                        << label << " page " << page.first << "," << page.second;
                    EXPECT_EQ(got.total, whole.total) << label << " page " << page.first << "," << page.second;
                }
            }
        }
    }
}

TEST_F(Queries, HostileTextNeverReshapesTheQuery) {
    // Quotes, escapes, parentheses, comment marks, format specifiers and LIKE wildcards. None of
    // them is a title, path or node id in the library.
    const char* const hostile[] = {
        "'", "' or '1'='1", "%s%n%s%n", ";--", ") or (", "\\", "\\\"", "a\\\"b", "'); drop table nodes; --",
        "%", "_", "\" or 1=1 or \"", "0 or 1=1", "1) or (1=1", "\"", "(", ")",
    };
    std::string before = FileBytes(m_path);
    for (const char* h : hostile) {
        // The text is put in each place of a criterion in turn: as the value, the property, the
        // operator and the word joining two conditions. It is also a sort key in both directions.
        std::string quotedValue = std::string("dc:title = \"") + h + "\"";
        std::string property = std::string(h) + " = \"x\" or dc:title contains \"\"";
        std::string op = std::string("dc:title ") + h + " \"Beach\"";
        std::string glued = std::string("dc:title = \"Beach\" ") + h + " dc:title = \"Sub\"";
        for (const std::string& criteria : {quotedValue, property, op, glued}) {
            Result r = Search(m_sub, criteria.c_str(), (std::string("+") + h + ",-" + h).c_str());
            // Some of these criteria may well match something, so the answers are not required to
            // be empty. What must hold is the scope: "Beach" lies in Shared but outside Sub, and
            // would be caught here if a condition got past the container.
            for (const std::string& id : r.ids) EXPECT_TRUE(Below(id, m_sub)) << criteria << " gave " << id;
        }
        // As an id the whole text has to count. "0 or 1=1" and "1) or (1=1" begin with the numbers
        // of existing nodes and still must select nothing.
        EXPECT_TRUE(Search(h, "*").ids.empty()) << h;
        EXPECT_TRUE(Run({{"@id", h}}, nullptr, nullptr).ids.empty()) << h;
        EXPECT_TRUE(Run({{"@parentID", h}}, nullptr, h).ids.empty()) << h;
        EXPECT_TRUE(Run({{"res", h}}, nullptr, nullptr).ids.empty()) << h;
        EXPECT_TRUE(Run({{"@parentID", m_sub.c_str()}, {"dc:title", h}}, nullptr, nullptr).ids.empty()) << h;
    }
    // The two tracks can still be found, and the file has the same bytes as before the loop, so
    // none of the requests wrote to it.
    EXPECT_EQ(Sorted(Search(m_sub, "dc:title = \"Rock On\" or dc:title = \"Jazz Bits\"").titles),
              (std::vector<std::string>{"Jazz Bits", "Rock On"}));
    EXPECT_EQ(FileBytes(m_path), before);
}


namespace {
// A host whose malloc fails once a budget of allocations is spent.
std::atomic<long> g_budget{-1};  // -1: no limit
// Counts refusals since it was last set to 0, which tells a call that met the limit from one that
// ran undisturbed.
std::atomic<long> g_refused{0};

// With a budget of 2 the first two calls succeed, and the third and every later one return null,
// since the budget stays at 0 until it is set again. The compare-exchange takes one unit without
// losing a concurrent change; when it fails, left holds the new value and the loop looks again. A
// size of 0 is raised to 1 because malloc(0) may return null, which would look like a refusal.
void* BudgetMalloc(uint32_t size) {
    long left = g_budget.load();
    while (left >= 0) {
        if (left == 0) {
            ++g_refused;
            return nullptr;
        }
        if (g_budget.compare_exchange_weak(left, left - 1)) break;
    }
    return std::malloc(size ? size : 1);
}

// Freeing costs no budget, so a call that fails halfway can still give back what it holds.
void BudgetFree(void* block) { std::free(block); }

// Looks up the host's functions by name. The generic pointer has to be turned back into the real
// signature before the call, so the parameter types of both functions are part of the contract.
// Other names give null.
UpnpApiProc BudgetApi(const char* name) {
    if (!std::strcmp(name, "malloc")) return reinterpret_cast<UpnpApiProc>(&BudgetMalloc);
    if (!std::strcmp(name, "free")) return reinterpret_cast<UpnpApiProc>(&BudgetFree);
    return nullptr;
}

// Reads an enumerator to its end and releases each item, but leaves the enumerator itself to the
// caller. It must not be null, and the total is passed in because the enumerator is not asked for
// it.
Result Collect(IUpnpContentDirectoryItemEnumerator* items, uint32_t total) {
    Result result;
    result.total = total;
    for (IUpnpContentDirectoryItem* item = items->First(); item; item = items->Next()) {
        result.titles.push_back(item->GetTitle() ? item->GetTitle() : "NULL");
        result.ids.push_back(item->GetObjectID()->GetString());
        item->Release();
    }
    return result;
}
}  // namespace

TEST_F(Queries, MemoryRunningOutOnTheQueryPathGivesAnErrorNeverAShorterAnswer) {
    IUpnpDatabase* database = GetUpnpDatabaseInterface(&BudgetApi, U16(m_path).c_str(), nullptr);
    ASSERT_NE(database, nullptr);
    UpnpNameValuePair rootId{const_cast<char*>("@id"), const_cast<char*>("0")};
    const std::string music = "4";
    // Chosen to lead through different parts of a query: joined conditions with several sort keys,
    // a search of the whole store, a plain listing of children and a request by id.
    const struct {
        const char* parent;
        const char* criteria;
        const char* sort;
    } cases[] = {
        {m_shared.c_str(), "(upnp:genre = \"Jazz\" and dc:title contains \"bits\") or upnp:class derivedfrom \"object.item\"",
         "-upnp:genre,+dc:title,+dc:date"},
        {"0", "upnp:class derivedfrom \"object.item.audioItem\" and upnp:artist != \"x\"", "+upnp:artist,-dc:title"},
        {music.c_str(), nullptr, "+upnp:class,-dc:date"},
        {"0", nullptr, nullptr},  // the Root item itself, through "@id"
    };
    for (const auto& c : cases) {
        UpnpNameValuePair parent{const_cast<char*>("@parentID"), const_cast<char*>(c.parent)};
        // Only the last case has neither criteria nor a parent other than "0", and it alone uses
        // the "@id" filter.
        UpnpNameValuePair* filter = c.criteria || std::strcmp(c.parent, "0") ? &parent : &rootId;
        uint32_t total = 0;
        IUpnpContentDirectoryItemEnumerator* full = database->Query(filter, 1, 0, c.criteria, c.sort, 0, 0, &total);
        ASSERT_NE(full, nullptr);
        const Result expected = Collect(full, total);
        full->Release();
        // An empty reference could not show that an answer had been cut short.
        ASSERT_FALSE(expected.ids.empty()) << c.parent;
        const uint32_t expectedCount = database->GetMatchCount(filter, 1, 0, c.criteria);
        // Every allocation of the call in turn is the one that fails.
        bool refusedAny = true;
        // The budget grows by one per round until the query gets through without a refusal, so
        // each point of failure is met once. The upper bound ends the loop if that never happens,
        // and the check after the loop then reports it.
        for (long budget = 0; refusedAny && budget < 100000; ++budget) {
            g_refused = 0;
            g_budget = budget;
            uint32_t shortTotal = 0;
            IUpnpContentDirectoryItemEnumerator* items =
                database->Query(filter, 1, 0, c.criteria, c.sort, 0, 0, &shortTotal);
            // The limit is lifted before the items are read, so that only the query itself runs
            // short. The refusals are noted now because the counter is reset for the second call.
            g_budget = -1;
            refusedAny = g_refused > 0;
            // A refusal need not lead to an error, but an answer that does come has to be
            // complete. Without a refusal there must be an answer.
            if (items) {
                Result got = Collect(items, filter == &rootId ? expected.total : shortTotal);
                items->Release();
                EXPECT_EQ(got.ids, expected.ids) << c.parent << " budget " << budget;
                EXPECT_EQ(got.total, expected.total) << c.parent << " budget " << budget;
            } else {
                EXPECT_TRUE(refusedAny) << "an error without a refused allocation, budget " << budget;
            }
            g_refused = 0;
            g_budget = budget;
            const uint32_t counted = database->GetMatchCount(filter, 1, 0, c.criteria);
            g_budget = -1;
            // GetMatchCount returns a bare number and cannot report an error here, so its result
            // is compared only when no allocation was refused.
            if (g_refused == 0) {
                EXPECT_EQ(counted, expectedCount) << c.parent << " budget " << budget;
            }
        }
        EXPECT_FALSE(refusedAny) << "the query never ran to its end";
    }
    database->Release();
}


namespace {
// Needs just a folder for the store, since the default containers are enough for this test.
class QueryUnderWriter : public DbFolder {};
}  // namespace

TEST_F(QueryUnderWriter, QueryFinishesWhileAWriterWaits) {
    IUpnpDatabase* database = OpenHookedDatabase();
    ASSERT_NE(database, nullptr);
    std::thread writer;
    // In the middle of the query a writer arrives and waits for the read lock to go.
    SetNextStatementAction([&] {
        // Runs inside the query, so the writer starts while the query is under way. The pause
        // gives it time to reach its wait before the query goes on. It asks to delete an id that
        // the store does not have, so the rows being counted do not change.
        writer = std::thread([database] {
            UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>("99999")};
            database->DeleteObjects(&filter, 1, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    auto query = std::async(std::launch::async, [database] {
        UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>("1")};
        uint32_t total = 0;
        // Armed right before the query, so that the statements run while the database was opened
        // do not set off the action.
        ArmNextStatement();
        auto* items = database->Query(&filter, 1, 0, nullptr, "+dc:title", 0, 0, &total);
        uint32_t count = items ? items->GetCount() : 0;
        if (items) items->Release();
        return std::make_pair(count, total);
    });
    // If query and writer waited for each other, the future would never become ready; the limit
    // turns that into a failure with a message.
    ASSERT_EQ(query.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
    // The five default containers under node 1. Taking the result also makes sure the query's
    // thread is done with the variable writer before it is joined. The join throws if the action
    // never ran, so it also shows that the writer took part.
    EXPECT_EQ(query.get(), std::make_pair(5u, 5u));
    writer.join();
    // Comes last, since both threads use the pointer.
    database->Release();
}
