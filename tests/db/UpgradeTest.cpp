/*
 * Builds library files in older layouts, opens them through the public interface and checks what
 * the upgrade leaves behind. A version-0 file is written from a literal SQL script, while versions
 * 1 and 2 start as a current file filled through the database interface and are then stripped back
 * by a script. The observer passed at opening gives or refuses consent and records the progress
 * reports. Results are mostly read over separate SQLite connections, so the checks rest on what
 * was committed to the file at m_path.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/DatabaseVersion.h"

using namespace DbTest;

namespace {
// A version-0 library: the branch containers with their "Folders", a shared folder
// holding a track, a picture and a subfolder that happens to be titled "Folders".
// "All Folders" is object 2 here, "Virtual Storage" object 1.
const char kVersion0[] = R"(
CREATE TABLE files(id INTEGER PRIMARY KEY, content_type INT, dc_title TEXT, mime_type TEXT DEFAULT '',
  dlna_profile_name TEXT DEFAULT '', path TEXT DEFAULT '', stream_duration TEXT, dc_date TEXT, upnp_genre TEXT,
  upnp_album TEXT, upnp_artist TEXT, upnp_class TEXT, dc_description TEXT);
CREATE TABLE attributes(file_id INT, attribute_name TEXT, attribute_value TEXT);
CREATE TABLE playlists(item_id INT, full_id TEXT);
INSERT INTO files(id, content_type, dc_title) VALUES (1, 0, 'Virtual Storage'), (2, 0, 'All Folders'),
  (3, 0, 'Music'), (4, 0, 'Video'), (5, 0, 'Pictures'), (6, 0, 'Playlists'), (7, 0, 'Folders'), (8, 0, 'Folders'),
  (9, 0, 'Folders'), (10, 0, 'Folders'), (11, 0, 'All Music');
INSERT INTO files(id, content_type, dc_title, path) VALUES (12, 1, 'Shared', '/m/Shared'),
  (14, 1, 'Folders', '/m/Shared/Folders');
INSERT INTO files VALUES (13, 14, 'Song', 'audio/mpeg', 'MP3', '/m/Shared/song.mp3', '0:03:00.000', '2001-02-03',
  'Jazz', 'Blue', 'Kay', 'object.item.audioItem.musicTrack', 'A song');
INSERT INTO files(id, content_type, dc_title, mime_type, path) VALUES (15, 22, 'Pic', 'image/jpeg', '/m/Shared/p.jpg');
INSERT INTO attributes VALUES (13, '@bit_per_sample', '16'), (13, '@bitrate', '320000'), (15, '@width', '640'),
  (15, '@height', '480'), (15, '@restricted', '1');
INSERT INTO playlists VALUES (1, '1'), (2, '2'), (3, '3'), (4, '4'), (5, '5'), (6, '6'), (7, '3-7'), (8, '4-8'),
  (9, '5-9'), (10, '6-10'), (12, '2-12'), (13, '2-12-13'), (14, '2-12-14'), (15, '2-12-15'), (11, '3-11');
)";

// Versions 1 and 2 from a current file: version 2 lacks nodes.ref_id, version 1 also
// the attribute map (and, here, its playlist filters).
const char kToVersion2[] =
    "ALTER TABLE nodes DROP COLUMN ref_id; UPDATE variables SET var_value = '2' WHERE var_name = 'DBVersion';";
// The rows with attribute_name_id 53 are deleted here so that finding 13 of them later proves that
// the upgrade put them back.
const char kToVersion1[] =
    "ALTER TABLE nodes DROP COLUMN ref_id; DROP TABLE dlna_element_attribute_map; DELETE FROM "
    "filter_node_by_attribute WHERE attribute_name_id = 53; UPDATE variables SET var_value = '1' WHERE var_name = "
    "'DBVersion';";

// Binary mode keeps newline translation from hiding a difference, so equal results mean that the
// file is the same byte for byte.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file at m_path is what the helpers share: Shell and MakeOlderFile write it, OpenWith opens
// it and Sql inspects it. The database that OpenWith returns belongs to the caller, who must
// release it.
class Upgrades : public DbFolder {
protected:
    // Feeds the SQL to the sqlite3 command-line tool, which has to be on the PATH. With -bail the
    // tool stops at the first failing statement and exits with a non-zero code. ASSERT_EQ leaves
    // this function alone, so the calling test goes on after a failure.
    void Shell(const std::string& sql) {
        std::string script = m_folder + "/script.sql";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before the tool reads it.
        std::ofstream(script) << sql;
        std::string command = "sqlite3 -bail '" + m_path + "' < '" + script + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << sql;
    }
    // A current file with a folder and a track whose "res" carries a protocolInfo,
    // turned into an older version by script.
    void MakeOlderFile(const char* script) {
        IUpnpDatabase* database = OpenDatabase();
        ASSERT_NE(database, nullptr);
        auto* folder = database->CreateObjectID("100");
        Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID* shared = nullptr;
        // The temporary records live until the statement ends, so the pointer from data() stays
        // valid during the call.
        ASSERT_EQ(database->AddObject(folder, Item("Shared", kFolderClass).data(), 2, &shared, 0), 0);
        Records track = Item("Song", kTrackClass,
                             {{"upnp:genre", "Jazz", {}},
                              {"res", "http://x/1", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}}}});
        Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID* song = nullptr;
        ASSERT_EQ(database->AddObject(shared, track.data(), track.size(), &song, 0), 0);
        // All handles are given back before the script runs, because the tool opens the same file
        // from another process and changes its schema. An empty script leaves the file at the
        // current version.
        song->Release();
        shared->Release();
        folder->Release();
        database->Release();
        Shell(script);
    }
    IUpnpDatabase* OpenWith(RecordingObserver* observer) {
        return GetUpnpDatabaseInterface(nullptr, U16(m_path).c_str(), observer);
    }
    // Uses a connection of its own for one query, so it can run beside an open database and sees
    // what that has committed.
    std::string Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        std::string row = One(db, sql);
        sqlite3_close(db);
        return row;
    }
};

// Gives a braced list a type, since EXPECT_EQ cannot deduce one from the list itself.
std::vector<int32_t> Steps(std::vector<int32_t> reports) { return reports; }
// The end is included when the steps land on it: Range(0, 72, 3) gives the 25 values 0, 3 and so
// on up to 72. The step must be above zero, or the loop does not end.
std::vector<int32_t> Range(int32_t first, int32_t last, int32_t step) {
    std::vector<int32_t> values;
    for (int32_t v = first; v <= last; v += step) values.push_back(v);
    return values;
}
std::vector<int32_t> Join(std::vector<std::vector<int32_t>> parts) {
    std::vector<int32_t> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
}  // namespace

TEST_F(Upgrades, NoConsentLeavesEveryOldFileAsItWas) {
    for (const char* version : {"0", "1", "2"}) {
        // Without this the next older file would be built on top of the previous round's contents.
        std::filesystem::remove(m_path);
        if (version[0] == '0') Shell(kVersion0);
        else MakeOlderFile(version[0] == '1' ? kToVersion1 : kToVersion2);
        std::string before = FileBytes(m_path);
        EXPECT_EQ(OpenWith(nullptr), nullptr) << version;
        RecordingObserver refusing;
        refusing.m_consent = false;
        EXPECT_EQ(OpenWith(&refusing), nullptr) << version;
        // A refusal leaves the single report -1; the percentages belong to an upgrade that runs.
        EXPECT_EQ(refusing.m_progress, Steps({-1})) << version;
        // One comparison covers both attempts, the one without an observer and the refused one.
        EXPECT_EQ(FileBytes(m_path), before) << version;
    }
}

TEST_F(Upgrades, Version0IsMappedOntoTheCurrentTree) {
    Shell(kVersion0);
    RecordingObserver observer;
    IUpnpDatabase* database = OpenWith(&observer);
    ASSERT_NE(database, nullptr);
    // After the -1 come three runs that each end in 100, one for each version step from 0 to 3.
    // The last run has 8 reports up to 77 here, against 9 up to 88 for the files of versions 1 and
    // 2.
    EXPECT_EQ(observer.m_progress, Join({{-1}, Range(0, 72, 3), {78, 100}, Range(0, 99, 11), {100}, Range(0, 77, 11),
                                         {100}}));
    // The observer was only there for the upgrade.
    EXPECT_TRUE(observer.m_updateIds.empty());
    const std::string nodeTitle =
        "select o.dc_title || '|' || n.parent_node_id from nodes n join dlna_objects o on o.dlna_object_id = "
        "n.dlna_object_id where n.node_id = ";
    // Node id with the expected title and parent node. Old object 3, "Music", becomes node 1, and
    // its "Folders" child, object 7, becomes node 14 titled "All Folders". Nodes 18 and 111 have
    // no counterpart in the old file and come with the current tree.
    const std::vector<std::pair<int, std::string>> fixed{
        {1, "Music|0"},          {2, "Video|0"},      {3, "Pictures|0"},        {12, "Playlists|0"},
        {4, "All Music|1"},      {14, "All Folders|1"}, {15, "All Folders|2"},  {16, "All Folders|3"},
        {17, "All Folders|12"},  {18, "All Pictures|3"}, {111, "Date Taken|3"}, {100, "All Folders|0"},
        {101, "Virtual Storage|0"},
    };
    for (const auto& f : fixed) EXPECT_EQ(Sql(nodeTitle + std::to_string(f.first)), f.second) << f.first;
    // Every node of "All Folders" refers to node 100; a user's folder titled "Folders" stays.
    EXPECT_EQ(Sql("select group_concat(node_id || ':' || ref_id) from (select * from nodes where dlna_object_id = "
                  "(select dlna_object_id from nodes where node_id = 100) order by node_id)"),
              "14:100,15:100,16:100,17:100,100:0");
    EXPECT_EQ(Sql("select ref_id from nodes where node_id = 101"), "0");
    // Object 14 carries the same title as the four branch containers, so matching by title alone
    // would rename it or move it away from "Shared".
    EXPECT_EQ(Sql("select p.dc_title from dlna_objects o join nodes n on n.dlna_object_id = o.dlna_object_id join "
                  "nodes pn on pn.node_id = n.parent_node_id join dlna_objects p on p.dlna_object_id = "
                  "pn.dlna_object_id where o.dc_title = 'Folders'"),
              "Shared");
    const std::string value =
        "select a.value from dlna_element_attrib a join elem_attr_names e on e.name_id = a.name_id join dlna_objects "
        "o on o.dlna_object_id = a.dlna_object_id where o.dc_title = ";
    EXPECT_EQ(Sql(value + "'Song' and e.name = 'res@bitsPerSample'"), "16");
    EXPECT_EQ(Sql(value + "'Song' and e.name = 'res@bitrate'"), "320000");
    // Two old attributes merge into one: @width 640 and @height 480 become "640x480".
    EXPECT_EQ(Sql(value + "'Pic' and e.name = 'res@resolution'"), "640x480");
    // The old file stores no protocolInfo. The expected one carries the mime type audio/mpeg and
    // the profile MP3 from the song's row in files.
    EXPECT_EQ(Sql(value + "'Song' and e.name = 'res@protocolInfo'"),
              "http-get:*:audio/mpeg:MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    // The old @restricted attribute ends up as a column of the object.
    EXPECT_EQ(Sql("select restricted from dlna_objects where dc_title = 'Pic'"), "1");
    EXPECT_EQ(Sql("select count(*) from sqlite_master where name in ('files', 'attributes', 'playlists')"), "0");
    EXPECT_EQ(Sql("select var_value from variables where var_name = 'DBVersion'"), "3");

    // The result answers queries like a file built fresh.
    UpnpNameValuePair parent{const_cast<char*>("@parentID"), const_cast<char*>("100")};
    // One hit is expected because the filter matches direct children: the song, the picture and
    // the inner "Folders" lie below "Shared".
    auto* items = database->Query(&parent, 1, 0, nullptr, "+dc:title", 0, 0, nullptr);
    ASSERT_EQ(items->GetCount(), 1u);
    auto* shared = items->First();
    EXPECT_STREQ(shared->GetTitle(), "Shared");
    shared->Release();
    items->Release();
    database->Release();
}

TEST_F(Upgrades, Versions1And2GainTheMapAndTheNodeReferences) {
    for (const char* script : {kToVersion1, kToVersion2}) {
        std::filesystem::remove(m_path);
        MakeOlderFile(script);
        RecordingObserver observer;
        IUpnpDatabase* database = OpenWith(&observer);
        ASSERT_NE(database, nullptr);
        std::vector<int32_t> version3 = Join({Range(0, 88, 11), {100}});
        // Comparing the pointers is enough, as script holds the address of one of the two arrays.
        // A version-1 file goes through two runs, a version-2 file through the last one alone.
        EXPECT_EQ(observer.m_progress, script == kToVersion1 ? Join({{-1}, Range(0, 99, 11), {100}, version3})
                                                             : Join({{-1}, version3}));
        // The version-2 file still had these rows, so 13 also shows that the upgrade does not add
        // them twice.
        EXPECT_EQ(Sql("select count(*) from filter_node_by_attribute where attribute_name_id = 53"), "13");
        // Links refer to the primary node again; the protocolInfo is tied to its "res".
        EXPECT_EQ(Sql("select count(*) from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id where "
                      "o.dc_title = 'Song' and n.ref_id <> (select min(node_id) from nodes m where m.dlna_object_id = "
                      "n.dlna_object_id) and n.ref_id <> 0"),
              "0");
        // Node 4 is "All Music", where the song appears through a link and not through its primary
        // node.
        UpnpNameValuePair byTitle{const_cast<char*>("@parentID"), const_cast<char*>("4")};
        auto* items = database->Query(&byTitle, 1, 0, nullptr, nullptr, 0, 0, nullptr);
        ASSERT_EQ(items->GetCount(), 1u);
        auto* song = items->First();
        EXPECT_STREQ(song->GetProtocolInfo(), "http-get:*:audio/mpeg:*");
        // Reached through its link, it names its primary node.
        EXPECT_EQ(std::string(song->GetValue("@refID")),
                  Sql("select n.node_id from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                      "where o.dc_title = 'Song' and n.ref_id = 0"));
        song->Release();
        items->Release();
        database->Release();
    }
}

TEST_F(Upgrades, AFailedStepKeepsTheOldTables) {
    Shell(kVersion0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    std::string pages = One(db, "PRAGMA page_count");
    // The limit belongs to this connection and is not stored in the file, so InitOrUpgrade has to
    // get this same handle, and the later OpenWith is free of the limit.
    One(db, "PRAGMA max_page_count = " + pages);  // the file cannot grow
    RecordingObserver observer;
    EXPECT_NE(InitOrUpgrade(db, &observer), 0);
    sqlite3_close(db);
    // The three counts are joined as text: 15 files, 5 attributes and 15 playlists give "15515".
    EXPECT_EQ(Sql("select count(*) from files") + Sql("select count(*) from attributes") +
                  Sql("select count(*) from playlists"),
              "15515");
    // The new tables must be gone as well, or the next open would meet a half-built tree.
    EXPECT_EQ(Sql("select count(*) from sqlite_master where name = 'nodes'"), "0");
    // Nothing was lost: the next open upgrades it.
    IUpnpDatabase* database = OpenWith(&observer);
    ASSERT_NE(database, nullptr);
    database->Release();
}

TEST_F(Upgrades, AFileThatCannotBeReadIsNeverRebuilt) {
    MakeOlderFile("");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    // The open transaction of the second connection is meant to make the file unreadable for
    // OpenDatabase, which must then fail and not take the file for an empty one.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string before = FileBytes(m_path);
    EXPECT_EQ(OpenDatabase(), nullptr);
    // The lock has to go before Sql can read the file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(FileBytes(m_path), before);
    EXPECT_EQ(Sql("select count(*) from dlna_objects where dc_title in ('Shared', 'Song')"), "2");
}
