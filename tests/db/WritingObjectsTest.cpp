/*
 * Adds, updates and deletes objects and creates roles through the database interface of a live
 * fixture, then checks the tables with direct SQL and the notices with a recording observer. An
 * object has a primary node, whose ref_id is 0, and may have link nodes elsewhere in the tree that
 * refer to it; genre and similar containers come and go with those links. Each successful write is
 * expected to raise the stored SystemUpdateID by one, however many rows it touches, while a
 * refused one must leave both tables and observers alone. AddUnder returns the new node id as
 * text, or "error" with the result code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/CSqlLiteDataBaseWrapper.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;

namespace {

// One element with a text and no attributes.
Records Text(const char* name, const char* text) { return Records(std::vector<Element>{{name, text, {}}}); }

class WritingObjects : public LiveDb {
protected:
    // Reads the stored value, which can be ahead of the last one sent to the observers.
    std::string UpdateId() { return One(m_db, "select var_value from variables where var_name = 'SystemUpdateID'"); }
    // Everything an add, update or delete could touch, as one text.
    std::string Snapshot() {
        // Titles, flags and the SystemUpdateID enter by value, the other tables by row count. In
        // SQL a NULL operand makes a whole || chain NULL, so the parts must not be NULL.
        return One(m_db, "select (select count(*) from dlna_objects) || ',' || (select count(*) from nodes) || ',' || "
                         "(select count(*) from dlna_element_attrib) || ',' || (select count(*) from dlna_files) || "
                         "',' || (select group_concat(dc_title || restricted || searchable || upnp_write_status) "
                         "from dlna_objects) || ',' || (select var_value from variables where var_name = "
                         "'SystemUpdateID')");
    }
    // One count is passed for both arrays, so current must hold at least as many records as
    // replacement, and the two should match position by position.
    int Update(const std::string& node, const Records& current, const Records& replacement) {
        IUpnpDatabaseObjectID* id = m_database->CreateObjectID(node.c_str());
        int result = m_database->UpdateObject(id, current.data(), replacement.data(), replacement.size(), 0);
        id->Release();
        return result;
    }
    // The node goes into the SQL unquoted and so has to be a number; the error text of a failed
    // AddUnder would break the query.
    std::string TitleOf(const std::string& node) {
        return One(m_db, "select o.dc_title from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                         "where n.node_id = " + node);
    }
    // Titles of the containers under a filter node.
    std::vector<std::string> Under(int node) {
        return Rows(m_db, "select o.dc_title from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                          "where n.parent_node_id = " + std::to_string(node) + " order by 1");
    }
};

int64_t g_now = 0;
// A plain function carries no state of its own, so the test moves the time, in milliseconds,
// through the global.
int64_t TestClock() { return g_now; }
}  // namespace

TEST_F(WritingObjects, AddWritesTheObjectAndTellsTheObservers) {
    std::string folder = AddUnder("100", Item("Shared", kFolderClass, {{"vovizi:filepath", "/m/Shared", {}}}));
    ASSERT_EQ(folder.find("error"), std::string::npos) << folder;
    std::string track = AddUnder(folder, Item("T", kTrackClass,
                                              {{"upnp:genre", "Jazz", {}},
                                               {"res", "http://x/1", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}}},
                                               {"vovizi:filepath", "/m/Shared/t.mp3", {}}}));
    EXPECT_EQ(TitleOf(track), "T");
    // The mime type was never given by itself: audio/mpeg is the third field of the protocolInfo.
    EXPECT_EQ(One(m_db, "select f.path, m.mime_type from nodes n join dlna_files f on f.dlna_object_id = "
                        "n.dlna_object_id join mime_types m on m.mime_type_id = f.mime_type_id where n.node_id = " +
                            track),
              "/m/Shared/t.mp3|audio/mpeg");
    // Its links: All Music, the Jazz container, the folder's copy under Music.
    EXPECT_EQ(Rows(m_db, "select count(*) from nodes where ref_id = " + track), std::vector<std::string>{"3"});
    // Two adds make two steps; the track's three link nodes do not count.
    EXPECT_EQ(UpdateId(), "2");
    // The parts are the kind of change, the node, its parent and the title. Kind 2 goes with an
    // add, 0 with an update and 1 with a delete.
    EXPECT_EQ(m_observer.m_itemChanges,
              (std::vector<std::string>{"2|" + folder + "|100|Shared", "2|" + track + "|" + folder + "|T"}));
    EXPECT_EQ(m_observer.m_updateIds, std::vector<std::string>{"1"});  // the second fell in the window
}

TEST_F(WritingObjects, RefusedAddsWriteNothing) {
    std::string folder = AddUnder("100", Item("Shared", kFolderClass));
    std::string before = Snapshot();
    // Drops the notice of the folder's own add, so the final check sees the refused adds alone.
    m_observer.m_itemChanges.clear();
    // A restricted parent gives -3, a parent that cannot be found -2 and an unusable object -1.
    // The parent "5 or 1=1" must neither be read as node 5 nor reach the SQL as a condition.
    const struct {
        const char* parent;
        std::vector<Element> elements;
        const char* result;
    } cases[] = {
        {"1", {{"dc:title", "T", {}}, {"upnp:class", kTrackClass, {}}}, "error -3"},  // Music is restricted
        {"0", {{"dc:title", "T", {}}, {"upnp:class", kTrackClass, {}}}, "error -2"},  // the root has no object
        {"99999", {{"dc:title", "T", {}}, {"upnp:class", kTrackClass, {}}}, "error -2"},
        {"5 or 1=1", {{"dc:title", "T", {}}, {"upnp:class", kTrackClass, {}}}, "error -2"},
        {folder.c_str(), {{"upnp:class", kTrackClass, {}}}, "error -1"},  // no title
        {folder.c_str(), {{"dc:title", "T", {}}, {"upnp:class", "object.item.nonsense", {}}}, "error -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddUnder(c.parent, Records(c.elements)), c.result) << c.parent;
        EXPECT_EQ(Snapshot(), before) << c.parent;
    }
    EXPECT_TRUE(m_observer.m_itemChanges.empty());
}

TEST_F(WritingObjects, TitlesRoundTripExactly) {
    std::string folder = AddUnder("100", Item("Shared", kFolderClass));
    // The titles hold what breaks careless text building: an SQL quote, printf directives, a
    // backslash with double quotes, and a whole statement. The rename adds another quote and a
    // percent sign, as in "Don't Stop (it's 50%)".
    for (const char* title : {"Don't Stop", "100% %s%n Pure", "back\\slash \"quoted\"", "'; drop table nodes; --"}) {
        std::string node = AddUnder(folder, Item(title, kTrackClass));
        EXPECT_EQ(TitleOf(node), title);
        std::string renamed = std::string(title) + " (it's 50%)";
        EXPECT_EQ(Update(node, Text("dc:title", title), Text("dc:title", renamed.c_str())), 0);
        EXPECT_EQ(TitleOf(node), renamed);
        // The title is stored twice, in dc_title and in the attribute row with name_id 7, and an
        // update has to change both.
        EXPECT_EQ(One(m_db, "select a.value from dlna_element_attrib a join nodes n on n.dlna_object_id = "
                            "a.dlna_object_id where a.name_id = 7 and n.node_id = " + node),
                  renamed);
    }
}

TEST_F(WritingObjects, UpdateMovesValueLinksAndKeepsUngivenFlags) {
    std::string folder = AddUnder("100", Item("Shared", kFolderClass));
    // The first element has neither name nor text; it carries attributes of the object itself,
    // here @searchable.
    std::string track = AddUnder(
        folder, Records({{nullptr, nullptr, {{"@searchable", "1"}}}, {"dc:title", "T", {}}, {"upnp:class", kTrackClass, {}},
                         {"upnp:writeStatus", "3", {}}, {"upnp:genre", "Rock", {}}}));
    EXPECT_EQ(Under(5), std::vector<std::string>{"Rock"});
    std::string before = UpdateId();
    EXPECT_EQ(Update(track, Text("upnp:genre", "Rock"), Text("upnp:genre", "Jazz")), 0);
    EXPECT_EQ(Under(5), std::vector<std::string>{"Jazz"});  // Rock was left empty
    // The update named the genre alone, so searchable 1 and write status 3 must survive it.
    EXPECT_EQ(One(m_db, "select restricted, searchable, upnp_write_status from dlna_objects o join nodes n on "
                        "n.dlna_object_id = o.dlna_object_id where n.node_id = " + track),
              "0|1|3");
    EXPECT_EQ(std::stoi(UpdateId()), std::stoi(before) + 1);
    // The notice of an update carries no place or title: the parent is -1 and the title is NULL.
    EXPECT_EQ(m_observer.m_itemChanges.back(), "0|" + track + "|-1|NULL");

    // Nothing to do, or nothing allowed: nothing written.
    std::string unchanged = Snapshot();
    // Replacing a value with itself succeeds, yet must not raise the SystemUpdateID. An unknown
    // class gives -2 here, where an add answers -1.
    const struct {
        std::string node;
        std::vector<Element> current, replacement;
        int result;
    } cases[] = {
        {track, {{"upnp:genre", "Jazz", {}}}, {{"upnp:genre", "Jazz", {}}}, 0},
        {"4", {{"dc:title", "All Music", {}}}, {{"dc:title", "Mine", {}}}, -3},
        {"99999", {{"dc:title", "x", {}}}, {{"dc:title", "y", {}}}, -2},
        {track, {{"upnp:class", kTrackClass, {}}}, {{"upnp:class", "object.item.nonsense", {}}}, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Update(c.node, Records(c.current), Records(c.replacement)), c.result) << c.node;
        EXPECT_EQ(Snapshot(), unchanged) << c.node;
    }
}

TEST_F(WritingObjects, DeletingAFolderByPathRemovesItsSubtreeOnce) {
    std::string keep = AddUnder("100", Item("Keep", kFolderClass, {{"vovizi:filepath", "/m/Keep", {}}}));
    // K shares the genre Jazz with G1 from the folder to be deleted, so the Jazz container must
    // outlive that deletion.
    AddUnder(keep, Item("K", kTrackClass, {{"upnp:genre", "Jazz", {}}}));
    std::string folder = AddUnder("100", Item("Gone", kFolderClass, {{"vovizi:filepath", "/m/Gone", {}}}));
    std::string sub = AddUnder(folder, Item("Sub", kFolderClass, {{"vovizi:filepath", "/m/Gone/Sub", {}}}));
    AddUnder(sub, Item("G1", kTrackClass, {{"upnp:genre", "Jazz", {}}, {"upnp:artist", "Kay", {}}}));
    AddUnder(folder, Item("G2", kTrackClass, {{"upnp:genre", "Rock", {}}, {"res", "r", {{"res@size", "5"}}}}));
    std::string before = UpdateId();

    // The pair has non-const pointers, hence the casts; the literals behind them must not be
    // written to.
    UpnpNameValuePair filter{const_cast<char*>("vovizi:filepath"), const_cast<char*>("/m/Gone")};
    EXPECT_EQ(m_database->DeleteObjects(&filter, 1, 0), 0);
    EXPECT_EQ(Rows(m_db, "select dc_title from dlna_objects where dc_title in ('Gone', 'Sub', 'G1', 'G2', 'Keep', 'K') "
                         "order by 1"),
              (std::vector<std::string>{"K", "Keep"}));
    EXPECT_EQ(Under(5), std::vector<std::string>{"Jazz"});  // Rock emptied, Jazz still holds K
    // Kay was the artist of G1 alone, so that container goes with it.
    EXPECT_TRUE(Under(6).empty());
    EXPECT_EQ(One(m_db, "select count(*) from node_path where id not in (select node_id from nodes)"), "0");
    EXPECT_EQ(One(m_db, "select count(*) from dlna_element_attrib where dlna_object_id not in (select "
                        "dlna_object_id from dlna_objects)"),
              "0");
    // The one res attribute in this test, the size of G2, is gone, so no row may still tie an
    // attribute to its element.
    EXPECT_EQ(One(m_db, "select count(*) from dlna_element_attribute_map"), "0");
    // The whole subtree counts as one change, although four objects and their links went.
    EXPECT_EQ(std::stoi(UpdateId()), std::stoi(before) + 1);

    // By item: the observers hear of it first; an unknown target deletes nothing.
    UpnpNameValuePair byId{const_cast<char*>("@id"), const_cast<char*>(keep.c_str())};
    auto* items = m_database->Query(&byId, 1, 0, nullptr, nullptr, -1, 1, nullptr);
    auto* item = items->First();
    ASSERT_NE(item, nullptr);
    // The item has to stay alive through the call and is released after it.
    EXPECT_EQ(m_database->DeleteItem(item, 0), 0);
    EXPECT_EQ(m_observer.m_itemChanges.back(), "1|" + keep + "|100|Keep");
    item->Release();
    items->Release();
    // K was the last track in Jazz, so deleting its folder also removes the genre container.
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where dc_title in ('K', 'Keep', 'Jazz')"), "0");
    UpnpNameValuePair nothing{const_cast<char*>("@id"), const_cast<char*>("99999")};
    // A target that does not exist is no error, whereas a filter on dc:title, which this call does
    // not accept, gives -1.
    EXPECT_EQ(m_database->DeleteObjects(&nothing, 1, 0), 0);
    UpnpNameValuePair other{const_cast<char*>("dc:title"), const_cast<char*>("x")};
    EXPECT_EQ(m_database->DeleteObjects(&other, 1, 0), -1);
}

TEST_F(WritingObjects, SystemUpdateIdIsSentAtMostOncePerSecond) {
    g_now = 100000;
    // The clock is set before the first add, so that the window is measured from 100000. The cast
    // holds as long as the fixture's database is a CSqlLiteDataBaseWrapper.
    static_cast<CSqlLiteDataBaseWrapper*>(m_database)->SetClock(TestClock);
    std::string folder = AddUnder("100", Item("Shared", kFolderClass));  // sent: 1
    g_now += 200;
    AddUnder(folder, Item("A", kTrackClass));  // inside the window: 2 only stored
    g_now += 799;
    AddUnder(folder, Item("B", kTrackClass));  // still inside
    // The time is now 100999 and the stored value 3, but 999 ms after the first sending nothing
    // more may have gone out.
    EXPECT_EQ(m_observer.m_updateIds, std::vector<std::string>{"1"});
    g_now += 1;
    AddUnder(folder, Item("C", kTrackClass));  // 1,000 ms after the first: sent with the latest value
    EXPECT_EQ(m_observer.m_updateIds, (std::vector<std::string>{"1", "4"}));
}

TEST_F(WritingObjects, RolesAreFoundOrMadeOnARootChild) {
    int32_t role = -1;
    // The role "user" exists already, so the second argument is not looked up.
    EXPECT_EQ(m_database->GetOrCreateRole("user", "ignored", &role), 0);
    EXPECT_EQ(role, 2);
    EXPECT_EQ(m_database->GetOrCreateRole("QV FS", "All Folders", &role), 0);
    EXPECT_EQ(role, 3);
    EXPECT_EQ(One(m_db, "select node_id, home_directory from roles where role_id = 3"), "100|All Folders");
    // Reset, so that the next check proves that the call writes the id of the role it found.
    role = -1;
    EXPECT_EQ(m_database->GetOrCreateRole("QV FS", "All Folders", &role), 0);
    EXPECT_EQ(role, 3);
    EXPECT_EQ(m_database->GetOrCreateRole("it's 100%", "Virtual Storage", &role), 0);
    EXPECT_EQ(One(m_db, "select role_name, node_id from roles where role_id = " + std::to_string(role)),
              "it's 100%|101");
    role = -1;
    // The home directory has to be the title of a child of the root. The quoted text matches none,
    // so no role is made and the output stays as it was.
    EXPECT_EQ(m_database->GetOrCreateRole("nowhere", "' or 1=1 --", &role), -2);
    EXPECT_EQ(role, -1);
    // Two roles were there from the start and two were added; the repeated and the failed call
    // added none.
    EXPECT_EQ(One(m_db, "select count(*) from roles"), "4");
}
