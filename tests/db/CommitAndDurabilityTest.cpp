#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "database/CSqlLiteDataBaseWrapper.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;

namespace {
const char kUpdateIdAndProbes[] =
    "select (select var_value from variables where var_name = 'SystemUpdateID') || '|' || "
    "(select count(*) from dlna_objects where dc_title like 'Probe %')";

std::string Pragma(CSqlLiteDataBaseWrapper* wrapper, const char* sql) {
    char* text = wrapper->QueryTextDup(sql);
    std::string value = text ? text : "NULL";
    sqlite3_free(text);
    return value;
}

Records Probe(int n, const char* path = nullptr) {
    std::vector<Element> more{{"upnp:genre", n % 2 ? "Jazz" : "Soul", {}},
                              {"res", "http://x/p", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}}}};
    if (path) more.push_back({"vovizi:filepath", path, {}});
    static std::deque<std::string> titles;  // the records borrow their texts
    titles.push_back("Probe " + std::to_string(n));
    return Item(titles.back().c_str(), kTrackClass, more);
}

// Reads the file through a connection of its own while it is told of a change: what
// any other reader of the store could see at that moment.
class SnapshotObserver : public RecordingObserver {
public:
    explicit SnapshotObserver(const std::string& path) { sqlite3_open(path.c_str(), &m_reader); }
    ~SnapshotObserver() { sqlite3_close(m_reader); }
    void OnSystemUpdateId(const char* value) override {
        RecordingObserver::OnSystemUpdateId(value);
        m_seen.push_back(std::string("id ") + value + ": " + One(m_reader, kUpdateIdAndProbes));
    }
    void OnItemChanged(IUpnpContentDirectoryItem* item, int32_t change) override {
        RecordingObserver::OnItemChanged(item, change);
        m_seen.push_back(std::string("item ") + item->GetTitle() + ": " + One(m_reader, kUpdateIdAndProbes));
    }
    sqlite3* m_reader = nullptr;
    std::vector<std::string> m_seen;
};

class CommitAndDurability : public LiveDb {
protected:
    CSqlLiteDataBaseWrapper* Wrapper() { return static_cast<CSqlLiteDataBaseWrapper*>(m_database); }
    std::string m_folderNode;
    void SetUp() override {
        LiveDb::SetUp();
        m_folderNode = AddUnder("100", Item("Shared", kFolderClass, {{"vovizi:filepath", "/m", {}}}));
        ASSERT_EQ(m_folderNode.find("error"), std::string::npos);
    }
    // observer in place of the fixture's, with two seconds between changes: each change
    // sends its id.
    void WatchEveryChange(SnapshotObserver& observer) {
        m_database->RemoveObserver(&m_observer);
        m_database->AddObserver(&observer);
        Wrapper()->SetClock([]() -> int64_t {
            static int64_t now = int64_t{1} << 50;
            return now += 2000;
        });
    }
    // The rows one probe track owns, as one text: its nodes and its properties.
    std::string Shape(int n) {
        const std::string object = "(select dlna_object_id from dlna_objects where dc_title = 'Probe " +
                                   std::to_string(n) + "')";
        return One(m_db, "select (select count(*) from nodes where dlna_object_id = " + object +
                             ") || ',' || (select count(*) from dlna_element_attrib where dlna_object_id = " + object +
                             ") || ',' || (select count(*) from dlna_element_attribute_map m join dlna_element_attrib "
                             "a on a.attribute_id = m.attribute_id where a.dlna_object_id = " + object + ")");
    }
};
}  // namespace

TEST_F(CommitAndDurability, EveryOpenLogsAheadAndSyncsOnlyAtCheckpoints) {
    // The fresh file, then the same file reopened, then a file an older build left in
    // rollback-journal mode without the lookup indexes: each open makes the same choice.
    EXPECT_EQ(Pragma(Wrapper(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Pragma(Wrapper(), "PRAGMA synchronous"), "1");  // NORMAL
    m_database->RemoveObserver(&m_observer);
    m_database->Release();
    m_database = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"media.db"});  // the log went with the last close
    EXPECT_EQ(ShellOutput(m_path, "PRAGMA journal_mode;"), "wal\n");

    const std::string schema = ShellOutput(m_path, "select group_concat(sql, char(10)) from sqlite_master;");
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            EXPECT_EQ(ShellOutput(m_path, "PRAGMA journal_mode = DELETE; DROP INDEX idx_object_title; "
                                          "DROP INDEX idx_file_path; DROP INDEX idx_object_class; "
                                          "DROP INDEX idx_attrib_obj_name_value; DROP INDEX idx_class_text;"),
                      "delete\n");
        }
        IUpnpDatabase* reopened = OpenDatabase();
        ASSERT_NE(reopened, nullptr) << round;
        auto* wrapper = static_cast<CSqlLiteDataBaseWrapper*>(reopened);
        EXPECT_EQ(Pragma(wrapper, "PRAGMA journal_mode"), "wal") << round;
        EXPECT_EQ(Pragma(wrapper, "PRAGMA synchronous"), "1") << round;
        EXPECT_EQ(Pragma(wrapper, "select var_value from variables where var_name = 'DBVersion'"), "3") << round;
        reopened->Release();
        EXPECT_EQ(ShellOutput(m_path, "PRAGMA journal_mode;"), "wal\n") << round;
        EXPECT_EQ(ShellOutput(m_path, "select group_concat(sql, char(10)) from sqlite_master;"), schema) << round;
    }
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &m_db), SQLITE_OK);
}

TEST_F(CommitAndDurability, ABatchIsCommittedWholeBeforeObserversHearOfItAndEachObjectStandsAlone) {
    SnapshotObserver observer(m_path);
    WatchEveryChange(observer);
    ASSERT_EQ(sqlite3_exec(m_db,
                           "CREATE TRIGGER refuse_file BEFORE INSERT ON dlna_files WHEN NEW.path = '/m/refused.mp3' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    IUpnpDatabaseObjectID* folder = m_database->CreateObjectID(m_folderNode.c_str());
    IUpnpDatabaseObjectID* missing = m_database->CreateObjectID("999999");
    const Records one = Probe(1), refused = Probe(2, "/m/refused.mp3"), orphan = Probe(3), three = Probe(4);
    const Records untitled(std::vector<Element>{{"upnp:class", kTrackClass, {}}});
    // Fails after its rows began, has no parent, has no title: each fails alone.
    CSqlLiteDataBaseWrapper::NewObject objects[] = {
        {folder, one.data(), one.size(), nullptr, 1},           {folder, refused.data(), refused.size(), nullptr, 1},
        {missing, orphan.data(), orphan.size(), nullptr, 1},    {folder, untitled.data(), untitled.size(), nullptr, 1},
        {folder, three.data(), three.size(), nullptr, 1}};
    EXPECT_EQ(Wrapper()->AddObjects(objects, 5), 0);
    std::vector<int32_t> results;
    for (const auto& object : objects) results.push_back(object.result);
    EXPECT_EQ(results, (std::vector<int32_t>{0, -1, -2, -1, 0}));
    EXPECT_NE(objects[0].id, nullptr);
    EXPECT_EQ(objects[1].id, nullptr);
    EXPECT_EQ(objects[2].id, nullptr);
    EXPECT_NE(objects[4].id, nullptr);
    // One notice of the id, then the items in order, each seeing the whole batch.
    EXPECT_EQ(observer.m_seen, (std::vector<std::string>{"id 3: 3|2", "item Probe 1: 3|2", "item Probe 4: 3|2"}));
    // The failed ones left no rows; the added ones have what a single add gives them.
    EXPECT_EQ(Shape(2), "0,0,0");
    EXPECT_EQ(Shape(3), "0,0,0");
    EXPECT_EQ(Shape(1), Shape(4));
    EXPECT_EQ(One(m_db, "select count(*) from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                        "where o.dc_title in ('Probe 1', 'Probe 4') and n.parent_node_id = " + m_folderNode),
              "2");
    ASSERT_EQ(sqlite3_exec(m_db, "DROP TRIGGER refuse_file;", nullptr, nullptr, nullptr), SQLITE_OK);
    const Records single = Probe(5);
    EXPECT_EQ(AddUnder(m_folderNode, single).find("error"), std::string::npos);
    EXPECT_EQ(Shape(5), Shape(1));
    for (auto& object : objects) {
        if (object.id) object.id->Release();
    }
    folder->Release();
    missing->Release();
    m_database->RemoveObserver(&observer);
}

TEST_F(CommitAndDurability, ObserversSeeTheObjectAndItsSystemUpdateIdCommittedTogether) {
    SnapshotObserver observer(m_path);
    WatchEveryChange(observer);
    ASSERT_EQ(AddUnder(m_folderNode, Probe(1)).find("error"), std::string::npos);
    ASSERT_EQ(AddUnder(m_folderNode, Probe(2)).find("error"), std::string::npos);
    // The folder's add raised the id to 1 before the probes.
    EXPECT_EQ(observer.m_seen, (std::vector<std::string>{"id 2: 2|1", "item Probe 1: 2|1", "id 3: 3|2",
                                                         "item Probe 2: 3|2"}));

    // An add that fails after its object row was written raises nothing and tells no one.
    ASSERT_EQ(sqlite3_exec(m_db,
                           "CREATE TRIGGER refuse_file BEFORE INSERT ON dlna_files WHEN NEW.path = '/m/refused.mp3' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(AddUnder(m_folderNode, Probe(3, "/m/refused.mp3")), "error -1");
    EXPECT_EQ(One(m_db, kUpdateIdAndProbes), "3|2");
    EXPECT_EQ(observer.m_seen.size(), 4u);
    ASSERT_EQ(sqlite3_exec(m_db, "DROP TRIGGER refuse_file;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(AddUnder(m_folderNode, Probe(4, "/m/refused.mp3")).find("error"), std::string::npos);
    EXPECT_EQ(One(m_db, kUpdateIdAndProbes), "4|3");
    m_database->RemoveObserver(&observer);
}

TEST_F(CommitAndDurability, AReaderNeverSeesAnObjectBeforeItsSystemUpdateId) {
    // Every probe raises the id by one: in any snapshot a reader takes, the id (1 for
    // the folder) and the number of probes go together.
    std::atomic<bool> done{false};
    std::vector<std::string> mismatches;
    int snapshots = 0;
    std::thread reader([&]() {
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "select (select var_value from variables where var_name = 'SystemUpdateID'), "
                           "(select count(*) from dlna_objects where dc_title like 'Probe %')",
                           -1, &statement, nullptr);
        while (!done) {
            if (sqlite3_step(statement) == SQLITE_ROW) {
                ++snapshots;
                const int64_t id = sqlite3_column_int64(statement, 0);
                const int64_t probes = sqlite3_column_int64(statement, 1);
                if (id != probes + 1 && mismatches.size() < 5)
                    mismatches.push_back(std::to_string(id) + " with " + std::to_string(probes) + " probes");
            }
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    });
    for (int n = 0; n < 300; ++n) ASSERT_EQ(AddUnder(m_folderNode, Probe(n)).find("error"), std::string::npos);
    done = true;
    reader.join();
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    EXPECT_EQ(One(m_db, kUpdateIdAndProbes), "301|300");
}

TEST_F(CommitAndDurability, KeptStatementsFollowSchemaChanges) {
    // Statements prepared for the first adds must still write the same rows after the
    // schema changed under them: from another connection, through the database's own
    // temporary tables (a delete), and on a file upgraded when it is opened.
    ASSERT_EQ(AddUnder(m_folderNode, Probe(1, "/m/1.mp3")).find("error"), std::string::npos);
    const std::string shape = Shape(1);
    // Nodes in the folder, All Music, the folder's Music copy and Jazz; rows of title,
    // class, genre, res, path and the res pair; the pair's tie to its res.
    EXPECT_EQ(shape, "4,6,1");

    ASSERT_EQ(sqlite3_exec(m_db,
                           "ALTER TABLE dlna_element_attrib ADD COLUMN note TEXT DEFAULT 'n'; "
                           "CREATE INDEX idx_probe_mime ON dlna_files (mime_type_id);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(AddUnder(m_folderNode, Probe(2, "/m/2.mp3")).find("error"), std::string::npos);
    EXPECT_EQ(Shape(2), shape);
    UpnpNameValuePair byPath{const_cast<char*>("vovizi:filepath"), const_cast<char*>("/m/1.mp3")};
    ASSERT_EQ(m_database->DeleteObjects(&byPath, 1, 0), 0);
    ASSERT_EQ(AddUnder(m_folderNode, Probe(3, "/m/3.mp3")).find("error"), std::string::npos);
    EXPECT_EQ(Shape(3), shape);

    // The same object opens a version-2 file (no nodes.ref_id) whose upgrade adds the
    // column back; its adds then write that file, with the links naming their node.
    const std::string older = m_folder + "/older.db";
    {
        IUpnpDatabase* other = GetUpnpDatabaseInterface(nullptr, U16(older).c_str(), nullptr);
        ASSERT_NE(other, nullptr);
        other->Release();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "ALTER TABLE nodes DROP COLUMN ref_id; "
                               "UPDATE variables SET var_value = '2' WHERE var_name = 'DBVersion';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    RecordingObserver consenting;
    ASSERT_EQ(Wrapper()->Open(U16(older).c_str(), &consenting), 0);
    EXPECT_EQ(consenting.m_progress.front(), -1);
    std::string folder = AddUnder("100", Item("Elsewhere", kFolderClass, {{"vovizi:filepath", "/o", {}}}));
    ASSERT_EQ(folder.find("error"), std::string::npos);
    std::string track = AddUnder(folder, Probe(9, "/o/9.mp3"));
    ASSERT_EQ(track.find("error"), std::string::npos);
    sqlite3* olderDb = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &olderDb), SQLITE_OK);
    // Every link of the track names its primary node; the track has as many nodes there.
    EXPECT_EQ(One(olderDb, "select count(*) || ',' || sum(ref_id = " + track +
                               ") from nodes where dlna_object_id = (select dlna_object_id from nodes where node_id = " +
                               track + ")"),
              "4,3");
    sqlite3_close(olderDb);
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where dc_title = 'Probe 9'"), "0");
    m_database->RemoveObserver(&m_observer);
    m_database->Release();
    m_database = nullptr;
    EXPECT_EQ(ShellChecks(older), "ok\n");
}
