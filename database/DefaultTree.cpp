/*
 * Fills a new database file in fixed steps: schema, static rows, default containers, roles, then
 * filters. The tables below are plain data, and the functions turn each row into inserts through
 * ExecSqlf, stopping at the first failure and returning its code. Roles and filters find their
 * nodes by container title, so the containers must exist first. Nothing here undoes a half-built
 * tree; rows written before a failure stay until the caller rolls back.
 */
#include "database/DefaultTree.h"

#include "database/DatabaseSchema.h"
#include "database/SqlExecution.h"
#include "didl/UpnpClassCode.h"

namespace {
// Titles serve as look-up keys too: the role and filter inserts join on dc_title, so the tree rows
// and the filter rows must share these constants. A title spelt differently in one place would
// match no node and add no filter.
const char kVideo[] = "Video";
const char kMusic[] = "Music";
const char kPictures[] = "Pictures";
const char kPlaylists[] = "Playlists";
const char kAllFolders[] = "All Folders";
const char kVirtualStorage[] = "Virtual Storage";
const char kAllVideo[] = "All Video";
const char kAllMusic[] = "All Music";
const char kAllPictures[] = "All Pictures";
const char kAllPlaylists[] = "All Playlists";
const char kGenre[] = "Genre";
const char kArtist[] = "Artist";
const char kAlbum[] = "Album";
const char kDateTaken[] = "Date Taken";

// One row of the default tree. Object 1 ("All Folders") has a node under the root and
// under each branch, so the shared folders appear in every branch.
struct DefaultContainer {
    // Fixed ids, not ones the engine picks: VirtualContainerTable lists the same numbers.
    int64_t node;
    int64_t object;
    // 0 is the root node, which has no row in this table and must be there already.
    int64_t parentNode;
    // Written only with a new object; in a row that reuses an object it merely tells the reader
    // which one is meant.
    const char* title;
    int restricted;
    bool newObject;  // false: another node of an object inserted before
};

// Objects before their nodes, parents before children: the trigger then writes every
// node's path.
const DefaultContainer kDefaultContainers[] = {
    {100, 1, 0, kAllFolders, 0, true},   {101, 2, 0, kVirtualStorage, 0, true},
    {2, 3, 0, kVideo, 1, true},          {1, 4, 0, kMusic, 1, true},
    {3, 5, 0, kPictures, 1, true},       {12, 6, 0, kPlaylists, 1, true},
    {8, 7, 2, kAllVideo, 1, true},       {9, 8, 2, kGenre, 1, true},
    {15, 1, 2, kAllFolders, 0, false},   {4, 10, 1, kAllMusic, 1, true},
    {5, 11, 1, kGenre, 1, true},         {14, 1, 1, kAllFolders, 0, false},
    {6, 13, 1, kArtist, 1, true},        {7, 14, 1, kAlbum, 1, true},
    {18, 15, 3, kAllPictures, 1, true},  {11, 16, 3, kAlbum, 1, true},
    {16, 1, 3, kAllFolders, 0, false},   {111, 17, 3, kDateTaken, 1, true},
    {17, 1, 12, kAllFolders, 0, false},  {13, 19, 12, kAllPlaylists, 1, true},
};

// One row here becomes one filter row per item class from firstItemClass to lastItemClass, both
// ends included. The class codes in between must therefore be consecutive and belong to the
// branch.
struct AttributeFilter {
    const char* parentTitle;
    const char* childTitle;
    const char* property;
    // The class given to the containers created per value, not the class of the items sorted into
    // them.
    int64_t valueClass;
    int64_t firstItemClass;
    int64_t lastItemClass;
};

// Filter ids 1 to 32 in this order.
const AttributeFilter kAttributeFilters[] = {
    {kVideo, kGenre, "upnp:genre", UPNP_CLASS_MOVIE_GENRE, UPNP_CLASS_VIDEO_ITEM, UPNP_CLASS_MUSIC_VIDEO_CLIP},
    {kMusic, kGenre, "upnp:genre", UPNP_CLASS_MUSIC_GENRE, UPNP_CLASS_AUDIO_ITEM, UPNP_CLASS_AUDIO_BOOK},
    {kMusic, kAlbum, "upnp:album", UPNP_CLASS_MUSIC_ALBUM, UPNP_CLASS_AUDIO_ITEM, UPNP_CLASS_AUDIO_BOOK},
    {kMusic, kArtist, "upnp:artist", UPNP_CLASS_MUSIC_ARTIST, UPNP_CLASS_AUDIO_ITEM, UPNP_CLASS_AUDIO_BOOK},
    {kPlaylists, kAllPlaylists, "upnp:playlist", UPNP_CLASS_PLAYLIST_CONTAINER, UPNP_CLASS_AUDIO_ITEM,
     UPNP_CLASS_TEXT_ITEM},
    {kPictures, kAlbum, "upnp:album", UPNP_CLASS_PHOTO_ALBUM, UPNP_CLASS_PHOTO, UPNP_CLASS_PHOTO},
    {kPictures, kDateTaken, "vovizi:date", UPNP_CLASS_CONTAINER, UPNP_CLASS_IMAGE_ITEM, UPNP_CLASS_PHOTO},
};

// The item class is the general one of its branch. An item of a narrower class is first mapped to
// it by ClassFilterClass in PropertyRows.cpp, so one row per branch is enough.
struct ClassFilter {
    const char* parentTitle;
    const char* childTitle;
    int64_t itemClass;
};

// Each row ends up on one node: All Video is 8, All Music 4, All Pictures 18 and All Playlists 13.
const ClassFilter kClassFilters[] = {
    {kVideo, kAllVideo, UPNP_CLASS_VIDEO_ITEM},
    {kMusic, kAllMusic, UPNP_CLASS_AUDIO_ITEM},
    {kPictures, kAllPictures, UPNP_CLASS_IMAGE_ITEM},
    {kPlaylists, kAllPlaylists, UPNP_CLASS_PLAYLIST_ITEM},
};

// Which exact item classes each branch's copy of a shared folder lists.
struct BranchFilter {
    const char* branchTitle;
    int itemClass;
};

// Matching is by exact class, with no step up to a parent class, so a movie needs its own row
// beside the general video item.
const BranchFilter kBranchFilters[] = {
    {kVideo, UPNP_CLASS_VIDEO_ITEM},        {kMusic, UPNP_CLASS_AUDIO_ITEM},
    {kPictures, UPNP_CLASS_IMAGE_ITEM},     {kPlaylists, UPNP_CLASS_PLAYLIST_ITEM},
    {kVideo, UPNP_CLASS_MOVIE},             {kVideo, UPNP_CLASS_VIDEO_BROADCAST},
    {kVideo, UPNP_CLASS_MUSIC_VIDEO_CLIP},  {kMusic, UPNP_CLASS_MUSIC_TRACK},
    {kMusic, UPNP_CLASS_AUDIO_BROADCAST},   {kMusic, UPNP_CLASS_AUDIO_BOOK},
    {kPictures, UPNP_CLASS_PHOTO},
};

// There is no "if not exists", so creating the filters a second time in the same file fails here.
// The two indexes serve look-ups by node and by class. The cascades act only while foreign key
// enforcement is switched on for the connection.
const char kCreateBranchFilters[] =
    "CREATE TABLE filter_tree_by_upnp_class (filter_id INTEGER PRIMARY KEY, "
    "node_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_node REFERENCES nodes(node_id) ON DELETE CASCADE, "
    "upnp_class_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_upnp_class REFERENCES upnp_classes(upnp_class_id) ON DELETE CASCADE);\n"
    "CREATE INDEX idx_tree_filt_node_id ON filter_tree_by_upnp_class (node_id);\n"
    "CREATE INDEX idx_tree_filt_upnp_id ON filter_tree_by_upnp_class (upnp_class_id);\n";
}  // namespace

// Holds the same 20 nodes, parents and titles as kDefaultContainers in another order. A container
// added, moved or renamed in one table must be changed in the other as well.
const VirtualContainerEntry VirtualContainerTable[20] = {
    {1, 0, kMusic},        {2, 0, kVideo},         {3, 0, kPictures},     {12, 0, kPlaylists},
    {4, 1, kAllMusic},     {5, 1, kGenre},         {6, 1, kArtist},       {7, 1, kAlbum},
    {8, 2, kAllVideo},     {9, 2, kGenre},         {13, 12, kAllPlaylists}, {14, 1, kAllFolders},
    {15, 2, kAllFolders},  {16, 3, kAllFolders},   {17, 12, kAllFolders}, {18, 3, kAllPictures},
    {11, 3, kAlbum},       {111, 3, kDateTaken},   {100, 0, kAllFolders}, {101, 0, kVirtualStorage},
};

// The root is the node whose parent is NULL. When no child of it has the wanted title, the select
// is empty and the statement succeeds without adding a role. The %q places double any quote inside
// a name.
const char kInsertRoleAtRootChildSql[] =
    "insert into roles(role_name,node_id,home_directory)                                       "
    "select '%q',  n.node_id, '%q'                                                             "
    "from (select node_id as root_node_id from nodes where parent_node_id is NULL)             "
    "inner join nodes n on n.[parent_node_id] = root_node_id                                   "
    "inner join dlna_objects o on o.dc_title = '%q' and n.[dlna_object_id] = o.dlna_object_id; ";

// Runs through the table in order and relies on it: a node's parent and object must come from an
// earlier row or exist before the call.
int CreateDefaultContainers(sqlite3* db) {
    for (const DefaultContainer& c : kDefaultContainers) {
        // Object 1 is inserted once, with node 100; nodes 15, 14, 16 and 17 then only point to it.
        if (c.newObject) {
            int result = ExecSqlf(db,
                "insert into dlna_objects(dlna_object_id, upnp_class_id, restricted, searchable, "
                "upnp_write_status, dc_title) values(%lld, 0, %d, 1, 0, '%q');",
                static_cast<long long>(c.object), c.restricted, c.title);
            if (!SqlSucceeded(result)) return result;
        }
        // ref_id 0 marks a node that stands for itself; item links carry the id of the node they
        // refer to.
        int result = ExecSqlf(db,
            "insert into nodes(node_id, dlna_object_id, parent_node_id, ref_id) "
            "values(%lld, %lld, %lld, 0);",
            static_cast<long long>(c.node), static_cast<long long>(c.object),
            static_cast<long long>(c.parentNode));
        if (!SqlSucceeded(result)) return result;
    }
    return SQLITE_OK;
}

// "su" gets the root node 0 directly. "user" is placed by title, which is why Virtual Storage is
// passed twice, once as the stored home directory and once as the title to find; in the default
// tree that gives node 101.
int CreateDefaultRoles(sqlite3* db) {
    int result = ExecSqlf(db, "insert into roles(role_name,node_id,home_directory) values('%q', 0, '%q');",
                          "su", "root");
    if (!SqlSucceeded(result)) return result;
    return ExecSqlf(db, kInsertRoleAtRootChildSql, "user", kVirtualStorage, kVirtualStorage);
}

// Both titles are needed because child titles repeat: Genre is node 9 under Video and node 5 under
// Music. No matching pair adds no row and still counts as success. A property name not yet in
// elem_attr_names gives a NULL attribute_name_id.
int AddAttributeFilter(sqlite3* db, const char* parentTitle, const char* childTitle,
                       const char* propertyName, int64_t valueClass, int64_t itemClass) {
    return ExecSqlf(db,
        "insert into filter_node_by_attribute(node_id, attribute_name_id, child_upnp_class_id, upnp_class_id) "
        "select n.node_id, (select name_id from elem_attr_names where name = %Q) as dc_date, %lld, %lld "
        "from dlna_objects o  inner join nodes n on o.dc_title = '%q' and n.dlna_object_id = o.dlna_object_id                       "
        "inner join nodes pn on pn.node_id = n.parent_node_id                                                   "
        "inner join dlna_objects po on po.dlna_object_id = pn.dlna_object_id and po.dc_title = '%q';            ",
        propertyName, static_cast<long long>(itemClass), static_cast<long long>(valueClass), childTitle,
        parentTitle);
}

int CreateDefaultFilters(sqlite3* db) {
    for (const AttributeFilter& f : kAttributeFilters) {
        // Equal first and last classes, as for the photo albums, give exactly one row.
        for (int64_t itemClass = f.firstItemClass; itemClass <= f.lastItemClass; ++itemClass) {
            int result = AddAttributeFilter(db, f.parentTitle, f.childTitle, f.property,
                                            f.valueClass, itemClass);
            if (!SqlSucceeded(result)) return result;
        }
    }
    for (const ClassFilter& f : kClassFilters) {
        int result = ExecSqlf(db,
            "insert into filter_node_by_upnp_class(node_id, upnp_class_id) select n.node_id, %lld "
            "from dlna_objects o inner join nodes n on o.dc_title = '%q' and n.dlna_object_id = o.dlna_object_id "
            "inner join nodes pn on pn.node_id = n.parent_node_id inner join dlna_objects po "
            "on po.dlna_object_id = pn.dlna_object_id and po.dc_title = '%q'; ",
            static_cast<long long>(f.itemClass), f.childTitle, f.parentTitle);
        if (!SqlSucceeded(result)) return result;
    }
    // The table must exist before the branch rows below can be inserted.
    int result = ExecSql(db, kCreateBranchFilters);
    if (!SqlSucceeded(result)) return result;
    for (const BranchFilter& f : kBranchFilters) {
        // The test for parent 0 limits the match to containers directly under the root, so "Video"
        // finds node 2.
        result = ExecSqlf(db,
            "insert into filter_tree_by_upnp_class (node_id, upnp_class_id) select n.node_id, %d "
            "from nodes n inner join dlna_objects o on o.dlna_object_id = n.dlna_object_id "
            "where n.parent_node_id = 0 and o.dc_title = '%q';",
            f.itemClass, f.branchTitle);
        if (!SqlSucceeded(result)) return result;
    }
    return result;
}

int CreateDatabase(sqlite3* db) {
    // The lambda fixes CreateSchema's second argument, so that each step has the same signature
    // and fits the array. The order of the array is the order of dependence and must be kept.
    int (*const steps[])(sqlite3*) = {
        [](sqlite3* c) { return CreateSchema(c, false); }, PopulateStaticTables,
        CreateDefaultContainers, CreateDefaultRoles, CreateDefaultFilters,
    };
    for (auto step : steps) {
        int result = step(db);
        if (!SqlSucceeded(result)) return result;
    }
    return SQLITE_OK;
}
