#include "database/PropertyRows.h"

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

bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

int ToInt(const char* text) { return text ? std::atoi(text) : 0; }

int LookUpId(sqlite3* db, int64_t* out, const char* format, const char* text) {
    int64_t id = -1;
    int found = QueryInt64f(db, &id, format, text);
    *out = found == 0 ? id : -1;
    return found == UPNP_OK ? UPNP_OK : UPNP_NOT_FOUND;
}

int EnsurePropertyName(sqlite3* db, const char* name) {
    return ExecSqlf(db, "insert into elem_attr_names(name) values(%Q)", name);
}

// The item class whose class-filter containers an item of classId belongs to: audio,
// video, image or playlist item.
int64_t ClassFilterClass(int64_t classId) {
    if (classId >= UPNP_CLASS_AUDIO_ITEM && classId <= UPNP_CLASS_AUDIO_BOOK) return UPNP_CLASS_AUDIO_ITEM;
    if (classId >= UPNP_CLASS_VIDEO_ITEM && classId <= UPNP_CLASS_MUSIC_VIDEO_CLIP) return UPNP_CLASS_VIDEO_ITEM;
    if (classId == UPNP_CLASS_IMAGE_ITEM || classId == UPNP_CLASS_PHOTO) return UPNP_CLASS_IMAGE_ITEM;
    if (classId == UPNP_CLASS_PLAYLIST_ITEM) return UPNP_CLASS_PLAYLIST_ITEM;
    return -1;
}

// Rows of a two-column integer select, read before anything is written.
std::vector<std::pair<int64_t, int64_t>> ReadPairs(sqlite3* db, const char* sql) {
    std::vector<std::pair<int64_t, int64_t>> rows;
    CSqlStatement statement(db, sql);
    while (statement.Step() == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1));
    return rows;
}

// Whether the branch above node (node itself first, the root left out) lists classId.
bool BranchAccepts(sqlite3* db, int64_t node, int32_t classId) {
    for (int depth = 0; node > 0 && depth < kMaxBranchWalkDepth; ++depth) {
        int64_t filters = 0;
        if (QueryInt64f(db, &filters,
                        "select count(*) from filter_tree_by_upnp_class where upnp_class_id = %d and node_id = %lld;",
                        classId, static_cast<long long>(node)) == 0 &&
            filters > 0)
            return true;
        int64_t parent = 0;
        if (QueryInt64f(db, &parent, "select parent_node_id from nodes where node_id = %lld;",
                        static_cast<long long>(node)) != 0)
            return false;
        node = parent;
    }
    return false;
}

int RemoveEmptyValueContainers(sqlite3* db, int64_t filterNode) {
    CSqlText select(SelectEmptyValueContainers(filterNode));
    if (!select.get()) return UPNP_FAILED;
    return ExecSqlf(db, "delete from nodes where node_id in (select node_id from (%s));", select.get());
}

// The node of the value container titled value under filterNode, created on first use.
int FindOrCreateValueContainer(sqlite3* db, int64_t filterNode, int64_t containerClass, const char* value,
                               int64_t* containerNode) {
    {
        CSqlStatement find(db,
            "select n.node_id from nodes n inner join dlna_objects o on n.parent_node_id = ?1 and "
            "n.dlna_object_id = o.dlna_object_id and o.dc_title = ?2 inner join filter_node_by_attribute f "
            "on f.upnp_class_id = o.upnp_class_id;");
        if (!find.ok()) return UPNP_FAILED;
        sqlite3_bind_int64(find.get(), 1, filterNode);
        sqlite3_bind_text(find.get(), 2, value, -1, SQLITE_TRANSIENT);
        int step = find.Step();
        if (step == SQLITE_ROW) {
            *containerNode = sqlite3_column_int64(find.get(), 0);
            return UPNP_OK;
        }
        if (step != SQLITE_DONE) return UPNP_FAILED;
    }
    EnsurePropertyName(db, "dc:title");
    EnsurePropertyName(db, "upnp:class");
    int result = ExecSqlf(db,
        "insert into dlna_objects (upnp_class_id, dc_title, restricted, searchable, upnp_write_status) "
        "values (%lld, '%q', %d, %d, %d);",
        static_cast<long long>(containerClass), value, 1, 1, 0);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    result = InsertNode(db, sqlite3_last_insert_rowid(db), filterNode, 0);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    *containerNode = sqlite3_last_insert_rowid(db);
    return UPNP_OK;
}

int64_t FindElementRow(sqlite3* db, int64_t objectId, const UpnpXmlElement& current) {
    int64_t row = -1;
    QueryInt64f(db, &row,
                "select attribute_id from  dlna_element_attrib where dlna_object_id = %lld and value = %Q "
                "and name_id in(select name_id from elem_attr_names where name = %Q)",
                static_cast<long long>(objectId), current.text, current.name);
    return row;
}
}  // namespace

int InsertNode(sqlite3* db, int64_t objectId, int64_t parentNode, int64_t refNode) {
    return ExecSqlf(db, "insert into nodes (dlna_object_id, parent_node_id, ref_id) values (%lld, %lld, %lld);",
                    static_cast<long long>(objectId), static_cast<long long>(parentNode),
                    static_cast<long long>(refNode));
}

char* SelectEmptyValueContainers(int64_t filterNode) {
    // Only value containers: a filter node may also be a class-filter container (All
    // Playlists is both), and the item links directly under it are childless too.
    const char* select =
        "select N.* from nodes N join dlna_objects O on O.dlna_object_id = N.dlna_object_id "
        "where ifnull(N.ref_id, 0) = 0 "
        "and not exists (select 1 from nodes C where C.parent_node_id = N.node_id) "
        "and exists (select 1 from filter_node_by_attribute F where F.node_id = N.parent_node_id "
        "and F.upnp_class_id = O.upnp_class_id)";
    if (filterNode < 0) return sqlite3_mprintf("%s", select);
    return sqlite3_mprintf("%s and N.parent_node_id = %lld", select, static_cast<long long>(filterNode));
}

int ParseAttributeList(sqlite3* db, const UpnpXmlElement* elements, int32_t count, ObjectRecord* record) {
    *record = ObjectRecord();
    int result = 0;
    for (int32_t i = 0; elements && i < count; ++i) {
        const UpnpXmlElement& element = elements[i];
        if (!element.name) {
            for (uint32_t j = 0; element.attributes && j < element.attributeCount; ++j) {
                const UpnpNameValuePair& pair = element.attributes[j];
                if (!pair.name || !pair.value) continue;
                if (std::strcmp(pair.name, "@id") == 0) record->id = ToInt(pair.value);
                else if (std::strcmp(pair.name, "@parentID") == 0) record->parentId = ToInt(pair.value);
                else if (std::strcmp(pair.name, "@restricted") == 0) {
                    record->restricted = ToInt(pair.value);
                    record->hasRestricted = true;
                } else if (std::strcmp(pair.name, "@searchable") == 0) {
                    record->searchable = ToInt(pair.value);
                    record->hasSearchable = true;
                }
            }
            continue;
        }
        if (std::strcmp(element.name, "upnp:class") == 0 && element.text) {
            result = LookUpId(db, &record->classId,
                              "select upnp_class_id from upnp_classes where upnp_class = '%q';", element.text);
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
                std::string mime = field ? std::string(field, length) : std::string();
                result = LookUpId(db, &record->mimeTypeId,
                                  "select mime_type_id from mime_types where mime_type = '%q';", mime.c_str());
            }
        }
    }
    return result;
}

int StoreElements(sqlite3* db, int64_t objectId, int64_t node, int64_t classId,
                  const UpnpXmlElement* current, const UpnpXmlElement* elements, int32_t count) {
    if (!elements) return UPNP_FAILED;
    for (int32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& element = elements[i];
        const UpnpXmlElement* old = current ? &current[i] : nullptr;
        bool insertNew = !old || (!old->text && element.text);
        bool unchanged = old && old->text && element.text && std::strcmp(old->text, element.text) == 0;
        if (element.name && !unchanged) {
            EnsurePropertyName(db, element.name);
            int64_t row = -1;
            if (old && old->text && Same(old->name, element.name)) row = FindElementRow(db, objectId, *old);
            if (row > 0 && element.text) {
                ExecSqlf(db, "update dlna_element_attrib set value = %Q where attribute_id = %lld;", element.text,
                         static_cast<long long>(row));
            } else if (row > 0) {
                // The element goes together with the attribute rows tied to it.
                long long id = static_cast<long long>(row);
                ExecSqlf(db,
                         "drop table if exists attr_to_del; create temp table attr_to_del as select attribute_id "
                         "from dlna_element_attribute_map where element_id = %lld; delete from "
                         "dlna_element_attribute_map where element_id = %lld or attribute_id = %lld; delete from "
                         "dlna_element_attrib where attribute_id = %lld or attribute_id in (select attribute_id "
                         "from attr_to_del); drop table if exists attr_to_del; ",
                         id, id, id, id);
            } else if (insertNew) {
                ExecSqlf(db,
                         "insert into dlna_element_attrib (dlna_object_id, name_id, value) select %lld, name_id, %Q "
                         "from elem_attr_names where name='%q'",
                         static_cast<long long>(objectId), element.text, element.name);
            }
            AddVirtualContainerLinks(db, node, objectId, static_cast<int32_t>(classId), &element,
                                     row > 0 ? old->text : nullptr);
        }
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

int SetAttributeValue(sqlite3* db, int64_t objectId, const UpnpNameValuePair* pair,
                      const UpnpNameValuePair* currentPair, const UpnpXmlElement* element, bool insertNew) {
    if (!pair || !pair->name || !element) return UPNP_FAILED;
    EnsurePropertyName(db, pair->name);
    int64_t row = -1;
    if (currentPair && Same(currentPair->name, pair->name)) {
        CSqlText any(sqlite3_mprintf(
            "SELECT attribute_id FROM dlna_element_attrib a, elem_attr_names n WHERE a.dlna_object_id = %lld "
            "AND a.name_id = n.name_id and n.name = %Q AND a.value = %Q ",
            static_cast<long long>(objectId), pair->name, currentPair->value ? currentPair->value : ""));
        if (!any.get()) return UPNP_FAILED;
        if (element->name) {
            // The pair of this occurrence of the element (the element's text is already new).
            CSqlText mine(sqlite3_mprintf(
                "SELECT attr.attribute_id FROM ( %s ) attr INNER JOIN dlna_element_attribute_map map ON "
                "map.attribute_id = attr.attribute_id INNER JOIN dlna_element_attrib elem ON elem.attribute_id = "
                "map.element_id AND elem.value = %Q; ",
                any.get(), element->text ? element->text : ""));
            QueryInt64(db, mine.get(), &row);
        } else {
            QueryInt64(db, any.get(), &row);
        }
    }
    int result;
    if (row > 0 && pair->value) {
        result = ExecSqlf(db, "update dlna_element_attrib set value = %Q where attribute_id = %lld;", pair->value,
                          static_cast<long long>(row));
    } else if (row > 0) {
        result = ExecSqlf(db,
                          "delete from dlna_element_attrib where attribute_id = %lld; delete from "
                          "dlna_element_attribute_map where attribute_id = %lld;",
                          static_cast<long long>(row), static_cast<long long>(row));
    } else if (insertNew) {
        result = ExecSqlf(db,
                          "INSERT INTO dlna_element_attrib (dlna_object_id, name_id, value) SELECT %lld, name_id, %Q "
                          "FROM elem_attr_names WHERE name=%Q; ",
                          static_cast<long long>(objectId), pair->value, pair->name);
        // Tie the pair to its element only when it really was inserted: otherwise
        // last_insert_rowid() names some earlier row.
        if (SqlSucceeded(result) && element->name && sqlite3_changes(db) > 0) {
            result = ExecSqlf(db,
                              "INSERT INTO dlna_element_attribute_map SELECT last_insert_rowid(), a.attribute_id "
                              "FROM elem_attr_names n INNER JOIN dlna_element_attrib a ON a.dlna_object_id = %lld "
                              "and a.name_id = n.name_id and a.value = %Q and n.name = %Q "
                              "ORDER BY a.attribute_id LIMIT 1",
                              static_cast<long long>(objectId), element->text ? element->text : "", element->name);
        }
    } else {
        return UPNP_OK;
    }
    return SqlSucceeded(result) ? 0 : -1;
}

int AddVirtualContainerLinks(sqlite3* db, int64_t refNode, int64_t objectId, int32_t classId,
                             const UpnpXmlElement* element, const char* oldValue) {
    if (!element || !element->name) return UPNP_OK;
    int64_t filterNode = -1, containerClass = 0;
    {
        CSqlText sql(sqlite3_mprintf(
            "select f.node_id, f.upnp_class_id from filter_node_by_attribute f inner join elem_attr_names n on "
            "f.child_upnp_class_id = %d and n.name_id = f.attribute_name_id and n.name = %Q;",
            classId, element->name));
        CSqlStatement filter(db, sql.get());
        if (filter.Step() != SQLITE_ROW) return UPNP_OK;
        filterNode = sqlite3_column_int64(filter.get(), 0);
        containerClass = sqlite3_column_int64(filter.get(), 1);
    }
    if (oldValue) {
        int result = ExecSqlf(db,
            "delete from nodes where node_id in( select l1.node_id from (select node_id, dlna_object_id from nodes "
            "where parent_node_id = %lld) l0 inner join nodes l1 on l1.parent_node_id = l0.node_id and "
            "l1.dlna_object_id = %lld inner join dlna_objects o on o.dlna_object_id = l0.dlna_object_id and "
            "o.dc_title = %Q);",
            static_cast<long long>(filterNode), static_cast<long long>(objectId), oldValue);
        if (!SqlSucceeded(result) || !SqlSucceeded(RemoveEmptyValueContainers(db, filterNode))) return UPNP_FAILED;
    }
    if (!element->text) return UPNP_OK;
    int64_t containerNode = -1;
    if (FindOrCreateValueContainer(db, filterNode, containerClass, element->text, &containerNode) != UPNP_OK) return UPNP_FAILED;
    return SqlSucceeded(InsertNode(db, objectId, containerNode, refNode)) ? 0 : -1;
}

int UpdateClassFilters(sqlite3* db, int64_t newNode, int64_t objectId, int32_t classId) {
    int64_t filterClass = ClassFilterClass(classId);
    if (filterClass < 0) return UPNP_OK;
    CSqlText sql(sqlite3_mprintf(
        "select f.node_id, count(n.node_id) as matched from (select node_id from filter_node_by_upnp_class where "
        "upnp_class_id = %lld) f left join nodes n on n.parent_node_id = f.node_id and n.dlna_object_id = %lld "
        "group by f.node_id having matched = 0;",
        static_cast<long long>(filterClass), static_cast<long long>(objectId)));
    int result = 0;
    for (const auto& row : ReadPairs(db, sql.get())) {
        result = InsertNode(db, objectId, row.first, newNode);
        if (!SqlSucceeded(result)) return result;
    }
    return result;
}

int LinkToOtherParents(sqlite3* db, int64_t newNode, int64_t objectId, int32_t classId) {
    CSqlText sql(sqlite3_mprintf(
        "select distinct new_object, r.node_id as other_parent from (select dlna_object_id as new_object, "
        "parent_node_id from nodes where node_id = %lld) new_node inner join nodes n on n.node_id = "
        "new_node.parent_node_id inner join nodes r on r.dlna_object_id = n.dlna_object_id and r.node_id <> n.node_id",
        static_cast<long long>(newNode)));
    for (const auto& row : ReadPairs(db, sql.get())) {
        int64_t other = row.second;
        if (other <= 0) continue;
        if (int64_t{classId} >= UPNP_CLASS_AUDIO_ITEM && !BranchAccepts(db, other, classId)) continue;
        int result = InsertNode(db, objectId, other, newNode);
        if (!SqlSucceeded(result)) return result;
    }
    return UPNP_OK;
}

int InsertFileRow(sqlite3* db, int64_t objectId, int64_t mimeTypeId, const char* path) {
    // An unknown MIME type is stored as NULL: a -1 would name no mime_types row and
    // break the file's foreign keys; nothing reads the id back.
    CSqlText mime(mimeTypeId >= 0 ? sqlite3_mprintf("%lld", static_cast<long long>(mimeTypeId))
                                  : sqlite3_mprintf("NULL"));
    if (!mime.get()) return UPNP_FAILED;
    return ExecSqlf(db, "insert into dlna_files (dlna_object_id, mime_type_id, path) values (%lld, %s, '%q');",
                    static_cast<long long>(objectId), mime.get(), path);
}

int InsertObjectRows(sqlite3* db, int64_t parentNode, const ObjectRecord& record,
                     const UpnpXmlElement* elements, int32_t count, int64_t* newNode) {
    if (!db || !elements || !newNode || !record.title || record.classId < 0) return UPNP_FAILED;
    int result = ExecSqlf(db,
        "insert into dlna_objects (upnp_class_id, dc_title, restricted, searchable, upnp_write_status) "
        "values (%lld, '%q', %d, %d, %d);",
        static_cast<long long>(record.classId), record.title, record.restricted, record.searchable,
        record.writeStatus);
    if (!SqlSucceeded(result)) return UPNP_FAILED;
    int64_t objectId = sqlite3_last_insert_rowid(db);
    if (!SqlSucceeded(InsertNode(db, objectId, parentNode, 0)) || sqlite3_changes(db) != 1) return UPNP_FAILED;
    int64_t node = sqlite3_last_insert_rowid(db);
    if (record.path && !SqlSucceeded(InsertFileRow(db, objectId, record.mimeTypeId, record.path))) return UPNP_FAILED;
    StoreElements(db, objectId, node, record.classId, nullptr, elements, count);
    int32_t classId = static_cast<int32_t>(record.classId);
    result = UpdateClassFilters(db, node, objectId, classId);
    if (!SqlSucceeded(result)) return result;
    result = LinkToOtherParents(db, node, objectId, classId);
    if (!SqlSucceeded(result)) return result;
    *newNode = node;
    return UPNP_OK;
}
