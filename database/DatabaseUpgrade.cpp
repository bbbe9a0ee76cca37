/*
 * Converts an older content database to the current layout in place, one version per step. Each
 * public step hands a body function to a shared runner, which opens a transaction, runs the body,
 * stores the new version number and commits. The bodies work mainly through arrays of SQL run in
 * order, with progress reported after each entry. The first body builds the new tables beside the
 * old ones, copies the rows, moves the built-in containers to fixed node ids and drops the old
 * tables last. Each step expects the layout left by the one before, so they must run in ascending
 * order.
 */
#include "database/DatabaseUpgrade.h"

#include <cstring>

#include "core/base/UpnpResult.h"
#include "database/CTransaction.h"
#include "database/DatabaseSchema.h"
#include "database/DefaultTree.h"
#include "database/SqlExecution.h"

namespace {
// A null observer is allowed and simply hears nothing. The answer of OnUpgrade is ignored here, so
// the host cannot stop a running step through a progress report.
void Report(UpgradeObserver* observer, int32_t progress) {
    if (observer) observer->OnUpgrade(progress);
}

// Runs the statements in order, reporting first + step * (i + 1) after each; 0 or the
// first failing code.
int RunReported(sqlite3* db, const char* const* statements, size_t count, UpgradeObserver* observer,
                int32_t first, int32_t step) {
    // Entries before a failing one have already taken effect, so callers need an open transaction
    // to undo them. One entry may hold several statements separated by semicolons; they share a
    // single report.
    for (size_t i = 0; i < count; ++i) {
        int result = ExecSql(db, statements[i]);
        if (!SqlSucceeded(result)) return result;
        // With first 6 and step 3, the first entry reports 9 and the 22nd reports 72. Adding
        // entries to an array therefore raises its last figure, which must stay below 100.
        Report(observer, first + step * static_cast<int32_t>(i + 1));
    }
    return SQLITE_OK;
}

// Version 0 objects, files and properties into the version 3 tables.
const char* const kVersion0Migration[] = {
    "insert into dlna_objects(dlna_object_id, upnp_class_id, dc_title) select id, content_type,  dc_title from files;",
    "update dlna_objects set restricted = (select attribute_value from attributes where attributes.file_id = "
    "dlna_objects.dlna_object_id and attributes.attribute_name = '@restricted');",
    "insert into dlna_files(dlna_object_id, mime_type_id, stream_duration, dlna_profile_name, path) select id, "
    "mime_type_id, stream_duration, dlna_profile_name, path from files f inner join mime_types m on f.path <>'' "
    "and f.mime_type = m.mime_type;",
    "insert into dlna_files(dlna_object_id, mime_type_id, stream_duration, dlna_profile_name, path) select id, "
    "NULL, -1, dlna_profile_name, path from files f where f.path <>'' and f.mime_type = '';",
    "insert into nodes(node_id, dlna_object_id, parent_node_id) select z.ROWID as node_id, z.item_id as "
    "dlna_object_id, ifnull(c.ROWID, 0) as parent_node_id from (select ROWID, item_id, rtrim(rtrim(full_id, "
    "item_id), '-') as parent_full_id , '-' || item_id as suffix from [playlists]) z left join playlists c on "
    "parent_full_id = c.full_id;",
    // The per-branch "Folders" containers become nodes of the one "All Folders" object.
    // Only those directly under a branch: a shared folder may be titled "Folders" too.
    "drop table if exists temp.branch_folders; create temp table branch_folders as select n.node_id, "
    "n.dlna_object_id from nodes n inner join dlna_objects o on n.[dlna_object_id] = o.dlna_object_id and "
    "o.dc_title = 'Folders' inner join nodes b on b.node_id = n.parent_node_id and b.parent_node_id = 0 inner "
    "join dlna_objects bo on bo.dlna_object_id = b.dlna_object_id and bo.dc_title in ('Music', 'Video', "
    "'Pictures', 'Playlists'); update nodes set dlna_object_id = (select dlna_object_id from dlna_objects where "
    "dc_title = 'All Folders') where node_id in (select node_id from temp.branch_folders); delete from "
    "dlna_objects where dlna_object_id in (select dlna_object_id from temp.branch_folders); drop table "
    "temp.branch_folders;",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select za.file_id, an.name_id, "
    "za.attribute_value from attributes za inner join elem_attr_names an on za.attribute_name = an.name;",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select file_id, name_id, "
    "za.attribute_value from [attributes] za, (select name_id from elem_attr_names where name='res@bitrate') s "
    "where za.[attribute_name] = '@bitrate';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select file_id, name_id, "
    "za.attribute_value from [attributes] za, (select name_id from elem_attr_names where "
    "name='res@sampleFrequency') s where za.[attribute_name] = '@sampleFrequency';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select file_id, name_id, "
    "za.attribute_value from [attributes] za, (select name_id from elem_attr_names where "
    "name='res@bitsPerSample') s where za.[attribute_name] = '@bit_per_sample';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select file_id, name_id, "
    "za.attribute_value from [attributes] za, (select name_id from elem_attr_names where "
    "name='res@nrAudioChannels') s where za.[attribute_name] = '@nrAudioChannels';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select za.file_id, name_id, "
    "za.[attribute_value] || 'x' ||za1.[attribute_value] from [attributes] za join [attributes] za1 on "
    "za1.[file_id] = za.file_id, (select name_id from elem_attr_names where name='res@resolution') s where "
    "za.[attribute_name] = '@width' and za1.[attribute_name] = '@height';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'dc:date'), dc_date from files where (dc_date is not null) and (dc_date <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'res@duration'), stream_duration from files where (stream_duration is not "
    "null) and (stream_duration <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'vovizi:filepath'), path from files where (path is not null) and (path <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'upnp:genre'), upnp_genre from files where (upnp_genre is not null) and "
    "(upnp_genre <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'upnp:album'), upnp_album from files where (upnp_album is not null) and "
    "(upnp_album <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'upnp:artist'), upnp_artist from files where (upnp_artist is not null) and "
    "(upnp_artist <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'res@protocolInfo'), 'http-get:*:' || mime_type || ':' || dlna_profile_name || "
    "';DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000' as protocolInfo from files "
    "where mime_type != '' and dlna_profile_name != '';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'res@protocolInfo'), 'http-get:*:' || mime_type || "
    "':DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000' as protocolInfo from files "
    "where mime_type != '' and dlna_profile_name == '';",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'upnp:class'), upnp_class from files where (upnp_class is not null) and "
    "(upnp_class <> '');",
    "insert into dlna_element_attrib(dlna_object_id, name_id, [value]) select id, (select name_id from "
    "elem_attr_names where name = 'dc:description'), dc_description from files where (dc_description is not "
    "null) and (dc_description <> '');",
};

// Links each attribute row to the element row it belongs to, pairing names by the part before the
// '@': 'res@bitrate' belongs to 'res'. An object may have 'res@bitrate' but no 'res' row, so the
// missing element rows are inserted first; EXCEPT leaves out objects that already have one and
// also removes duplicates. The temporary element list is then emptied and refilled, because the
// new rows got their ids only on insertion. Without the refill their attributes would find no
// element in the final join and stay unmapped.
const char* const kVersion1Migration[] = {
    "CREATE TABLE [dlna_element_attribute_map] ( attribute_id INTEGER PRIMARY KEY CONSTRAINT fk_map_to_attribute "
    "REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE, element_id INTEGER NOT "
    "NULL CONSTRAINT fk_map_to_element REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE "
    "CASCADE); ",
    "CREATE TEMP TABLE IF NOT EXISTS parent_attr_name_map AS SELECT c.name_id name_id, c.name as attribute_name, "
    "p.name_id as parent_name_id, p.name as parent_name FROM (SELECT name_id, name FROM elem_attr_names WHERE "
    "name NOT LIKE '%@%') p INNER JOIN elem_attr_names c WHERE c.name LIKE p.name || '@%'; ",
    "CREATE TEMP TABLE IF NOT EXISTS temp_dlna_elements (element_id INTEGER PRIMARY KEY, name_id INTEGER NOT "
    "NULL, dlna_object_id INTEGER NOT NULL, attr_value TEXT NOT NULL DEFAULT '');",
    "INSERT INTO temp_dlna_elements(element_id, dlna_object_id, name_id, attr_value) SELECT a.attribute_id, "
    "a.dlna_object_id, a.name_id, a.value FROM dlna_element_attrib a, elem_attr_names n WHERE a.name_id = "
    "n.name_id AND n.name NOT LIKE '@%' AND n.name NOT LIKE '%@%'; ",
    "INSERT INTO dlna_element_attrib(dlna_object_id, name_id) SELECT DISTINCT e.dlna_object_id, m.parent_name_id "
    "FROM parent_attr_name_map m INNER JOIN dlna_element_attrib e on e.name_id = m.name_id EXCEPT SELECT "
    "dlna_object_id, name_id FROM temp_dlna_elements; ",
    "DELETE FROM temp_dlna_elements; INSERT INTO temp_dlna_elements(element_id, dlna_object_id, name_id, "
    "attr_value) SELECT a.attribute_id, a.dlna_object_id, a.name_id, a.value FROM dlna_element_attrib a, "
    "elem_attr_names n WHERE a.name_id = n.name_id AND n.name NOT LIKE '@%' AND n.name NOT LIKE '%@%'; ",
    "INSERT INTO dlna_element_attribute_map(element_id, attribute_id) SELECT e.element_id, a.attribute_id FROM "
    "parent_attr_name_map m INNER JOIN dlna_element_attrib a ON a.name_id = m.name_id INNER JOIN "
    "temp_dlna_elements e ON e.dlna_object_id = a.dlna_object_id AND e.name_id = m.parent_name_id; ",
    "DROP TABLE temp_dlna_elements; DROP TABLE parent_attr_name_map; ",
};

// After the column exists: every node points at its object's primary node (the
// smallest node id; "All Folders" and "Virtual Storage" at their root nodes), and
// primary nodes hold 0.
const char* const kVersion2RefIds[] = {
    "DROP TABLE IF EXISTS ref_id_gen; ",
    "CREATE TEMP TABLE ref_id_gen AS SELECT dlna_object_id AS obj_id, MIN(node_id) AS ref_node FROM nodes GROUP "
    "BY dlna_object_id; ",
    "UPDATE nodes SET ref_id = (SELECT ref_node FROM ref_id_gen WHERE obj_id = dlna_object_id); ",
    "DROP TABLE ref_id_gen; ",
    // The objects of nodes 100 and 101 need not be objects 1 and 2 in an upgraded file.
    "UPDATE nodes SET ref_id = 100 WHERE dlna_object_id = (SELECT dlna_object_id FROM nodes WHERE node_id = 100); ",
    "UPDATE nodes SET ref_id = 101 WHERE dlna_object_id = (SELECT dlna_object_id FROM nodes WHERE node_id = 101); ",
    "UPDATE nodes SET ref_id = 0 WHERE ref_id = node_id; ",
};

// Moves node src to dst everywhere (src and dst from the temporary table swap). The
// last statement rewrites only the end of the path: a plain replace would also change
// an ancestor whose id ends in the same digits ("-55-5").
const char kRenumberFromSwap[] =
    "update nodes set node_id = (select dst from swap) where node_id = (select src from swap); "
    "update nodes set parent_node_id = (select dst from swap) where parent_node_id = (select src from swap); "
    "update node_path set id = (select dst from swap) where id = (select src from swap); "
    "update node_path set path = replace(path, '-'||(select src from swap)||'-', '-'||(select dst from swap)||'-') "
    "where path like '%-'||(select src from swap)||'-%'; "
    "update node_path set path = substr(path, 1, length(path) - length('-'||(select src from swap))) || "
    "'-'||(select dst from swap) where path like '%-'||(select src from swap);";

// fillSwap must leave exactly one row in swap, since the shared statements read src and dst from
// it as single values. Moving node 5 to 9 turns the path '-5-12' into '-9-12' through the replace.
// The path '-55-5' contains no '-5-', so only the last statement touches it: it keeps the first 5
// - 2 = 3 characters, '-55', and appends '-9'. The destination id must be free beforehand, or two
// nodes would be mixed up under one id.
int RenumberVia(sqlite3* db, const char* fillSwap) {
    int result = ExecSql(db, fillSwap);
    if (!SqlSucceeded(result)) return result;
    return ExecSql(db, kRenumberFromSwap);
}

// Expects to run inside the caller's transaction: it returns at the first checked failure without
// undoing anything itself. The old tables stay readable until the last statement, because every
// copy step selects from them.
int MigrateVersion0(sqlite3* db, UpgradeObserver* observer) {
    // The attribute map is left out on purpose: the next version step creates it with a plain
    // CREATE TABLE, which would fail if the table already existed.
    int result = CreateSchema(db, true);
    if (!SqlSucceeded(result)) return result;
    ExecSql(db, "PRAGMA synchronous = OFF");
    ExecSql(db, "PRAGMA foreign_keys = OFF");
    // The UNIQUE on var_name is what lets a later REPLACE overwrite a variable instead of adding a
    // second row. An existing variables table is left as it is.
    result = ExecSql(db,
        "CREATE TABLE IF NOT EXISTS variables( var_name TEXT NOT NULL DEFAULT '' UNIQUE,\tvar_value TEXT NOT NULL DEFAULT '')");
    if (!SqlSucceeded(result)) return result;
    Report(observer, 3);
    // The static rows insert SystemUpdateID themselves; setting it first would make that
    // insert break the unique name.
    result = PopulateStaticTables(db);
    if (!SqlSucceeded(result)) return result;
    result = ExecSql(db, "REPLACE into variables (var_name, var_value) values('SystemUpdateID', '1')");
    if (!SqlSucceeded(result)) return result;
    Report(observer, 6);
    // Needs the static rows already in place, because MIME types and property names are looked up
    // by text; without them the joins would match nothing and the data would be lost silently.
    // Object ids are taken over from files.id and node ids from the playlists ROWID, which lets
    // later entries refer to both. A parent is found by trimming the item id off the full id:
    // '7-12' with item '12' becomes '7-', then '7'. A row whose parent is not found goes under
    // node 0. Width 1920 and height 1080 are joined into '1920x1080'.
    result = RunReported(db, kVersion0Migration, sizeof kVersion0Migration / sizeof *kVersion0Migration, observer,
                         6, 3);
    if (!SqlSucceeded(result)) return result;
    // Each container is looked up under its parent's final node id, so a parent must be handled
    // before its children. If a child came first, it would not be found under that id and a
    // second, empty container would be created. This also has to follow the copying above, which
    // fills nodes with the old row numbers.
    for (const VirtualContainerEntry& entry : VirtualContainerTable) {
        result = UpgradeRenumberNodes(db, entry.node, entry.parentNode, entry.title);
        if (!SqlSucceeded(result)) return result;
    }
    // The built-in containers have their final node ids from here on, and no later statement in
    // this step renumbers a node.
    result = CreateDefaultRoles(db);
    if (!SqlSucceeded(result)) return result;
    Report(observer, 78);
    CreateDefaultFilters(db);
    // Dropped only after everything else succeeded: after a failure the engine may
    // already have ended the transaction itself, and a drop would then be final.
    return ExecSql(db, "PRAGMA foreign_keys = ON; drop table attributes; drop table playlists; drop table files;");
}

}  // namespace

// Finds the container by parent and title, since its current id is arbitrary in a converted file.
// The wanted id is vacated first and only then given to the container; the reverse order would put
// two nodes on the same id. Ids of zero or below are skipped without an error, which keeps the
// root node out of the renumbering.
int UpgradeRenumberNodes(sqlite3* db, int64_t wantedNode, int64_t parentNode, const char* title) {
    if (wantedNode <= 0) return SQLITE_OK;
    long long wanted = static_cast<long long>(wantedNode);
    int64_t found = 0;
    // %Q is SQLite's quoting format: it adds the quotes and doubles those inside, so the title
    // Tom's becomes 'Tom''s'. A lookup that fails counts as not found, which leads to the
    // container being created below.
    if (QueryInt64f(db, &found,
                    "select node_id from nodes n inner join dlna_objects o on n.parent_node_id = %lld and "
                    "n.dlna_object_id = o.dlna_object_id and o.dc_title = %Q;",
                    static_cast<long long>(parentNode), title) != 0)
        found = 0;
    // Nothing is written when the container already has its id, so repeating the call changes
    // nothing.
    if (found == wantedNode) return SQLITE_OK;
    int result = SQLITE_OK;
    int64_t occupant = 0;
    // Only a node with a positive object id counts as an occupant that has to move.
    if (QueryInt64f(db, &occupant, "select dlna_object_id from nodes where node_id = %lld;", wanted) == 0 &&
        occupant > 0) {
        // The occupant goes to one past the highest id in use, which is certain to be free: with
        // wanted 100 and a maximum of 540 it becomes node 541. Its children follow, because the
        // renumbering also rewrites parent ids and paths.
        CSqlText fill(sqlite3_mprintf("create temp table if not exists swap(src int, dst int); delete from swap; "
                                      "insert into swap select %lld, 1+max(node_id) from nodes;",
                                      wanted));
        result = RenumberVia(db, fill.get());
    }
    if (SqlSucceeded(result)) {
        if (found > 0) {
            // The swap table may still hold the occupant's row from the move above, so it is
            // emptied before the new pair goes in. With two rows left, the single-value lookups
            // could read the wrong pair.
            CSqlText fill(sqlite3_mprintf("create temp table if not exists swap(src int, dst int); delete from swap; "
                                          "insert into swap values(%lld, %lld);",
                                          static_cast<long long>(found), wanted));
            result = RenumberVia(db, fill.get());
        } else {
            // The object is inserted first because the node needs its id, which
            // last_insert_rowid() supplies. Both inserts must stay together on this connection:
            // another insert between them would attach the node to the wrong object.
            result = ExecSqlf(db,
                "insert into dlna_objects(upnp_class_id, restricted, dc_title) values(0, 1, %Q);                "
                "                                insert into nodes(node_id, dlna_object_id, parent_node_id) "
                "values(%lld, last_insert_rowid(), %lld);",
                title, wanted, static_cast<long long>(parentNode));
        }
    }
    // Runs after failures too, so that no temporary table outlives the call. Its own result is
    // ignored, which keeps the code of the real failure for the caller.
    ExecSql(db, "drop table if exists swap");
    return SqlSucceeded(result) ? SQLITE_OK : result;
}

namespace {

// One version step in its own transaction: progress 0, the body, DBVersion, commit, 100.
int RunStep(sqlite3* db, UpgradeObserver* observer, int64_t version, int (*body)(sqlite3*, UpgradeObserver*)) {
    // The early returns below leave without a commit, and the end of this object's scope then
    // gives up the whole step. A body must therefore not commit or begin a transaction of its own.
    CTransaction transaction(db);
    if (!transaction.IsActive()) return UPNP_FAILED;
    Report(observer, 0);
    int result = body(db, observer);
    if (!SqlSucceeded(result)) return result;
    // The version is written in the same transaction as the changes, so the stored number and the
    // table layout cannot disagree after an interrupted upgrade.
    result = SetDBVersion(db, version);
    if (!SqlSucceeded(result)) return result;
    if (!transaction.Commit()) return UPNP_FAILED;
    // Reported only after the commit has succeeded, so 100 means that the step is permanent.
    Report(observer, 100);
    return SQLITE_OK;
}

// Adds the playlist filters when there are none, then builds the attribute map. A failure among
// the filters does not stop the step; a failure in the map does.
int AddAttributeMap(sqlite3* db, UpgradeObserver* observer) {
    int64_t playlistFilters = 0;
    // A failed count is treated as zero, so the filters are then added as if none existed.
    if (QueryInt64f(db, &playlistFilters,
                    "select count(*) from filter_node_by_attribute f inner join elem_attr_names n on n.name_id = "
                    "f.attribute_name_id and n.name = %Q",
                    "upnp:playlist") != 0)
        playlistFilters = 0;
    if (playlistFilters == 0) {
        // One filter per item class from 13 to 25 inclusive, 13 calls in all. The count above
        // keeps a file that already has such filters from getting them twice.
        for (int64_t itemClass = 13; itemClass <= 25; ++itemClass)
            AddAttributeFilter(db, "Playlists", "All Playlists", "upnp:playlist", 4, itemClass);
    }
    Report(observer, 11);
    // Eight entries starting from 11 take the progress from 22 to 99, leaving 100 for the commit.
    return RunReported(db, kVersion1Migration, sizeof kVersion1Migration / sizeof *kVersion1Migration, observer, 11,
                       11);
}

// Adds the ref_id column only if it is missing, but recalculates its values in either case. A file
// that came through the first step got its nodes table from the schema code rather than the old
// layout, so the column cannot be assumed absent.
int AddNodeRefIds(sqlite3* db, UpgradeObserver* observer) {
    bool hasRefId = false;
    {
        // The inner block ends the life of this statement before the table it describes is
        // altered.
        CSqlStatement columns(db, "PRAGMA table_info(nodes);");
        if (!columns.ok()) return columns.result();
        int step;
        // Column 1 of table_info holds the column name. The loop must run to the end even after a
        // match: leaving it early would keep SQLITE_ROW in step, and the check below would return
        // that as a failure.
        while ((step = columns.Step()) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(columns.get(), 1);
            if (name && std::strcmp(reinterpret_cast<const char*>(name), "ref_id") == 0) hasRefId = true;
        }
        if (step != SQLITE_DONE) return step;
    }
    int32_t progress = 0;
    // SQLite rejects adding a column that already exists, and that error would fail the whole
    // step.
    if (!hasRefId) {
        int result = ExecSql(db, "ALTER TABLE nodes ADD COLUMN ref_id INT DEFAULT 0; ");
        if (!SqlSucceeded(result)) return result;
        Report(observer, progress += 11);
    }
    // The seven entries end at 88 when the column was added and at 77 when it was already there.
    return RunReported(db, kVersion2RefIds, sizeof kVersion2RefIds / sizeof *kVersion2RefIds, observer, progress, 11);
}
}  // namespace

// The number in each of these calls is the version stored after the body succeeds, so it must name
// the layout that the body produces.
int UpgradeToVersion1(sqlite3* db, UpgradeObserver* observer) { return RunStep(db, observer, 1, MigrateVersion0); }
int UpgradeToVersion2(sqlite3* db, UpgradeObserver* observer) { return RunStep(db, observer, 2, AddAttributeMap); }
int UpgradeToVersion3(sqlite3* db, UpgradeObserver* observer) { return RunStep(db, observer, 3, AddNodeRefIds); }
