// Adds of many objects in one transaction: what they store is what the same objects
// store one at a time, and what the general property-row functions store for them; an
// object that fails leaves nothing of its own and takes nothing from the others.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/CSqlLiteDataBaseWrapper.h"
#include "database/CTransaction.h"
#include "database/PropertyRows.h"
#include "database/SqlExecution.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;

namespace {
const char kImageClass[] = "object.item.imageItem.photo";
const char kMovieClass[] = "object.item.videoItem.movie";

// A folder's worth of objects, with what the add path must keep apart: shared and new
// values of the same properties, one value under two classes, a repeated element, a
// pair named like its element, an element without text, object attributes, a folder.
std::vector<Records> Library() {
    std::vector<Records> objects;
    const auto res = [](const char* mime, const char* size) {
        return Element{"res", "http://x/r", {{"res@protocolInfo", mime}, {"res@size", size}}};
    };
    for (int i = 0; i < 4; ++i) {
        static const char* const kTitles[] = {"T0", "T1", "T2", "T3"};
        static const char* const kGenres[] = {"Jazz", "Rock", "Jazz", "jazz"};
        static const char* const kPaths[] = {"/m/S/t0.mp3", "/m/S/t1.mp3", "/m/S/t2.mp3", "/m/S/t3.mp3"};
        objects.push_back(Item(kTitles[i], kTrackClass,
                               {{"upnp:genre", kGenres[i], {}},
                                {"upnp:artist", i % 2 ? "B" : "A", {{"upnp:artist@role", "Performer"}}},
                                {"upnp:album", "X", {}},
                                res("http-get:*:audio/mpeg:*", "100"),
                                {"vovizi:filepath", kPaths[i], {}}}));
    }
    objects.push_back(Item("P0", kImageClass,
                           {{"upnp:album", "X", {}}, {"dc:date", "2020-01-02", {}}, res("http-get:*:image/jpeg:*", "7"),
                            {"vovizi:filepath", "/m/S/p0.jpg", {}}}));
    objects.push_back(Item("P1", kImageClass,
                           {{"upnp:album", "Y", {}}, res("http-get:*:image/unknown:*", "8"),
                            {"vovizi:filepath", "/m/S/p1.jpg", {}}}));
    objects.push_back(Item("V0", kMovieClass,
                           {{"upnp:genre", "Jazz", {{"upnp:genre", "Jazz"}}}, res("http-get:*:video/mp4:*", "9"),
                            {"vovizi:filepath", "/m/S/v0.mp4", {}}}));
    objects.push_back(Item("T4", kTrackClass,
                           {{"upnp:artist", "A", {}},
                            {"upnp:artist", "C", {{"upnp:artist@role", "Composer"}}},
                            {"res", kNull, {{"res@size", "1"}, {"res@duration", "0:00:01"}}},
                            {nullptr, nullptr, {{"@restricted", "1"}, {"@searchable", "0"}}}}));
    objects.push_back(Item("Sub", kFolderClass, {{"vovizi:filepath", "/m/S/Sub", {}}}));
    objects.push_back(Item("T5", kTrackClass, {{"upnp:genre", "Blues", {}}, {"upnp:album", "Z", {}}}));
    // More rows than one statement writes, and a second element of the same name and text,
    // whose pairs are tied to the first one's row.
    const std::vector<std::pair<const char*, const char*>> many = {
        {"res@size", "1"},          {"res@duration", "0:00:02"}, {"res@bitrate", "3"},    {"res@sampleFrequency", "4"},
        {"res@nrAudioChannels", "5"}, {"res@bitsPerSample", "6"}, {"res@resolution", "7"}, {"res@colorDepth", "8"},
        {"res@protection", "9"},    {"res@tspec", "10"}};
    objects.push_back(Item("Many", kTrackClass, {{"res", "http://x/m", many}, {"res", "http://x/m", many}}));
    return objects;
}

class BatchAdd : public DbFolder {
protected:
    void TearDown() override {
        for (IUpnpDatabase* database : m_open) database->Release();
        DbFolder::TearDown();
    }
    std::string PathOf(const std::string& name) { return m_folder + "/" + name + ".db"; }
    CSqlLiteDataBaseWrapper* Open(const std::string& name) {
        IUpnpDatabase* database = GetUpnpDatabaseInterface(nullptr, U16(PathOf(name)).c_str(), nullptr);
        EXPECT_NE(database, nullptr);
        if (database) m_open.push_back(database);
        return dynamic_cast<CSqlLiteDataBaseWrapper*>(database);
    }
    // The folder the objects go in, under All Folders: its node id.
    static std::string AddFolder(IUpnpDatabase* database) {
        IUpnpDatabaseObjectID* parent = database->CreateObjectID("100");
        Records folder = Item("S", kFolderClass, {{"vovizi:filepath", "/m/S", {}}});
        IUpnpDatabaseObjectID* id = nullptr;
        EXPECT_EQ(database->AddObject(parent, folder.data(), folder.size(), &id, 0), 0);
        parent->Release();
        std::string node = id ? id->GetString() : "none";
        if (id) id->Release();
        return node;
    }
    // AddObjects of the objects under the node given as text: each result.
    static std::vector<int> AddBatch(CSqlLiteDataBaseWrapper* database, const std::vector<const Records*>& objects,
                                     const std::vector<std::string>& parents) {
        std::vector<CSqlLiteDataBaseWrapper::NewObject> batch;
        for (size_t i = 0; i < objects.size(); ++i) {
            batch.push_back({database->CreateObjectID(parents[i].c_str()), objects[i]->data(), objects[i]->size(),
                             nullptr, -1});
        }
        EXPECT_EQ(database->AddObjects(batch.data(), batch.size()), 0);
        std::vector<int> results;
        for (auto& object : batch) {
            results.push_back(object.result);
            EXPECT_EQ(object.id != nullptr, object.result == 0);
            if (object.id) object.id->Release();
            object.parent->Release();
        }
        return results;
    }
    // Every row of every table of the file in row order, the insertion times left out.
    std::vector<std::string> Contents(const std::string& name) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(PathOf(name).c_str(), &db), SQLITE_OK);
        std::vector<std::string> contents;
        for (const std::string& table : Rows(db, "select name from sqlite_master where type = 'table' order by name")) {
            const std::string columns =
                table == "dlna_objects"
                    ? "dlna_object_id, upnp_class_id, restricted, searchable, upnp_write_status, ref_id, dc_title"
                    : "*";
            for (const std::string& row : Rows(db, "select " + columns + " from " + table + " order by rowid"))
                contents.push_back(table + ": " + row);
        }
        sqlite3_close(db);
        return contents;
    }
    std::vector<IUpnpDatabase*> m_open;
};

// The new object's rows as the general functions write them: the object row, its
// primary node, its file row, then StoreElements, UpdateClassFilters, LinkToOtherParents.
void AddThroughRowFunctions(sqlite3* db, int64_t parent, const Records& records) {
    ObjectRecord record;
    ParseAttributeList(db, records.data(), records.size(), &record);
    CTransaction transaction(db);
    ASSERT_EQ(RunStatement(db,
                           "insert into dlna_objects (upnp_class_id, dc_title, restricted, searchable, "
                           "upnp_write_status) values (?1, ?2, ?3, ?4, ?5);",
                           record.classId, record.title, record.restricted, record.searchable, record.writeStatus),
              SQLITE_OK);
    const int64_t object = sqlite3_last_insert_rowid(db);
    ASSERT_EQ(InsertNode(db, object, parent, 0), SQLITE_OK);
    const int64_t node = sqlite3_last_insert_rowid(db);
    if (record.path) {
        ASSERT_EQ(InsertFileRow(db, object, record.mimeTypeId, record.path), SQLITE_OK);
    }
    StoreElements(db, object, node, record.classId, nullptr, records.data(), records.size());
    const auto classId = static_cast<int32_t>(record.classId);
    ASSERT_TRUE(SqlSucceeded(UpdateClassFilters(db, node, object, classId)));
    ASSERT_TRUE(SqlSucceeded(LinkToOtherParents(db, node, object, classId)));
    ASSERT_EQ(ExecSql(db, "UPDATE variables SET var_value = var_value+1 WHERE var_name = 'SystemUpdateID';"),
              SQLITE_OK);
    ASSERT_TRUE(transaction.Commit());
}
}  // namespace

TEST_F(BatchAdd, ABatchStoresWhatSingleAddsAndTheRowFunctionsStore) {
    const std::vector<Records> objects = Library();
    std::vector<const Records*> all;
    for (const Records& records : objects) all.push_back(&records);
    ASSERT_GE(all.size(), 8u);  // long enough for the batch to write its own node paths

    CSqlLiteDataBaseWrapper* batch = Open("batch");
    const std::string folder = AddFolder(batch);
    EXPECT_EQ(AddBatch(batch, all, std::vector<std::string>(all.size(), folder)), std::vector<int>(all.size(), 0));

    CSqlLiteDataBaseWrapper* single = Open("single");
    ASSERT_EQ(AddFolder(single), folder);
    for (const Records* records : all) EXPECT_EQ(AddBatch(single, {records}, {folder}), std::vector<int>{0});

    CSqlLiteDataBaseWrapper* general = Open("general");
    ASSERT_EQ(AddFolder(general), folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(PathOf("general").c_str(), &db), SQLITE_OK);
    for (const Records* records : all) AddThroughRowFunctions(db, std::stoll(folder), *records);
    sqlite3_close(db);

    const std::vector<std::string> expected = Contents("general");
    EXPECT_EQ(Contents("batch"), expected);
    EXPECT_EQ(Contents("single"), expected);
    // The batch wrote path rows itself: every node has the one the trigger makes.
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(PathOf("batch").c_str(), &check), SQLITE_OK);
    EXPECT_EQ(One(check, "select count(*) from nodes n left join node_path p on p.id = n.node_id where p.id is null"),
              "0");
    sqlite3_close(check);
}

TEST_F(BatchAdd, AFailedObjectLeavesNothingAndTheRestAreAddedInOrder) {
    const std::vector<Records> objects = Library();
    const Records untitled(std::vector<Element>{{"upnp:class", kTrackClass, {}}});
    // Refused by the store after its object row and node are written, and after its
    // value links too: the first with its genre, whose new container goes with it.
    const Records refusedFile = Item("Bad", kTrackClass, {{"vovizi:filepath", "/refused", {}}});
    const Records refusedLink = Item("Late", kTrackClass, {{"upnp:genre", "Blues", {}}});
    const Records unknownClass = Item("Bad", "object.item.unheardOf");
    const struct {
        const char* what;
        const Records* bad;
        bool missingParent;
    } cases[] = {
        {"an object under a parent that does not exist", &objects[0], true},
        {"an object without a title", &untitled, false},
        {"an object of a class the store does not know", &unknownClass, false},
        {"an object whose file row the store refuses", &refusedFile, false},
        {"an object whose class link the store refuses", &refusedLink, false},
    };
    std::vector<const Records*> good;
    for (const Records& records : objects) good.push_back(&records);
    CSqlLiteDataBaseWrapper* reference = Open("reference");
    const std::string folder = AddFolder(reference);
    AddBatch(reference, good, std::vector<std::string>(good.size(), folder));
    const std::vector<std::string> expected = Contents("reference");

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(n++);
        CSqlLiteDataBaseWrapper* database = Open(name);
        int64_t unused = 0;
        for (const char* trigger :
             {"create temp trigger refuse_file before insert on dlna_files when new.path = '/refused' "
              "begin select raise(abort, 'refused'); end;",
              "create temp trigger refuse_link before insert on nodes when new.parent_node_id in (select node_id "
              "from filter_node_by_upnp_class) and (select dc_title from dlna_objects where dlna_object_id = "
              "new.dlna_object_id) = 'Late' begin select raise(abort, 'refused'); end;"})
            database->QueryInt64(trigger, &unused);
        RecordingObserver observer;
        ASSERT_EQ(AddFolder(database), folder);
        database->AddObserver(&observer);
        std::vector<const Records*> batch(good.begin(), good.begin() + 5);
        batch.push_back(c.bad);
        batch.insert(batch.end(), good.begin() + 5, good.end());
        std::vector<std::string> parents(batch.size(), folder);
        if (c.missingParent) parents[5] = "99999";
        std::vector<int> results = AddBatch(database, batch, parents);
        EXPECT_NE(results[5], 0);
        results.erase(results.begin() + 5);
        EXPECT_EQ(results, std::vector<int>(good.size(), 0));
        database->RemoveObserver(&observer);
        EXPECT_EQ(Contents(name), expected);
        // Observers hear of the added ones only, in order.
        ASSERT_EQ(observer.m_itemChanges.size(), good.size());
        for (size_t i = 0; i < good.size(); ++i) {
            const std::string& change = observer.m_itemChanges[i];
            EXPECT_EQ(change.substr(change.rfind('|') + 1), good[i]->data()[0].text);
        }
    }
}
