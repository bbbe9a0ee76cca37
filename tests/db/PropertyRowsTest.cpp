/*
 * Stores objects through the library's own calls and then reads the tables with plain SQL, to pin
 * down how properties turn into rows and into links under virtual containers. An object can have
 * several nodes: the primary one has ref_id 0, and the links name that primary node. A test adds
 * objects, may change them through Update, and then compares sorted text rows from Placement,
 * Under and Values. Since the expectations hold literal node and class ids, they depend on the
 * default containers a new store starts with. The last test needs no stored object and checks how
 * a list of elements is parsed into a record.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/CTransaction.h"
#include "database/PropertyRows.h"

using namespace DbTest;

namespace {

// The helpers read through m_db with their own SQL, so an expectation does not pass through the
// code that wrote the rows. Their arguments are pasted into the statement text as they are, so
// callers pass plain numbers, names without quotes and, for Placement, a list that is already
// quoted.
class PropertyRows : public FreshDb {
protected:
    // Replaces current with replacement on the object of node, as an update does.
    void Update(int64_t node, const Records& current, const Records& replacement) {
        // Elements belong to the object and not to the node, so the object and its class are
        // looked up first. Any node of the object would lead to the same pair.
        int64_t object = std::stoll(One(m_db, "select dlna_object_id from nodes where node_id = " + std::to_string(node)));
        int64_t classId = std::stoll(One(m_db, "select upnp_class_id from dlna_objects where dlna_object_id = " +
                                                   std::to_string(object)));
        CTransaction transaction(m_db);
        // Only one length is passed for both lists, and it is that of replacement. Entry i of
        // current is the old state of entry i of replacement, so current must have at least as
        // many entries.
        EXPECT_EQ(StoreElements(m_db, object, node, classId, current.data(), replacement.data(), replacement.size()), 0);
        EXPECT_TRUE(transaction.Commit());
    }
    // Every node of the objects titled like this: child title | parent title | the
    // parent's parent node | primary, or link when it names the primary node.
    std::vector<std::string> Placement(const std::string& titles) {
        // The third column is a number and sorts as one, which is why a row with 17 comes before
        // one with 100. A link passes only if its ref_id is the node of the same object whose own
        // ref_id is 0; a ref_id naming another object's node, or another link, shows up as 'bad
        // ref'.
        return Rows(m_db,
                    "select c.dc_title, p.dc_title, pn.parent_node_id, case when n.ref_id = 0 then 'primary' "
                    "when n.ref_id = (select node_id from nodes where dlna_object_id = n.dlna_object_id and ref_id = 0) "
                    "then 'link' else 'bad ref' end from nodes n join dlna_objects c on c.dlna_object_id = n.dlna_object_id "
                    "join nodes pn on pn.node_id = n.parent_node_id join dlna_objects p on p.dlna_object_id = pn.dlna_object_id "
                    "where c.dc_title in (" + titles + ") order by 1, 2, 3");
    }
    // The containers under a filter node: title | class | restricted.
    std::vector<std::string> Under(int64_t node) {
        // The query takes every child, so an item linked directly under the node is listed beside
        // the containers, as "L|24|0" is under node 13.
        return Rows(m_db, "select o.dc_title, o.upnp_class_id, o.restricted from nodes n join dlna_objects o on "
                          "o.dlna_object_id = n.dlna_object_id where n.parent_node_id = " + std::to_string(node) +
                          " order by 1");
    }
    // Reads by object, so a link gives the same answer as the primary node. Several values are
    // joined by commas, and a name without values gives an empty string instead of NULL.
    // Attributes such as res@size are rows of the same table as the elements and are found the
    // same way.
    std::string Values(int64_t node, const char* name) {
        return One(m_db, "select ifnull(group_concat(a.value, ','), '') from dlna_element_attrib a join nodes n on "
                         "n.dlna_object_id = a.dlna_object_id join elem_attr_names e on e.name_id = a.name_id "
                         "where n.node_id = " + std::to_string(node) + " and e.name = '" + name + "'");
    }
};

}  // namespace

TEST_F(PropertyRows, ItemsAreLinkedIntoTheirVirtualContainers) {
    // Node 100 is the primary "All Folders", whose parent is node 0. The folder must be added
    // before its contents, because their rows under F in the other branches hang on the links F
    // got when it was added.
    int64_t folder = Add(100, Item("F", kFolderClass));
    Add(folder, Item("T", "object.item.audioItem.musicTrack",
                     {{"upnp:genre", "Jazz", {}}, {"upnp:album", "Blue", {}}, {"upnp:artist", "Kay", {}}}));
    Add(folder, Item("P", "object.item.imageItem.photo", {{"vovizi:date", "2010-05-01", {}}}));
    Add(folder, Item("S", kFolderClass));
    Add(folder, Item("L", "object.item.playlistItem", {{"upnp:playlist", "Mix", {}}}));
    Add(folder, Item("M", "object.item.videoItem.movie", {{"upnp:genre", "Drama", {}}}));
    // The track shows the pattern: it is primary under F in node 100, and linked under "All Music"
    // of branch 1, under the copy of F in node 14, and under one container for each of its genre,
    // album and artist. S is a container and so gets a link under F in nodes 14 to 17, while T, an
    // item, appears only under 14.
    EXPECT_EQ(Placement("'F', 'T', 'P', 'S', 'L', 'M'"),
              (std::vector<std::string>{
                  // A shared folder appears in every branch's "All Folders".
                  "F|All Folders|0|primary", "F|All Folders|1|link", "F|All Folders|2|link",
                  "F|All Folders|3|link", "F|All Folders|12|link",
                  "L|All Playlists|12|link", "L|F|17|link", "L|F|100|primary", "L|Mix|13|link",
                  "M|All Video|2|link", "M|Drama|9|link", "M|F|15|link", "M|F|100|primary",
                  "P|2010-05-01|111|link", "P|All Pictures|3|link", "P|F|16|link", "P|F|100|primary",
                  // A subfolder too; items only in the branches that list their class.
                  "S|F|14|link", "S|F|15|link", "S|F|16|link", "S|F|17|link", "S|F|100|primary",
                  "T|All Music|1|link", "T|Blue|7|link", "T|F|14|link", "T|F|100|primary", "T|Jazz|5|link",
                  "T|Kay|6|link",
              }));
    // Value containers are made on demand below a filter node, carry the value as title and are
    // restricted. The class depends on the filter: "Jazz" under node 5 has class 9, "Drama" under
    // node 9 has class 10. Node 13 holds both kinds of child, the linked item L and the value
    // container "Mix". Node 11 gains nothing from these objects.
    const std::vector<std::pair<int64_t, std::vector<std::string>>> valueContainers{
        {5, {"Jazz|9|1"}}, {7, {"Blue|6|1"}},  {6, {"Kay|12|1"}},       {9, {"Drama|10|1"}},
        {111, {"2010-05-01|0|1"}}, {11, {}}, {13, {"L|24|0", "Mix|4|1"}},
    };
    for (const auto& [node, expected] : valueContainers) EXPECT_EQ(Under(node), expected) << node;
}

TEST_F(PropertyRows, ValueChangeMovesTheLinkAndDropsTheEmptyContainer) {
    int64_t folder = Add(100, Item("F", kFolderClass));
    // Only the genre is named in the old and new lists, so title, class and the other links have
    // to survive an update that does not mention them.
    const Records jazz(std::vector<Element>{{"upnp:genre", "Jazz", {}}});
    int64_t first = Add(folder, Item("T1", "object.item.audioItem.musicTrack", {{"upnp:genre", "Jazz", {}}}));
    int64_t second = Add(folder, Item("T2", "object.item.audioItem.musicTrack", {{"upnp:genre", "Jazz", {}}}));

    // The two updates differ in what is left behind. After the first, "Jazz" still holds T2 and
    // must stay; after the second it has no child and must go, while "Soul" is shared by both
    // tracks and not made twice.
    Update(first, jazz, Records(std::vector<Element>{{"upnp:genre", "Soul", {}}}));
    EXPECT_EQ(Under(5), (std::vector<std::string>{"Jazz|9|1", "Soul|9|1"}));  // T2 keeps Jazz
    EXPECT_EQ(Values(first, "upnp:genre"), "Soul");
    Update(second, jazz, Records(std::vector<Element>{{"upnp:genre", "Soul", {}}}));
    EXPECT_EQ(Under(5), std::vector<std::string>{"Soul|9|1"});
    EXPECT_EQ(Placement("'T1', 'T2'"),
              (std::vector<std::string>{"T1|All Music|1|link", "T1|F|14|link", "T1|F|100|primary", "T1|Soul|5|link",
                                        "T2|All Music|1|link", "T2|F|14|link", "T2|F|100|primary", "T2|Soul|5|link"}));
}

TEST_F(PropertyRows, ValueChangeUnderAllPlaylistsKeepsItsItemLinks) {
    // "All Playlists" is a class-filter container and an attribute filter at once: the
    // playlist items linked directly under it are childless, yet no value containers.
    int64_t folder = Add(100, Item("F", kFolderClass));
    Add(folder, Item("L", "object.item.playlistItem"));
    int64_t track = Add(folder, Item("T", "object.item.audioItem.musicTrack", {{"upnp:playlist", "A", {}}}));
    // Moving T from "A" to "B" empties "A", which has to disappear. L has no children either, so a
    // clean-up that removed whatever is childless under node 13 would take its link as well.
    Update(track, Records(std::vector<Element>{{"upnp:playlist", "A", {}}}), Records(std::vector<Element>{{"upnp:playlist", "B", {}}}));
    EXPECT_EQ(Under(13), (std::vector<std::string>{"B|4|1", "L|24|0"}));
}

TEST_F(PropertyRows, NullTextRemovesTheElementWithItsAttributes) {
    const Records stored = Item("T", "object.item.audioItem.musicTrack",
                                {{"res", "http://h/1", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}, {"res@size", "1"}}},
                                 {"res", "http://h/2", {{"res@protocolInfo", "http-get:*:audio/L16:*"}, {"res@size", "2"}}}});
    int64_t node = Add(100, stored);
    // The old state names the element by its value alone and leaves its attributes out. They must
    // still go with it, and the second res, which has the same name but another value, must keep
    // its own.
    const Records current(std::vector<Element>{{"res", "http://h/1", {}}});
    Update(node, current, Records(std::vector<Element>{{"res", kNull, {}}}));
    EXPECT_EQ(Values(node, "res"), "http://h/2");
    EXPECT_EQ(Values(node, "res@protocolInfo"), "http-get:*:audio/L16:*");
    EXPECT_EQ(Values(node, "res@size"), "2");
    // The map table pairs an element with each of its attributes. A row left behind that names a
    // deleted element or attribute would be counted here, even though Values could not show it.
    EXPECT_EQ(One(m_db, "select count(*) from dlna_element_attribute_map where attribute_id not in (select attribute_id "
                        "from dlna_element_attrib) or element_id not in (select attribute_id from dlna_element_attrib)"),
              "0");
}

TEST_F(PropertyRows, AttributeChangeTouchesOnlyItsOwnElement) {
    // Both elements start with the same size, "7". An update that searched by name and value alone
    // could hit either row, so the right one can only be found through the element it is mapped
    // to.
    int64_t node = Add(100, Item("T", "object.item.audioItem.musicTrack",
                                 {{"res", "http://h/1", {{"res@size", "7"}}}, {"res", "http://h/2", {{"res@size", "7"}}}}));
    Update(node, Records(std::vector<Element>{{"res", "http://h/2", {{"res@size", "7"}}}}),
           Records(std::vector<Element>{{"res", "http://h/2", {{"res@size", "8"}}}}));
    // Goes through the map to show which size belongs to which address; Values would give both
    // sizes without their elements.
    EXPECT_EQ(Rows(m_db, "select e.value, a.value from dlna_element_attribute_map m join dlna_element_attrib a on "
                         "a.attribute_id = m.attribute_id join dlna_element_attrib e on e.attribute_id = m.element_id "
                         "order by e.value"),
              (std::vector<std::string>{"http://h/1|7", "http://h/2|8"}));
}

TEST_F(PropertyRows, TextsWithFormatCharactersAreStoredAsGiven) {
    // Values enter statements only as quoted arguments, never as formats.
    int64_t node = Add(100, Item("100% %s%n 'quoted'", "object.item.audioItem.musicTrack",
                                 {{"upnp:genre", "50%s%%d", {}}, {"dc:description", "%n%n%s", {}}}));
    EXPECT_EQ(One(m_db, "select dc_title from dlna_objects o join nodes n on n.dlna_object_id = o.dlna_object_id "
                        "where n.node_id = " + std::to_string(node)),
              "100% %s%n 'quoted'");
    EXPECT_EQ(Values(node, "dc:description"), "%n%n%s");
    // The genre is also used as the title of a value container, so the text passes through a
    // second statement. Had it been taken as a format there, "%%" would have shrunk to "%".
    EXPECT_EQ(Under(5), std::vector<std::string>{"50%s%%d|9|1"});
}

TEST_F(PropertyRows, BranchWalkEndsOnAParentCycle) {
    // A damaged file whose parent chain loops must not hold the writer forever.
    int64_t folder = Add(100, Item("F", kFolderClass));
    // Nodes 900 and 901 name each other as parent, and the link of F that was under node 14 is
    // moved below 900. Walking up from that link then goes 900, 901, 900 and so on, and never
    // meets a root.
    ASSERT_EQ(sqlite3_exec(m_db,
                           ("insert into nodes(node_id, dlna_object_id, parent_node_id) values(900, 1, 901);"
                            "insert into nodes(node_id, dlna_object_id, parent_node_id) values(901, 1, 900);"
                            "update nodes set parent_node_id = 900 where parent_node_id = 14 and dlna_object_id = "
                            "(select dlna_object_id from nodes where node_id = " + std::to_string(folder) + ");")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Adding an item looks at each place its folder appears in, the looped one included. The call
    // has to return with a valid node, and the track must not be linked directly under either node
    // of the loop.
    int64_t track = Add(folder, Item("T", "object.item.audioItem.musicTrack"));
    EXPECT_GT(track, 0);
    EXPECT_EQ(One(m_db, "select count(*) from nodes where parent_node_id in (900, 901) and dlna_object_id = "
                        "(select dlna_object_id from nodes where node_id = " + std::to_string(track) + ")"),
              "0");
    // Removes the two nodes together with the link of F below them, so the store holds no cycle
    // when the fixture is torn down.
    ASSERT_EQ(sqlite3_exec(m_db, "delete from nodes where node_id in (900, 901) or parent_node_id in (900, 901)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

TEST_F(PropertyRows, RecordColumnsComeFromTheElements) {
    // The first entry has neither name nor text and only carries the attributes of the object
    // itself. The title is given twice to show that the later one wins.
    const Records records({
        {kNull, kNull, {{"@id", "17"}, {"@parentID", "4"}, {"@restricted", "1"}, {"@searchable", "1"}}},
        {"dc:title", "first", {}},
        {"dc:title", "last", {}},
        {"upnp:class", "object.item.videoItem", {}},
        {"upnp:writeStatus", "3", {}},
        {"vovizi:filepath", "/v/a.mkv", {}},
        {"dc:date", "2020-01-02", {}},
        {"res", "http://h/1", {{"res@protocolInfo", "http-get:*:video/x-mkv:*"}}},
    });
    ObjectRecord record;
    EXPECT_EQ(ParseAttributeList(m_db, records.data(), records.size(), &record), 0);
    EXPECT_EQ(record.id, 17);
    EXPECT_EQ(record.parentId, 4);
    // This is the id of the class object.item.videoItem; that "@id" is also 17 is a coincidence.
    // The MIME type id below comes from the third part of protocolInfo, "video/x-mkv".
    EXPECT_EQ(record.classId, 17);
    EXPECT_EQ(record.mimeTypeId, 13);
    EXPECT_EQ(record.restricted, 1);
    EXPECT_EQ(record.searchable, 1);
    EXPECT_EQ(record.writeStatus, 3);
    EXPECT_STREQ(record.title, "last");
    EXPECT_STREQ(record.path, "/v/a.mkv");
    EXPECT_STREQ(record.date, "2020-01-02");

    // The same record is used again, so the -1 values show that an unknown class and MIME type
    // overwrite the 17 and 13 of the call before.
    const Records unknown({{"upnp:class", "object.item.bogus", {}}, {"res", "x", {{"res@protocolInfo", "a:b:c/d:e"}}}});
    EXPECT_EQ(ParseAttributeList(m_db, unknown.data(), unknown.size(), &record), -2);
    EXPECT_EQ(record.classId, -1);
    EXPECT_EQ(record.mimeTypeId, -1);
}
