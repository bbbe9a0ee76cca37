/*
 * Writes and changes the rows of content objects: the object, its nodes, its file, its properties,
 * and the link nodes that show an item in class-wide, per-value and shared containers.
 * ParseAttributeList turns elements into an ObjectRecord, and InsertObjectRows stores it with its
 * elements, each step using ids from the one before. StoreElements instead compares an existing
 * object's old and new elements and changes single rows. CAddLookups carries answers from one add
 * to the next, so it must be dropped once other writes could make them wrong. No transaction is
 * opened here; a failed call can leave rows for the caller to roll back.
 */
#include "database/PropertyRows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/UpnpResult.h"
#include "database/CSqlStatement.h"
#include "database/CSqlText.h"
#include "database/ProtocolInfoFields.h"
#include "database/SqlExecution.h"
#include "didl/UpnpClassCode.h"

namespace {
// Folder trees are far shallower; the bound keeps a damaged parent chain (a cycle) from
// holding the write lock forever.
constexpr int kMaxBranchWalkDepth = 256;

// Shared by real objects and by the value containers, so both callers bind in this order: class,
// title, restricted, searchable, write status.
const char kInsertObject[] =
    "insert into dlna_objects (upnp_class_id, dc_title, restricted, searchable, upnp_write_status) "
    "values (?1, ?2, ?3, ?4, ?5);";
const char kUpdateValue[] = "update dlna_element_attrib set value = ?1 where attribute_id = ?2;";

// The rows of one pair of an object: ?1 the object, ?2 the pair's name, ?3 its value.
#define QV_PAIR_ROWS                                                                          \
    "SELECT attribute_id FROM dlna_element_attrib a, elem_attr_names n WHERE a.dlna_object_id = ?1 " \
    "AND a.name_id = n.name_id and n.name = ?2 AND a.value = ?3 "

// A null on either side counts as different, even against another null. Callers use this to ask
// whether a known old name still applies.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Null and text that does not start with a number both give 0. That is why the record keeps
// separate flags for values that were really given.
int ToInt(const char* text) { return text ? std::atoi(text) : 0; }

// kept, when given, holds the answers of earlier look-ups in the same table (-1: none).
int LookUpId(const SqlConnection& db, CAddLookups* lookups, CAddLookups::TextIds* kept, int64_t* out, const char* sql,
             const char* text) {
    // A kept -1 means the text was looked for before and is not in the table, so the answer is
    // "not found" without asking the store again.
    if (kept && CAddLookups::Find(*kept, text, out)) return *out >= 0 ? UPNP_OK : UPNP_NOT_FOUND;
    int64_t id = -1;
    int found = QueryInt64Bound(db, &id, sql, text);
    *out = found == 0 ? id : -1;
    // A query that failed is not kept, because it says nothing about the table and may succeed
    // next time. A text that is truly absent is kept as -1. lookups must be given whenever kept
    // is.
    if (kept && found != UPNP_FAILED) lookups->Keep(*kept, text, *out);
    return found == UPNP_OK ? UPNP_OK : UPNP_NOT_FOUND;
}

// Callers ignore the result: they look the name up afterwards, and that look-up decides.
int EnsurePropertyName(const SqlConnection& db, const char* name) {
    return RunStatement(db, "insert into elem_attr_names(name) values(?1)", name);
}

// The id of a property name, stored first when it is new; -1 when there is none.
int64_t PropertyNameId(const SqlConnection& db, CAddLookups& lookups, const char* name) {
    int64_t id = -1;
    if (CAddLookups::Find(lookups.propertyNames, name, &id)) return id;
    EnsurePropertyName(db, name);
    // The id is read back by name, not taken from the insert, so it is right whether or not the
    // insert added a row. A failed look-up is not kept, and the next call tries again.
    if (QueryInt64Bound(db, &id, "select name_id from elem_attr_names where name = ?1;", name) != UPNP_OK) return -1;
    lookups.Keep(lookups.propertyNames, name, id);
    return id;
}

// The item class whose class-filter containers an item of classId belongs to: audio,
// video, image or playlist item.
int64_t ClassFilterClass(int64_t classId) {
    // Both ends of the ranges belong to them, so UPNP_CLASS_AUDIO_BOOK itself maps to the audio
    // item class.
    if (classId >= UPNP_CLASS_AUDIO_ITEM && classId <= UPNP_CLASS_AUDIO_BOOK) return UPNP_CLASS_AUDIO_ITEM;
    if (classId >= UPNP_CLASS_VIDEO_ITEM && classId <= UPNP_CLASS_MUSIC_VIDEO_CLIP) return UPNP_CLASS_VIDEO_ITEM;
    if (classId == UPNP_CLASS_IMAGE_ITEM || classId == UPNP_CLASS_PHOTO) return UPNP_CLASS_IMAGE_ITEM;
    if (classId == UPNP_CLASS_PLAYLIST_ITEM) return UPNP_CLASS_PLAYLIST_ITEM;
    // No class-wide container takes this class; callers treat that as nothing to do, not as a
    // failure.
    return -1;
}

// Rows of a two-column integer select, read before anything is written.
template <typename... Values>
std::vector<std::pair<int64_t, int64_t>> ReadPairs(const SqlConnection& db, const char* sql, const Values&... values) {
    std::vector<std::pair<int64_t, int64_t>> rows;
    CSqlStatement statement(db, sql);
    // A failed bind gives an empty list, which callers handle like a select without rows.
    if (!statement.Bind(values...)) return rows;
    while (statement.Step() == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1));
    return rows;
}

// Whether the branch above node (node itself first, the root left out) lists classId.
// The answers are kept: the branches of a library share their upper nodes, and every
// node walked has the answer its walk ends with. A walk cut off by the depth bound keeps
// nothing.
bool BranchAcceptsKept(const SqlConnection& db, CAddLookups& lookups, int64_t node, int32_t classId) {
    // Nodes passed on the way up that had no kept answer. Take a movie and node 15, All Folders
    // under Video: 15 has no filter row, its parent 2 has one, so the walk ends accepted and both
    // 15 and 2 keep true for movies.
    CAddLookups::Ids walked{CQVStdAllocator<int64_t>(lookups.Memory())};
    bool accepted = false;
    bool ended = false;
    for (int depth = 0; depth < kMaxBranchWalkDepth; ++depth) {
        // The root is reached without a match, so no node of this branch lists the class and
        // accepted stays false.
        if (node <= 0) {
            ended = true;
            break;
        }
        // The key includes the class because one branch can accept music and refuse pictures. The
        // answer kept for an upper node also holds for each node walked below it, since none of
        // those had a filter row of its own.
        const auto kept = lookups.branchAccepts.find(std::make_pair(node, int64_t{classId}));
        if (kept != lookups.branchAccepts.end()) {
            accepted = kept->second;
            ended = true;
            break;
        }
        walked.push_back(node);
        int64_t filters = 0;
        // One matching row is enough. Without one the walk goes on to the parent.
        if (QueryInt64Bound(db, &filters,
                            "select count(*) from filter_tree_by_upnp_class where upnp_class_id = ?1 and node_id = ?2;",
                            classId, node) == 0 &&
            filters > 0) {
            accepted = true;
            ended = true;
            break;
        }
        int64_t parent = 0;
        // No parent could be read, so the walk ends here with the class refused, and that answer
        // is kept as well.
        if (QueryInt64Bound(db, &parent, "select parent_node_id from nodes where node_id = ?1;", node) != 0) {
            ended = true;
            break;
        }
        node = parent;
    }
    if (ended) {
        for (const int64_t each : walked) lookups.branchAccepts.emplace(std::make_pair(each, int64_t{classId}), accepted);
    }
    return accepted;
}

// Value containers only: a filter node may also be a class-filter container (All
// Playlists is both), and the item links directly under it are childless too.
#define QV_EMPTY_VALUE_CONTAINERS                                                             \
    "select N.* from nodes N join dlna_objects O on O.dlna_object_id = N.dlna_object_id "    \
    "where ifnull(N.ref_id, 0) = 0 "                                                          \
    "and not exists (select 1 from nodes C where C.parent_node_id = N.node_id) "             \
    "and exists (select 1 from filter_node_by_attribute F where F.node_id = N.parent_node_id " \
    "and F.upnp_class_id = O.upnp_class_id)"

// Works by adding one more condition to the shared select, so that text must keep ending inside
// its where clause. Call it after links were deleted: a container that still has a child is not
// empty and stays.
int RemoveEmptyValueContainers(const SqlConnection& db, int64_t filterNode) {
    return RunStatement(db,
                        "delete from nodes where node_id in (select node_id from (" QV_EMPTY_VALUE_CONTAINERS
                        " and N.parent_node_id = ?1));",
                        filterNode);
}

// The node of the value container titled value under filterNode, created on first use.
int FindOrCreateValueContainer(const SqlConnection& db, int64_t filterNode, int64_t containerClass, const char* value,
                               int64_t* containerNode, CAddLookups* lookups = nullptr) {
    {
        // Found through the title's index: the "+" signs keep the engine from walking
        // every sibling under the filter node instead (thousands under Album or Artist)
        // and from building a throwaway index over the few filter rows on every call.
        CSqlStatement find(db,
            "select n.node_id from nodes n inner join dlna_objects o on +n.parent_node_id = ?1 and "
            "n.dlna_object_id = o.dlna_object_id and o.dc_title = ?2 inner join filter_node_by_attribute f "
            "on +f.upnp_class_id = o.upnp_class_id;");
        // The node's class must also be one that an attribute filter gives its containers, so that
        // an item which merely has the value as its title is not taken for the value's container.
        if (!find.Bind(filterNode, value)) return UPNP_FAILED;
        int step = find.Step();
        if (step == SQLITE_ROW) {
            *containerNode = sqlite3_column_int64(find.get(), 0);
            return UPNP_OK;
        }
        // Only a finished search proves that the container is absent. Creating one after an error
        // could give the same value two containers.
        if (step != SQLITE_DONE) return UPNP_FAILED;
    }
    // These two names are made sure of before a container is stored. With lookups at hand their
    // ids are kept too, which spares later adds the query.
    for (const char* name : {"dc:title", "upnp:class"}) {
        if (lookups) PropertyNameId(db, *lookups, name);
        else EnsurePropertyName(db, name);
    }
    // The value becomes the container's title, which is how the search above finds it next time.
    // The container is restricted and searchable, with write status 0.
    int result = RunStatement(db, kInsertObject, containerClass, value, 1, 1, 0);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    // The object's id is read before the call starts, while the object is still the last row
    // inserted. Reference 0 makes the node a container in its own right and not a link, which
    // RemoveEmptyValueContainers relies on.
    result = InsertNodeOfNew(db, lookups, sqlite3_last_insert_rowid(db), filterNode, 0);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    *containerNode = sqlite3_last_insert_rowid(db);
    return UPNP_OK;
}

// Finds the row by what it held before the change, since elements carry no row id. The old text
// must not be null: an SQL comparison with NULL matches nothing. -1 when there is no such row.
int64_t FindElementRow(const SqlConnection& db, int64_t objectId, const UpnpXmlElement& current) {
    int64_t row = -1;
    QueryInt64Bound(db, &row,
                    "select attribute_id from  dlna_element_attrib where dlna_object_id = ?1 and value = ?2 "
                    "and name_id in(select name_id from elem_attr_names where name = ?3)",
                    objectId, current.text, current.name);
    return row;
}
}  // namespace

// refNode is 0 for an object's primary node; for a link it is the primary node the link refers to.
int InsertNode(const SqlConnection& db, int64_t objectId, int64_t parentNode, int64_t refNode) {
    return RunStatement(db, "insert into nodes (dlna_object_id, parent_node_id, ref_id) values (?1, ?2, ?3);", objectId,
                        parentNode, refNode);
}

// InsertNode for a new object, which also writes the node's path row when lookups->writeNodePaths
// is set. The parent's path is read once and then kept, so adding many items to one folder reads
// it a single time. A parent path of "0-2" and a new node 120 give "0-2-120".
int InsertNodeOfNew(const SqlConnection& db, CAddLookups* lookups, int64_t objectId, int64_t parentNode,
                    int64_t refNode) {
    const int result = InsertNode(db, objectId, parentNode, refNode);
    // The count of changed rows must be 1 before the last row id can be taken for this node's;
    // after an insert that added nothing it would name some older row.
    if (!lookups || !lookups->writeNodePaths || !SqlSucceeded(result) || sqlite3_changes(db) != 1) return result;
    const int64_t node = sqlite3_last_insert_rowid(db);
    // What the trigger does: the parent's path, '-' and the node's id; nothing when the
    // parent has no path row, NULL for a NULL path.
    auto parent = lookups->nodePaths.find(parentNode);
    if (parent == lookups->nodePaths.end()) {
        // Starts as "no path row", which is what gets kept when the select finds none, so that the
        // absence is not looked up again either.
        CAddLookups::NodePath read{false, true, CAddLookups::Text(CQVStdAllocator<char>(lookups->Memory()))};
        CSqlStatement statement(db, "select path from node_path where id = ?1;");
        if (!statement.Bind(parentNode)) return UPNP_FAILED;
        const int step = statement.Step();
        if (step == SQLITE_ROW) {
            read.present = true;
            const unsigned char* text = sqlite3_column_text(statement.get(), 0);
            read.isNull = text == nullptr;
            // The length is asked for after the text, the order SQLite needs for the byte count to
            // fit the text just returned.
            if (text) read.text.assign(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement.get(), 0));
        } else if (step != SQLITE_DONE) {
            return UPNP_FAILED;
        }
        parent = lookups->nodePaths.emplace(parentNode, std::move(read)).first;
    }
    // As there is no path to extend, the node gets none, and the insert still counts as done.
    if (!parent->second.present) return result;
    CAddLookups::NodePath path{true, parent->second.isNull, CAddLookups::Text(CQVStdAllocator<char>(lookups->Memory()))};
    if (!path.isNull) path.text = parent->second.text + "-" + std::to_string(node).c_str();
    const int written = RunStatement(db, "insert into node_path (id, path) values (?1, ?2);", node,
                                     path.isNull ? nullptr : path.text.c_str());
    if (!SqlSucceeded(written)) {
        // As a failing trigger would: no node without its path.
        RunStatement(db, "delete from nodes where node_id = ?1;", node);
        return written;
    }
    // Kept at once, so that nodes added under this one, such as links in a fresh value container,
    // need no read.
    lookups->nodePaths.emplace(node, std::move(path));
    return result;
}

// A negative filterNode asks for the empty containers under every filter node. The text is
// allocated by sqlite3_mprintf: the caller frees it with sqlite3_free, and it is null when memory
// runs out. The select is passed through %s so that it is not itself read as a format.
char* SelectEmptyValueContainers(int64_t filterNode) {
    const char* select = QV_EMPTY_VALUE_CONTAINERS;
    if (filterNode < 0) return sqlite3_mprintf("%s", select);
    return sqlite3_mprintf("%s and N.parent_node_id = %lld", select, static_cast<long long>(filterNode));
}

// Reads the elements into a record without storing anything. Title, path and date point into the
// elements, which must therefore outlive the record. When an element is repeated, the last one
// counts.
int ParseAttributeList(const SqlConnection& db, const UpnpXmlElement* elements, int32_t count, ObjectRecord* record,
                       CAddLookups* lookups) {
    *record = ObjectRecord();
    int result = 0;
    for (int32_t i = 0; elements && i < count; ++i) {
        const UpnpXmlElement& element = elements[i];
        // An element without a name carries the attributes of the object itself, such as its id
        // and parent id.
        if (!element.name) {
            for (uint32_t j = 0; element.attributes && j < element.attributeCount; ++j) {
                const UpnpNameValuePair& pair = element.attributes[j];
                if (!pair.name || !pair.value) continue;
                if (std::strcmp(pair.name, "@id") == 0) record->id = ToInt(pair.value);
                else if (std::strcmp(pair.name, "@parentID") == 0) record->parentId = ToInt(pair.value);
                else if (std::strcmp(pair.name, "@restricted") == 0) {
                    record->restricted = ToInt(pair.value);
                    // Tells a restricted value of 0 that was sent from one that was not sent at
                    // all.
                    record->hasRestricted = true;
                } else if (std::strcmp(pair.name, "@searchable") == 0) {
                    record->searchable = ToInt(pair.value);
                    record->hasSearchable = true;
                }
            }
            continue;
        }
        if (std::strcmp(element.name, "upnp:class") == 0 && element.text) {
            // An unknown class leaves classId at -1, which InsertObjectRows refuses.
            result = LookUpId(db, lookups, lookups ? &lookups->classes : nullptr, &record->classId,
                              "select upnp_class_id from upnp_classes where upnp_class = ?1;", element.text);
        } else if (std::strcmp(element.name, "dc:title") == 0) {
            record->title = element.text;
        } else if (std::strcmp(element.name, "vovizi:filepath") == 0) {
            record->path = element.text;
        } else if (std::strcmp(element.name, "dc:date") == 0) {
            record->date = element.text;
        } else if (std::strcmp(element.name, "upnp:writeStatus") == 0) {
            record->writeStatus = ToInt(element.text);
            record->hasWriteStatus = true;
        } else if (std::strcmp(element.name, "res") == 0) {
            for (uint32_t j = 0; element.attributes && j < element.attributeCount; ++j) {
                const UpnpNameValuePair& pair = element.attributes[j];
                if (!Same(pair.name, "res@protocolInfo") || !pair.value) continue;
                size_t length = 0;
                const char* field = ProtocolInfoMimeType(pair.value, &length);
                // The field is a stretch inside the longer protocolInfo text, so it is copied to
                // get a terminated string for the query. With several res elements the last
                // protocolInfo decides the MIME type id.
                std::string mime = field ? std::string(field, length) : std::string();
                result = LookUpId(db, lookups, lookups ? &lookups->mimeTypes : nullptr, &record->mimeTypeId,
                                  "select mime_type_id from mime_types where mime_type = ?1;", mime.c_str());
            }
        }
    }
    // The answer of the last look-up made, for the class or a MIME type, or 0 when neither was
    // given. A known class followed by an unknown MIME type gives UPNP_NOT_FOUND.
    return result;
}

// current is the old state, matched to elements by position, so when given it must hold at least
// count entries in the same order. Without it, each element is treated as new. A statement that
// fails for one element does not stop the others; only a missing element list is refused.
int StoreElements(const SqlConnection& db, int64_t objectId, int64_t node, int64_t classId,
                  const UpnpXmlElement* current, const UpnpXmlElement* elements, int32_t count) {
    if (!elements) return UPNP_FAILED;
    for (int32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& element = elements[i];
        const UpnpXmlElement* old = current ? &current[i] : nullptr;
        // Old and new text decide the action. Null to "Rock" inserts, "Rock" to "Jazz" updates,
        // "Rock" to null deletes, and "Rock" to "Rock" leaves the element's row alone.
        bool insertNew = !old || (!old->text && element.text);
        bool unchanged = old && old->text && element.text && std::strcmp(old->text, element.text) == 0;
        if (element.name && !unchanged) {
            EnsurePropertyName(db, element.name);
            int64_t row = -1;
            // Looked for only under an unchanged name: the old text under another name belongs to
            // a different property.
            if (old && old->text && Same(old->name, element.name)) row = FindElementRow(db, objectId, *old);
            if (row > 0 && element.text) {
                // The update keeps the row's id, so the attribute rows mapped to this element stay
                // tied to it.
                RunStatement(db, kUpdateValue, element.text, row);
            } else if (row > 0) {
                // The element goes together with the attribute rows tied to it.
                long long id = static_cast<long long>(row);
                // The ids of the tied attributes are set aside in a temporary table first, because
                // the map rows that lead to them are deleted before the attributes are.
                ExecSqlf(db,
                         "drop table if exists attr_to_del; create temp table attr_to_del as select attribute_id "
                         "from dlna_element_attribute_map where element_id = %lld; delete from "
                         "dlna_element_attribute_map where element_id = %lld or attribute_id = %lld; delete from "
                         "dlna_element_attrib where attribute_id = %lld or attribute_id in (select attribute_id "
                         "from attr_to_del); drop table if exists attr_to_del; ",
                         id, id, id, id);
            } else if (insertNew) {
                // The name id comes from a select, so without the EnsurePropertyName call above a
                // new name would insert nothing.
                RunStatement(db,
                             "insert into dlna_element_attrib (dlna_object_id, name_id, value) select ?1, name_id, ?2 "
                             "from elem_attr_names where name=?3",
                             objectId, element.text, element.name);
            }
            // The old text is passed only when its row was found. It names the value container the
            // item must leave before it is linked under the new one.
            AddVirtualContainerLinks(db, node, objectId, static_cast<int32_t>(classId), &element,
                                     row > 0 ? old->text : nullptr);
        }
        // Runs for unchanged elements too, since an attribute can change while the text stays. It
        // must come after the element's own row is written, because SetAttributeValue finds that
        // row by the new text.
        for (uint32_t j = 0; element.attributes && j < element.attributeCount; ++j) {
            const UpnpNameValuePair& pair = element.attributes[j];
            const UpnpNameValuePair* oldPair =
                (old && old->attributes && j < old->attributeCount) ? &old->attributes[j] : nullptr;
            bool newPair = !oldPair || (!oldPair->value && pair.value);
            SetAttributeValue(db, objectId, &pair, oldPair, &element, newPair);
        }
    }
    return UPNP_OK;
}

// Brings one name and value pair up to date: a row found for the old value is updated, or deleted
// when the new value is null; otherwise the pair is inserted if insertNew says so. Returns 0 or
// -1, except UPNP_FAILED for missing arguments.
int SetAttributeValue(const SqlConnection& db, int64_t objectId, const UpnpNameValuePair* pair,
                      const UpnpNameValuePair* currentPair, const UpnpXmlElement* element, bool insertNew) {
    if (!pair || !pair->name || !element) return UPNP_FAILED;
    EnsurePropertyName(db, pair->name);
    int64_t row = -1;
    if (currentPair && Same(currentPair->name, pair->name)) {
        // A missing old value is looked for as empty text, because that is how NULL is stored.
        const char* currentValue = currentPair->value ? currentPair->value : "";
        if (element->name) {
            // The pair of this occurrence of the element (the element's text is already new).
            QueryInt64Bound(db, &row,
                            "SELECT attr.attribute_id FROM ( " QV_PAIR_ROWS " ) attr INNER JOIN "
                            "dlna_element_attribute_map map ON map.attribute_id = attr.attribute_id INNER JOIN "
                            "dlna_element_attrib elem ON elem.attribute_id = map.element_id AND elem.value = ?4; ",
                            objectId, pair->name, currentValue, element->text ? element->text : "");
        } else {
            // A pair of the object itself has no element and so no map row; object, name and value
            // must be enough to find it.
            QueryInt64Bound(db, &row, QV_PAIR_ROWS, objectId, pair->name, currentValue);
        }
    }
    int result;
    if (row > 0 && pair->value) {
        result = RunStatement(db, kUpdateValue, pair->value, row);
    } else if (row > 0) {
        // The value row goes first, then its tie to the element, so that no map entry is left
        // pointing to an attribute that is gone.
        result = RunStatement(db, "delete from dlna_element_attrib where attribute_id = ?1;", row);
        if (SqlSucceeded(result))
            result = RunStatement(db, "delete from dlna_element_attribute_map where attribute_id = ?1;", row);
    } else if (insertNew) {
        result = RunStatement(db,
                              "INSERT INTO dlna_element_attrib (dlna_object_id, name_id, value) SELECT ?1, name_id, ?2 "
                              "FROM elem_attr_names WHERE name=?3; ",
                              objectId, pair->value, pair->name);
        // Tie the pair to its element only when it really was inserted: otherwise
        // last_insert_rowid() names some earlier row.
        if (SqlSucceeded(result) && element->name && sqlite3_changes(db) > 0) {
            // The new pair is tied to the row with the lowest id among those with the element's
            // name and text. Two elements alike in both therefore share the first one's row.
            // WriteAttributeMap follows the same rule for new objects.
            result = RunStatement(db,
                                  "INSERT INTO dlna_element_attribute_map SELECT last_insert_rowid(), a.attribute_id "
                                  "FROM elem_attr_names n INNER JOIN dlna_element_attrib a ON a.dlna_object_id = ?1 "
                                  "and a.name_id = n.name_id and a.value = ?2 and n.name = ?3 "
                                  "ORDER BY a.attribute_id LIMIT 1",
                                  objectId, element->text ? element->text : "", element->name);
        }
    } else {
        // There is no row to change and the pair is not new, so nothing is written.
        return UPNP_OK;
    }
    return SqlSucceeded(result) ? 0 : -1;
}

// Moves or adds the item's link below the filter node for this class and property. If a video
// item's genre changes from "Rock" to "Jazz", its link under "Rock" is deleted, "Rock" goes too if
// nothing is left in it, and "Jazz" is found or created to take the new link.
int AddVirtualContainerLinks(const SqlConnection& db, int64_t refNode, int64_t objectId, int32_t classId,
                             const UpnpXmlElement* element, const char* oldValue) {
    if (!element || !element->name) return UPNP_OK;
    int64_t filterNode = -1, containerClass = 0;
    {
        CSqlStatement filter(db,
                             "select f.node_id, f.upnp_class_id from filter_node_by_attribute f inner join "
                             "elem_attr_names n on f.child_upnp_class_id = ?1 and n.name_id = f.attribute_name_id and "
                             "n.name = ?2;");
        // Most properties have no filter, so finding none means there is nothing to link.
        if (!filter.Bind(classId, element->name) || filter.Step() != SQLITE_ROW) return UPNP_OK;
        filterNode = sqlite3_column_int64(filter.get(), 0);
        containerClass = sqlite3_column_int64(filter.get(), 1);
    }
    if (oldValue) {
        // l0 stands for the value containers under the filter node and l1 for the object's links
        // in them, so links of other objects under the same value stay.
        int result = RunStatement(db,
            "delete from nodes where node_id in( select l1.node_id from (select node_id, dlna_object_id from nodes "
            "where parent_node_id = ?1) l0 inner join nodes l1 on l1.parent_node_id = l0.node_id and "
            "l1.dlna_object_id = ?2 inner join dlna_objects o on o.dlna_object_id = l0.dlna_object_id and "
            "o.dc_title = ?3);",
            filterNode, objectId, oldValue);
        // The clean-up must follow the deletion, as the container has no room to be empty while
        // the old link is still its child.
        if (!SqlSucceeded(result) || !SqlSucceeded(RemoveEmptyValueContainers(db, filterNode))) return UPNP_FAILED;
    }
    // The value was removed and not replaced: the old link is gone and no new one is due.
    if (!element->text) return UPNP_OK;
    int64_t containerNode = -1;
    if (FindOrCreateValueContainer(db, filterNode, containerClass, element->text, &containerNode) != UPNP_OK) return UPNP_FAILED;
    return SqlSucceeded(InsertNode(db, objectId, containerNode, refNode)) ? 0 : -1;
}

// Adds the class-wide links an item still lacks. The left join counts the object's nodes under
// each filter container, and only those with a count of 0 are returned, so a repeated call adds no
// second link.
int UpdateClassFilters(const SqlConnection& db, int64_t newNode, int64_t objectId, int32_t classId) {
    int64_t filterClass = ClassFilterClass(classId);
    if (filterClass < 0) return UPNP_OK;
    const char* missing =
        "select f.node_id, count(n.node_id) as matched from (select node_id from filter_node_by_upnp_class where "
        "upnp_class_id = ?1) f left join nodes n on n.parent_node_id = f.node_id and n.dlna_object_id = ?2 "
        "group by f.node_id having matched = 0;";
    int result = 0;
    for (const auto& row : ReadPairs(db, missing, filterClass, objectId)) {
        result = InsertNode(db, objectId, row.first, newNode);
        if (!SqlSucceeded(result)) return result;
    }
    return result;
}

// Shows a new item in the other places of its folder. The parent's object may have several nodes,
// and the item is linked under each of them whose branch accepts its class. For an audio item put
// under node 100, the others are 15, 14, 16 and 17, and only 14, in the Music branch, takes it.
int LinkToOtherParents(const SqlConnection& db, int64_t newNode, int64_t objectId, int32_t classId) {
    const char* others =
        "select distinct new_object, r.node_id as other_parent from (select dlna_object_id as new_object, "
        "parent_node_id from nodes where node_id = ?1) new_node inner join nodes n on n.node_id = "
        "new_node.parent_node_id inner join nodes r on r.dlna_object_id = n.dlna_object_id and r.node_id <> n.node_id";
    // Lives for this call only; it saves repeated walks when several of the other nodes share
    // their upper branch.
    CAddLookups branches(HostMemory::Runtime());
    for (const auto& row : ReadPairs(db, others, newNode)) {
        int64_t other = row.second;
        if (other <= 0) continue;
        // Class codes below UPNP_CLASS_AUDIO_ITEM are linked in each branch without asking the
        // filters.
        if (int64_t{classId} >= UPNP_CLASS_AUDIO_ITEM && !BranchAcceptsKept(db, branches, other, classId)) continue;
        int result = InsertNode(db, objectId, other, newNode);
        if (!SqlSucceeded(result)) return result;
    }
    return UPNP_OK;
}

int InsertFileRow(const SqlConnection& db, int64_t objectId, int64_t mimeTypeId, const char* path) {
    // An unknown MIME type is stored as NULL: a -1 would name no mime_types row and
    // break the file's foreign keys; nothing reads the id back.
    const char* sql = "insert into dlna_files (dlna_object_id, mime_type_id, path) values (?1, ?2, ?3);";
    if (mimeTypeId < 0) return RunStatement(db, sql, objectId, nullptr, path);
    return RunStatement(db, sql, objectId, mimeTypeId, path);
}

namespace {

// The ids in the first column of a one-value select, read before anything is written:
// false when the select did not run to its end.
template <typename Value>
bool ReadIds(const SqlConnection& db, const char* sql, int column, const Value& value, CAddLookups::Ids* ids) {
    // column picks the value wanted, since some selects return the object id first.
    CSqlStatement statement(db, sql);
    if (!statement.Bind(value)) return false;
    int step = SQLITE_ROW;
    while ((step = statement.Step()) == SQLITE_ROW) ids->push_back(sqlite3_column_int64(statement.get(), column));
    // Callers keep the list for later adds only on true, so a list cut short by an error is not
    // used again.
    return step == SQLITE_DONE;
}

// A property row of the new object: the first one of a name and value is the element
// row its attribute pairs are tied to.
struct StoredRow {
    int64_t nameId;
    const char* value;     // borrowed from the elements; NULL is stored as ""
    int64_t elementName;   // a pair's: the name id of its element (-1: a pair of no element)
    const char* elementText;
    int64_t row;           // its attribute_id once written
};
using StoredRows = std::vector<StoredRow, CQVStdAllocator<StoredRow>>;

// Rows per insert statement: one statement for an object's rows costs far less than one
// per row, and a bounded set of texts keeps the statements cached.
constexpr size_t kRowsPerInsert = 16;

// The insert of rows rows, cached per count: property rows share the object id ?1 and
// bind ?2k+2, ?2k+3 (name, value) for row k; attribute map rows bind ?2k+1, ?2k+2.
std::string BuildMultiRowInsert(bool properties, size_t rows) {
    // Two property rows give "(?1, ?2, ?3), (?1, ?4, ?5)" and two map rows give "(?1, ?2), (?3,
    // ?4)". The binding code computes its positions from the same formulas, so both must change
    // together.
    std::string text = properties ? "insert into dlna_element_attrib (dlna_object_id, name_id, value) values "
                                  : "insert into dlna_element_attribute_map (attribute_id, element_id) values ";
    for (size_t i = 0; i < rows; ++i) {
        const std::string a = std::to_string(2 * i + 1), b = std::to_string(2 * i + 2), c = std::to_string(2 * i + 3);
        text += (i ? ", " : "") + (properties ? "(?1, ?" + b + ", ?" + c + ")" : "(?" + a + ", ?" + b + ")");
    }
    return text + ";";
}

const char* MultiRowInsert(bool properties, size_t rows) {
    // Built once, on first use, and never changed afterwards, so the returned pointers stay valid
    // until the program ends. The text for 0 rows is no valid statement; it fills the slot so that
    // the count can serve as the index, and callers ask for at least one row.
    static const auto texts = [] {
        std::vector<std::string> made;
        for (const bool kind : {true, false})
            for (size_t n = 0; n <= kRowsPerInsert; ++n) made.push_back(BuildMultiRowInsert(kind, n));
        return made;
    }();
    // Property texts take places 0 to 16 and map texts 17 to 33, so the map insert of 3 rows is at
    // 17 + 3 = 20.
    return texts[(properties ? 0 : kRowsPerInsert + 1) + rows].c_str();
}

// The rows [first, first + n) of rows in one statement, their row ids set: 0, or a failure.
// Row ids are the table's next ones in order, as the engine gives them while the table's
// largest id is below the top; that is checked against the last one given.
int WritePropertyRows(const SqlConnection& db, CAddLookups& lookups, int64_t objectId, StoredRows& rows,
                      size_t first, size_t n) {
    // A negative value means the largest id was not read yet. It is read once and then carried
    // along. In an empty table it is 0, so the first row is expected to get id 1.
    if (lookups.lastPropertyRow < 0 &&
        QueryInt64(db, "select ifnull(max(attribute_id), 0) from dlna_element_attrib;", &lookups.lastPropertyRow) !=
            UPNP_OK)
        return UPNP_FAILED;
    CSqlStatement statement(db, MultiRowInsert(true, n));
    if (!statement.ok() || sqlite3_bind_int64(statement.get(), 1, objectId) != SQLITE_OK) return UPNP_FAILED;
    for (size_t i = 0; i < n; ++i) {
        const StoredRow& row = rows[first + i];
        const int at = static_cast<int>(2 * i + 2);
        // The texts are bound without a copy, so the elements they are borrowed from must stay
        // alive and unchanged until the statement has run.
        if (sqlite3_bind_int64(statement.get(), at, row.nameId) != SQLITE_OK ||
            (row.value ? sqlite3_bind_text(statement.get(), at + 1, row.value, -1, SQLITE_STATIC)
                       : sqlite3_bind_null(statement.get(), at + 1)) != SQLITE_OK)
            return UPNP_FAILED;
    }
    if (statement.Step() != SQLITE_DONE) return UPNP_FAILED;
    const int64_t last = sqlite3_last_insert_rowid(db);
    // With 40 as the last id and 3 rows, the engine must report 43, and the rows are then 41, 42
    // and 43. A different number means the ids cannot be derived, and the add fails before a pair
    // is tied to a wrong row. The first test keeps the sum from overflowing.
    if (lookups.lastPropertyRow > INT64_MAX - static_cast<int64_t>(n) ||
        last != lookups.lastPropertyRow + static_cast<int64_t>(n))
        return UPNP_FAILED;
    for (size_t i = 0; i < n; ++i) rows[first + i].row = lookups.lastPropertyRow + 1 + static_cast<int64_t>(i);
    lookups.lastPropertyRow = last;
    return UPNP_OK;
}

// The element rows the pairs among rows are tied to: the object's first row, up to the
// pair itself, of the element's name and text.
int WriteAttributeMap(const SqlConnection& db, const StoredRows& rows) {
    std::vector<std::pair<int64_t, int64_t>, CQVStdAllocator<std::pair<int64_t, int64_t>>> links{
        CQVStdAllocator<std::pair<int64_t, int64_t>>(rows.get_allocator())};
    for (size_t i = 0; i < rows.size(); ++i) {
        // A pair of the object itself has no element to be tied to.
        if (rows[i].elementName < 0) continue;
        // The search includes row i because, when pairs are written one by one, the pair is
        // already in the table when its element is looked for. Stopping at the first match gives
        // the lowest row id, as in SetAttributeValue.
        for (size_t j = 0; j <= i; ++j) {
            if (rows[j].nameId != rows[i].elementName ||
                std::strcmp(rows[j].value ? rows[j].value : "", rows[i].elementText) != 0)
                continue;
            // Uses the ids set by WritePropertyRows, so all property rows must be written before
            // this function runs.
            links.emplace_back(rows[i].row, rows[j].row);
            break;
        }
    }
    // Written in groups: 35 links take three statements, of 16, 16 and 3 rows.
    for (size_t first = 0; first < links.size(); first += kRowsPerInsert) {
        const size_t n = std::min(kRowsPerInsert, links.size() - first);
        CSqlStatement statement(db, MultiRowInsert(false, n));
        if (!statement.ok()) return UPNP_FAILED;
        for (size_t i = 0; i < n; ++i) {
            const int at = static_cast<int>(2 * i + 1);
            if (sqlite3_bind_int64(statement.get(), at, links[first + i].first) != SQLITE_OK ||
                sqlite3_bind_int64(statement.get(), at + 1, links[first + i].second) != SQLITE_OK)
                return UPNP_FAILED;
        }
        if (statement.Step() != SQLITE_DONE) return UPNP_FAILED;
    }
    return UPNP_OK;
}

// AddVirtualContainerLinks for a new object, with the filter and the container kept.
void AddNewValueLink(const SqlConnection& db, CAddLookups& lookups, int64_t refNode, int64_t objectId,
                     int64_t classId, const UpnpXmlElement& element, int64_t nameId, CAddLookups::Ids* parents) {
    if (nameId < 0) return;
    const std::pair<int64_t, int64_t> key(classId, nameId);
    auto filter = lookups.attributeFilters.find(key);
    if (filter == lookups.attributeFilters.end()) {
        // -1 is kept when the property has no filter for this class, so that later items skip the
        // query as well.
        CAddLookups::AttributeFilter found{-1, 0};
        CSqlStatement statement(db,
                                "select f.node_id, f.upnp_class_id from filter_node_by_attribute f inner join "
                                "elem_attr_names n on f.child_upnp_class_id = ?1 and n.name_id = f.attribute_name_id and "
                                "n.name = ?2;");
        // An error leaves nothing kept, unlike a select that finishes without a row.
        if (!statement.Bind(classId, element.name)) return;
        const int step = statement.Step();
        if (step == SQLITE_ROW) {
            found = {sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1)};
        } else if (step != SQLITE_DONE) {
            return;
        }
        filter = lookups.attributeFilters.emplace(key, found).first;
    }
    const CAddLookups::AttributeFilter target = filter->second;
    if (target.node < 0 || !element.text) return;
    // Each filter node has its own map of values, because one text can be both an album and an
    // artist and then names two different containers.
    CAddLookups::TextIds& containers =
        lookups.valueContainers.try_emplace(target.node, std::less<>(), CQVStdAllocator<char>(lookups.Memory()))
            .first->second;
    int64_t container = -1;
    if (!CAddLookups::Find(containers, element.text, &container)) {
        if (FindOrCreateValueContainer(db, target.node, target.containerClass, element.text, &container, &lookups) !=
            UPNP_OK)
            return;
        lookups.Keep(containers, element.text, container);
    }
    // Only a link that was really written is reported, as the class filters later skip the nodes
    // in parents. A link that cannot be written is left out, and the add goes on.
    if (SqlSucceeded(InsertNodeOfNew(db, &lookups, objectId, container, refNode))) parents->push_back(container);
}

// StoreElements for an object without rows: the same rows with the same ids, written
// together. parents (the nodes the object is under) gains each value container it is
// linked under. 0, or a failure when its rows could not be written.
int StoreNewElements(const SqlConnection& db, CAddLookups& lookups, int64_t objectId, int64_t node, int64_t classId,
                     const UpnpXmlElement* elements, int32_t count, CAddLookups::Ids* parents) {
    // Collects the rows of all elements before writing them, so they can go in as groups. The
    // order of collection is the order of their ids: an element first, then its pairs.
    StoredRows rows{CQVStdAllocator<StoredRow>(lookups.Memory())};
    for (int32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& element = elements[i];
        int64_t elementName = -1;
        if (element.name) {
            elementName = PropertyNameId(db, lookups, element.name);
            if (elementName >= 0) rows.push_back({elementName, element.text, -1, nullptr, -1});
            AddNewValueLink(db, lookups, node, objectId, classId, element, elementName, parents);
        }
        for (uint32_t j = 0; element.attributes && j < element.attributeCount; ++j) {
            const UpnpNameValuePair& pair = element.attributes[j];
            const int64_t pairName = pair.name ? PropertyNameId(db, lookups, pair.name) : -1;
            if (pairName < 0) continue;
            // An unnamed element leaves elementName at -1, which marks the pair as belonging to
            // the object itself. Missing element text becomes "", to match how WriteAttributeMap
            // compares it.
            rows.push_back({pairName, pair.value, elementName, element.text ? element.text : "", -1});
        }
    }
    // 20 rows take two statements, of 16 and 4 rows. The map is written only after the last group,
    // when each row has its id.
    for (size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
        const int written = WritePropertyRows(db, lookups, objectId, rows, first, std::min(kRowsPerInsert, rows.size() - first));
        if (written != UPNP_OK) return written;
    }
    return WriteAttributeMap(db, rows);
}

// UpdateClassFilters for a new object that is under parents only.
int AddNewClassFilterLinks(const SqlConnection& db, CAddLookups& lookups, int64_t newNode, int64_t objectId,
                           int64_t classId, CAddLookups::Ids* parents) {
    const int64_t filterClass = ClassFilterClass(classId);
    if (filterClass < 0) return UPNP_OK;
    const CAddLookups::Ids* filters = CAddLookups::Find(lookups.classFilterNodes, filterClass);
    // Holds the list for this call alone when the select did not finish; a complete list is copied
    // into the lookups and used from there.
    CAddLookups::Ids read{CQVStdAllocator<int64_t>(lookups.Memory())};
    if (!filters) {
        if (ReadIds(db, "select distinct node_id from filter_node_by_upnp_class where upnp_class_id = ?1 order by node_id;",
                    0, filterClass, &read))
            filters = &lookups.classFilterNodes.emplace(filterClass, read).first->second;
        else
            filters = &read;
    }
    for (const int64_t filter : *filters) {
        // Covers an item added straight into a class-wide container: a track put under node 4, All
        // Music, is there already and gets no second link. Checking the list replaces the count
        // that UpdateClassFilters asks the store for.
        if (std::find(parents->begin(), parents->end(), filter) != parents->end()) continue;
        const int result = InsertNodeOfNew(db, &lookups, objectId, filter, newNode);
        if (!SqlSucceeded(result)) return result;
        parents->push_back(filter);
    }
    return UPNP_OK;
}

// LinkToOtherParents for a new object whose primary node is under parentNode.
int AddNewOtherParentLinks(const SqlConnection& db, CAddLookups& lookups, int64_t parentNode, int64_t newNode,
                           int64_t objectId, int32_t classId) {
    // Kept by parent, not by item: the select starts from the new node but depends only on the
    // node above it, so the next item in the same folder gets the same list.
    const CAddLookups::Ids* others = CAddLookups::Find(lookups.otherParents, parentNode);
    CAddLookups::Ids read{CQVStdAllocator<int64_t>(lookups.Memory())};
    if (!others) {
        if (ReadIds(db,
                    "select distinct new_object, r.node_id as other_parent from (select dlna_object_id as new_object, "
                    "parent_node_id from nodes where node_id = ?1) new_node inner join nodes n on n.node_id = "
                    "new_node.parent_node_id inner join nodes r on r.dlna_object_id = n.dlna_object_id and r.node_id <> n.node_id",
                    1, newNode, &read))
            others = &lookups.otherParents.emplace(parentNode, read).first->second;
        else
            others = &read;
    }
    for (const int64_t other : *others) {
        if (other <= 0) continue;
        // The shared lookups keep the branch answers between adds, so a folder's branches are
        // walked once per class and not once per item.
        if (int64_t{classId} >= UPNP_CLASS_AUDIO_ITEM && !BranchAcceptsKept(db, lookups, other, classId)) continue;
        const int result = InsertNodeOfNew(db, &lookups, objectId, other, newNode);
        if (!SqlSucceeded(result)) return result;
    }
    return UPNP_OK;
}
}  // namespace

// Stores a new object completely: object row, primary node, file row, properties with their value
// links, class-wide links, then links under the folder's other nodes. *newNode is set only on
// success.
int InsertObjectRows(const SqlConnection& db, int64_t parentNode, const ObjectRecord& record,
                     const UpnpXmlElement* elements, int32_t count, int64_t* newNode, CAddLookups* lookups) {
    if (!lookups) {
        // A single add without shared lookups gets its own, and they are gone when it returns.
        CAddLookups own(HostMemory::Runtime());
        return InsertObjectRows(db, parentNode, record, elements, count, newNode, &own);
    }
    // A title and a known class are required, since the object row is built from them; a class
    // that ParseAttributeList could not find arrives here as -1.
    if (!db || !elements || !newNode || !record.title || record.classId < 0) return UPNP_FAILED;
    int result =
        RunStatement(db, kInsertObject, record.classId, record.title, record.restricted, record.searchable,
                     record.writeStatus);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    int64_t objectId = sqlite3_last_insert_rowid(db);
    if (!SqlSucceeded(InsertNodeOfNew(db, lookups, objectId, parentNode, 0)) || sqlite3_changes(db) != 1)
        return UPNP_FAILED;
    // Must be read before the file row is inserted, which would change the last row id. If a path
    // row was just written, it carries the node's id too.
    int64_t node = sqlite3_last_insert_rowid(db);
    if (record.path && !SqlSucceeded(InsertFileRow(db, objectId, record.mimeTypeId, record.path))) return UPNP_FAILED;
    // The nodes the object is under, so that no class-filter link is looked up in the store.
    CAddLookups::Ids parents{CQVStdAllocator<int64_t>(lookups->Memory())};
    // The primary parent counts as taken, so the class filters add no second node there.
    parents.push_back(parentNode);
    result = StoreNewElements(db, *lookups, objectId, node, record.classId, elements, count, &parents);
    if (result != UPNP_OK) return result;
    int32_t classId = static_cast<int32_t>(record.classId);
    result = AddNewClassFilterLinks(db, *lookups, node, objectId, classId, &parents);
    if (!SqlSucceeded(result)) return result;
    result = AddNewOtherParentLinks(db, *lookups, parentNode, node, objectId, classId);
    if (!SqlSucceeded(result)) return result;
    *newNode = node;
    return UPNP_OK;
}
