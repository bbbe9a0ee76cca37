/*
 * Pins down the layout and the fixed content of a newly created database: its stored statements,
 * static rows, container tree, roles and filter tables. The tests read them as lines of fields
 * joined by "|" and compare these with golden files or literal lists, so a shifted id or a changed
 * column shows up as a differing line. For the statements, the golden script is run in a second,
 * in-memory database, whose listing serves as the expected side. Lines are compared in order, so
 * the table listings sort by a key.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DbTestSupport.h"

using namespace DbTest;

namespace {
// The golden files sit beside this test: the version-3 statements as an SQL script, and
// the rows of the static tables as "table|id|text" lines.
std::string GoldenText(const std::string& name) {
    // Binary mode leaves line ends as they are in the file. A carriage return would stay at the
    // end of each line in GoldenLines and make the comparison fail.
    std::ifstream in(std::string(QV_DB_GOLDEN_DIR) + "/" + name, std::ios::binary);
    // ASSERT macros need a function returning void, so a missing file is only recorded here and
    // the result is empty text.
    EXPECT_TRUE(in) << "missing golden file " << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> GoldenLines(const std::string& name) {
    std::istringstream text(GoldenText(name));
    std::vector<std::string> lines;
    // A newline at the end of the file adds no empty last line, because getline fails once nothing
    // is left to read.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

class Schema : public FreshDb {
protected:
    std::vector<std::string> Texts(const char* sql) { return Rows(m_db, sql); }
};

}  // namespace

TEST_F(Schema, StoredStatementsAreTheVersion3Texts) {
    // The engine normalises what it stores; running the defining texts on an empty
    // database gives the same normalised form to compare with.
    sqlite3* reference = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &reference), SQLITE_OK);
    const std::string statements = GoldenText("schema-v3.sql");
    // An empty script would run without an error and leave an empty reference, so it is ruled out
    // before the comparison.
    ASSERT_FALSE(statements.empty());
    ASSERT_EQ(sqlite3_exec(reference, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // SQLite stores no text for the indexes it creates itself, so ifnull gives them a comparable
    // value. Filtering on tbl_name leaves out the indexes of filter_tree_by_upnp_class along with
    // the table; both are checked by structure below instead of by text.
    const char* listing =
        "select type, name, tbl_name, ifnull(sql, 'NULL') from sqlite_master "
        "where tbl_name <> 'filter_tree_by_upnp_class' order by type, name";
    EXPECT_EQ(Texts(listing), Rows(reference, listing));
    sqlite3_close(reference);

    EXPECT_EQ(Texts("select type, name from sqlite_master where tbl_name = 'filter_tree_by_upnp_class' order by name"),
              (std::vector<std::string>{"table|filter_tree_by_upnp_class", "index|idx_tree_filt_node_id",
                                        "index|idx_tree_filt_upnp_id"}));
    // Names such as notnull, from, table, to and unique are SQL keywords, so these queries must
    // quote them as columns.
    EXPECT_EQ(Texts("select name, type, \"notnull\", pk from pragma_table_info('filter_tree_by_upnp_class')"),
              (std::vector<std::string>{"filter_id|INTEGER|0|1", "node_id|INTEGER|1|0", "upnp_class_id|INTEGER|1|0"}));
    // CASCADE on both keys means that deleting a node or a class also removes its filter rows, as
    // long as foreign key enforcement is on.
    EXPECT_EQ(Texts("select \"from\", \"table\", \"to\", on_delete from pragma_foreign_key_list('filter_tree_by_upnp_class') "
                    "order by \"from\""),
              (std::vector<std::string>{"node_id|nodes|node_id|CASCADE",
                                        "upnp_class_id|upnp_classes|upnp_class_id|CASCADE"}));
    // Neither index is unique: node 2, for example, has a row for each of the classes 17 to 20.
    EXPECT_EQ(Texts("select name, \"unique\" from pragma_index_list('filter_tree_by_upnp_class') order by name"),
              (std::vector<std::string>{"idx_tree_filt_node_id|0", "idx_tree_filt_upnp_id|0"}));
}

TEST_F(Schema, StaticTablesHoldEveryRowInOrder) {
    // Stored files refer to these ids: one shifted name changes the meaning of every row.
    std::vector<std::string> rows = Texts("select 'upnp_classes', upnp_class_id, upnp_class from upnp_classes "
                                          "order by upnp_class_id");
    // The table name is selected as the first field to match the golden lines. The tables must be
    // appended in the order of that file, since the whole list is compared at once.
    for (const char* sql : {"select 'mime_types', mime_type_id, mime_type from mime_types order by mime_type_id",
                            "select 'elem_attr_names', name_id, name from elem_attr_names order by name_id"}) {
        const std::vector<std::string> more = Texts(sql);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    EXPECT_EQ(rows, GoldenLines("static-rows-v3.txt"));
    EXPECT_EQ(Texts("select var_name, var_value from variables order by var_name"),
              (std::vector<std::string>{"DBVersion|3", "SystemUpdateID|0"}));
}

TEST_F(Schema, DefaultTreeIsTheFixedContainerTree) {
    // Node 0 has no object, and the left joins keep it with NULL fields. A path lists the ids from
    // the root down: node 4 lies under 1, which lies under 0, so it reads 0-1-4.
    EXPECT_EQ(Texts("select n.node_id, n.parent_node_id, n.dlna_object_id, o.dc_title, o.upnp_class_id, o.restricted, "
                    "p.path from nodes n left join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
                    "left join node_path p on p.id = n.node_id order by n.node_id"),
              (std::vector<std::string>{
                  "0|NULL|NULL|NULL|NULL|NULL|0",
                  "1|0|4|Music|0|1|0-1",
                  "2|0|3|Video|0|1|0-2",
                  "3|0|5|Pictures|0|1|0-3",
                  "4|1|10|All Music|0|1|0-1-4",
                  "5|1|11|Genre|0|1|0-1-5",
                  "6|1|13|Artist|0|1|0-1-6",
                  "7|1|14|Album|0|1|0-1-7",
                  "8|2|7|All Video|0|1|0-2-8",
                  "9|2|8|Genre|0|1|0-2-9",
                  "11|3|16|Album|0|1|0-3-11",
                  "12|0|6|Playlists|0|1|0-12",
                  "13|12|19|All Playlists|0|1|0-12-13",
                  "14|1|1|All Folders|0|0|0-1-14",
                  "15|2|1|All Folders|0|0|0-2-15",
                  "16|3|1|All Folders|0|0|0-3-16",
                  "17|12|1|All Folders|0|0|0-12-17",
                  "18|3|15|All Pictures|0|1|0-3-18",
                  "100|0|1|All Folders|0|0|0-100",
                  "101|0|2|Virtual Storage|0|0|0-101",
                  "111|3|17|Date Taken|0|1|0-3-111",
              }));
    // There are fewer objects than nodes because the nodes 14 to 17 and 100 share object 1: 20
    // nodes with an object, less 4 repeats, make 16.
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where searchable = 1 and upnp_write_status = 0"), "16");
    // All 21 nodes have ref_id 0, so none in the default tree refers to another node as a link
    // does.
    EXPECT_EQ(One(m_db, "select count(*) from nodes where ref_id = 0"), "21");
    // Both roles start at nodes of the tree above; the second one's directory name equals the
    // title of node 101.
    EXPECT_EQ(Texts("select role_id, role_name, node_id, home_directory from roles order by role_id"),
              (std::vector<std::string>{"1|su|0|root", "2|user|101|Virtual Storage"}));
}

TEST_F(Schema, FilterTablesSortItemsIntoTheirContainers) {
    std::vector<std::string> attributeFilters;
    // Each group stands for one row per class in its range. valueClass is the class of the
    // containers made for the values: 9 for node 5, the code that a loaded genre container also
    // reports.
    const struct {
        int node;
        const char* property;
        int firstClass, lastClass, valueClass;
    } groups[] = {
        {9, "upnp:genre", 17, 20, 10},    {5, "upnp:genre", 13, 16, 9},      {7, "upnp:album", 13, 16, 6},
        {6, "upnp:artist", 13, 16, 12},   {13, "upnp:playlist", 13, 25, 4}, {11, "upnp:album", 22, 22, 7},
        {111, "vovizi:date", 21, 22, 0},
    };
    // The ids run on across the groups, so their order matters: the first group fills 1 to 4, and
    // the next one starts with "5|5|upnp:genre|13|9".
    int id = 1;
    for (const auto& g : groups)
        for (int c = g.firstClass; c <= g.lastClass; ++c)
            attributeFilters.push_back(std::to_string(id++) + "|" + std::to_string(g.node) + "|" + g.property + "|" +
                                       std::to_string(c) + "|" + std::to_string(g.valueClass));
    // Joining the names compares the property itself and not just its id. A name id without an
    // entry would drop its row and fail the comparison.
    EXPECT_EQ(Texts("select f.filter_id, f.node_id, n.name, f.child_upnp_class_id, f.upnp_class_id "
                    "from filter_node_by_attribute f join elem_attr_names n on n.name_id = f.attribute_name_id "
                    "order by f.filter_id"),
              attributeFilters);
    EXPECT_EQ(Texts("select filter_id, node_id, upnp_class_id from filter_node_by_upnp_class order by filter_id"),
              (std::vector<std::string>{"1|8|17", "2|4|13", "3|18|21", "4|13|24"}));
    // The first four rows repeat the classes 17, 13, 21 and 24 from the table above, but for the
    // nodes 2, 1, 3 and 12, the parents of 8, 4, 18 and 13. The other rows add further classes to
    // the nodes 2, 1 and 3.
    EXPECT_EQ(Texts("select filter_id, node_id, upnp_class_id from filter_tree_by_upnp_class order by filter_id"),
              (std::vector<std::string>{"1|2|17", "2|1|13", "3|3|21", "4|12|24", "5|2|18", "6|2|19", "7|2|20",
                                        "8|1|14", "9|1|15", "10|1|16", "11|3|22"}));
}
