#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"

using namespace DbTest;

namespace {
// The version-3 statements as the file format defines them.
const char* const kVersion3Statements[] = {
    "CREATE TABLE IF NOT EXISTS variables(var_name TEXT NOT NULL DEFAULT '' UNIQUE, var_value TEXT NOT NULL DEFAULT '');",
    "CREATE TABLE IF NOT EXISTS upnp_classes(upnp_class_id INTEGER PRIMARY KEY,upnp_class TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS mime_types(mime_type_id INTEGER PRIMARY KEY,mime_type TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS dlna_objects(dlna_object_id INTEGER PRIMARY KEY, upnp_class_id INT CONSTRAINT fk_object_to_upnp_class REFERENCES upnp_classes(upnp_class_id), restricted INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, searchable INT NOT NULL ON CONFLICT REPLACE DEFAULT 1, upnp_write_status INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, ref_id INT, dc_title TEXT NOT NULL ON CONFLICT REPLACE DEFAULT (''), reg_date TIMESTAMP NOT NULL ON CONFLICT REPLACE DEFAULT CURRENT_TIMESTAMP);",
    "CREATE TABLE IF NOT EXISTS dlna_files(dlna_object_id INTEGER PRIMARY KEY CONSTRAINT fk_file_to_object REFERENCES dlna_objects(dlna_object_id), mime_type_id INT CONSTRAINT fk_file_to_mime_type REFERENCES mime_types(mime_type_id), stream_duration BIGINT NOT NULL ON CONFLICT REPLACE DEFAULT (-1), dlna_profile_name TEXT, path TEXT);",
    "CREATE TABLE IF NOT EXISTS dlna_element_attrib(attribute_id INTEGER PRIMARY KEY, dlna_object_id INT CONSTRAINT fk_element_to_object REFERENCES dlna_objects(dlna_object_id), name_id INT CONSTRAINT fk_element_to_name REFERENCES elem_attr_names(name_id),[value] TEXT NOT NULL ON CONFLICT REPLACE DEFAULT ('') );",
    "CREATE INDEX IF NOT EXISTS idx_attrib_obj_name_id ON dlna_element_attrib (dlna_object_id, name_id);",
    "CREATE TABLE IF NOT EXISTS [elem_attr_names] ([name_id] INTEGER PRIMARY KEY, [name] TEXT NOT NULL ON CONFLICT IGNORE CONSTRAINT [uniq_att_name] UNIQUE ON CONFLICT IGNORE);",
    "CREATE TABLE IF NOT EXISTS nodes (node_id INTEGER PRIMARY KEY AUTOINCREMENT, dlna_object_id INT CONSTRAINT fk_node_to_object REFERENCES dlna_objects(dlna_object_id), parent_node_id INT CONSTRAINT fk_node_to_parent_node REFERENCES nodes(node_id), ref_id INT DEFAULT 0, CONSTRAINT [uniq_parent_object_constraint] UNIQUE([dlna_object_id], [parent_node_id]) ON CONFLICT IGNORE);",
    "CREATE TABLE IF NOT EXISTS roles (role_id INTEGER PRIMARY KEY AUTOINCREMENT, node_id INT CONSTRAINT fk_role_to_node REFERENCES nodes(node_id), role_name TEXT NOT NULL,home_directory TEXT NOT NULL);",
    "CREATE UNIQUE INDEX IF NOT EXISTS uk_role_name ON roles (role_name);CREATE INDEX IF NOT EXISTS uk_home_directory ON roles (home_directory);",
    "CREATE TABLE IF NOT EXISTS node_path ( id INTEGER PRIMARY KEY, path TEXT);\nCREATE INDEX IF NOT EXISTS [idx_node_mpath] ON [node_path] ([path] COLLATE NOCASE);\n",
    "CREATE TABLE IF NOT EXISTS [filter_node_by_upnp_class] (filter_id INTEGER PRIMARY KEY,node_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_node REFERENCES nodes(node_id) ON DELETE CASCADE, upnp_class_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_upnp_class REFERENCES upnp_classes(upnp_class_id) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS idx_upnp_filt_node_id ON filter_node_by_upnp_class (node_id);CREATE INDEX IF NOT EXISTS idx_upnp_filt_class_id ON filter_node_by_upnp_class (upnp_class_id);",
    "CREATE TRIGGER IF NOT EXISTS [node_add_child] AFTER INSERT ON nodes FOR EACH ROW BEGIN  insert into node_path (id, path) SELECT NEW.node_id, path ||'-'|| NEW.node_id from node_path where id = NEW.parent_node_id; END;",
    "CREATE INDEX IF NOT EXISTS uk_parent_id ON nodes (parent_node_id);",
    "CREATE TABLE IF NOT EXISTS [filter_node_by_attribute] ( [filter_id] INTEGER PRIMARY KEY, [child_upnp_class_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_child_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE, [attribute_name_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_name] REFERENCES [elem_attr_names]([name_id]) ON DELETE CASCADE, [node_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_node] REFERENCES [nodes]([node_id]) ON DELETE CASCADE, [upnp_class_id] INTEGER CONSTRAINT [fk_filter_attr_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS [idx_att_filt_child_upnp_class] ON [filter_node_by_attribute] ([child_upnp_class_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_name_id] ON [filter_node_by_attribute] ([attribute_name_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_node_id] ON [filter_node_by_attribute] ([node_id]);",
    "CREATE TABLE IF NOT EXISTS [dlna_element_attribute_map] ( attribute_id INTEGER PRIMARY KEY CONSTRAINT fk_map_to_attribute REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE, element_id INTEGER NOT NULL CONSTRAINT fk_map_to_element REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE); ",
};

const char* const kUpnpClassTexts[] = {
    "object.container", "object.container.storageFolder", "object.container.storageVolume",
    "object.container.storageSystem", "object.container.playlistContainer",
    "object.container.album", "object.container.album.musicAlbum",
    "object.container.album.photoAlbum", "object.container.genre",
    "object.container.genre.musicGenre", "object.container.genre.movieGenre",
    "object.container.person", "object.container.person.musicArtist", "object.item.audioItem",
    "object.item.audioItem.musicTrack", "object.item.audioItem.audioBroadcast",
    "object.item.audioItem.audioBook", "object.item.videoItem", "object.item.videoItem.movie",
    "object.item.videoItem.videoBroadcast", "object.item.videoItem.musicVideoClip",
    "object.item.imageItem", "object.item.imageItem.photo", "object.item",
    "object.item.playlistItem", "object.item.textItem",
};
const char* const kMimeTypeTexts[] = {
    "text/plain", "text/html", "text/xml", "binary/octet-stream", "image/jpeg", "image/gif",
    "image/png", "video/avi", "video/mpeg", "video/MP1S", "video/MP2P", "video/MP2T",
    "video/mp4", "video/x-mkv", "video/3gpp", "video/quicktime", "video/x-ms-asf",
    "video/x-ms-wmv", "audio/mpeg", "audio/MPA", "audio/mpeg4-generic", "audio/ac3",
    "audio/wav", "audio/x-ms-wma", "audio/x-mpegurl", "audio/mpegurl",
    "application/vnd.apple.mpegurl", "application/vnd.ms-wpl",
};
const char* const kPropertyNames[] = {
    "@id", "@parentID", "@refID", "@restricted", "@searchable", "@childCount", "dc:title",
    "dc:creator", "upnp:class", "upnp:class@name", "upnp:searchClass", "upnp:searchClass@name",
    "upnp:searchClass@includeDerived", "upnp:createClass", "upnp:createClass@name",
    "upnp:createClass@includeDerived", "upnp:writeStatus", "res", "res@protocolInfo",
    "res@importUri", "res@size", "res@duration", "res@protection", "res@bitrate",
    "res@bitsPerSample", "res@sampleFrequency", "res@nrAudioChannels", "res@resolution",
    "res@colorDepth", "res@tspec", "res@allowedUse", "res@validityStart", "res@validityEnd",
    "res@remainingTime", "res@usageInfo", "res@contentInfoURI", "res@recordQuality",
    "res@daylightSaving", "upnp:artist", "upnp:artist@role", "upnp:actor", "upnp:actor@role",
    "upnp:author", "upnp:author@role", "upnp:producer", "upnp:director", "dc:publisher",
    "dc:contributor", "upnp:genre", "upnp:genre@id", "upnp:genre@extended", "upnp:album",
    "upnp:playlist", "upnp:albumArtURI", "upnp:artistDiscographyURI", "upnp:lyricsURI",
    "dc:relation", "upnp:storageTotal", "upnp:storageUsed", "upnp:storageFree",
    "upnp:storageMaxPartition", "upnp:storageMedium", "dc:description", "upnp:longDescription",
    "upnp:icon", "upnp:region", "dc:rights", "dc:date", "dc:date@upnp:daylightSaving",
    "dc:language", "upnp:playbackCount", "upnp:lastPlaybackTime",
    "upnp:lastPlaybackTime@daylightSaving", "upnp:lastPlaybackPosition",
    "upnp:recordedStartDateTime", "upnp:recordedStartDateTime@daylightSaving",
    "upnp:recordedDuration", "upnp:recordedDayOfWeek", "upnp:srsRecordScheduleID",
    "upnp:srsRecordTaskID", "upnp:recordable", "upnp:programTitle", "upnp:seriesTitle",
    "upnp:programID", "upnp:programID@type", "upnp:seriesID", "upnp:seriesID@type",
    "upnp:channelID", "upnp:channelID@type", "upnp:channelID@distriNetworkName",
    "upnp:channelID@distriNetworkID", "upnp:episodeCount", "upnp:episodeNumber",
    "upnp:programCode", "upnp:programCode@type", "upnp:rating", "upnp:rating@type",
    "upnp:channelGroupName", "upnp:channelGroupName@id", "upnp:callSign",
    "upnp:networkAffiliation", "upnp:serviceProvider", "upnp:price", "upnp:price@currency",
    "upnp:payPerView", "upnp:epgProviderName", "upnp:dateTimeRange",
    "upnp:dateTimeRange@daylightSaving", "upnp:radioCallSign", "upnp:radioStationID",
    "upnp:radioBand", "upnp:channelNr", "upnp:channelName", "upnp:scheduledStartTime",
    "upnp:scheduledStartTime@usage", "upnp:scheduledStartTime@daylightSaving",
    "upnp:scheduledEndTime", "upnp:scheduledEndTime@daylightSaving", "upnp:scheduledDuration",
    "upnp:signalStrength", "upnp:signalLocked", "upnp:tuned", "upnp:neverPlayable",
    "upnp:bookmarkID", "upnp:bookmarkedObjectID", "upnp:deviceUDN",
    "upnp:deviceUDN@serviceType", "upnp:deviceUDN@serviceID", "upnp:stateVariableCollection",
    "upnp:stateVariableCollection@serviceName", "upnp:stateVariableCollection@rcsInstanceType",
    "upnp:stateVariableCollection::stateVariable",
    "upnp:stateVariableCollection::stateVariable@variableName", "upnp:DVDRegionCode",
    "upnp:originalTrackNumber", "upnp:toc", "upnp:userAnnotation", "upnp:containerUpdateID",
    "upnp:objectUpdateID", "upnp:totalDeletedChildCount", "res@updateCount",
    "upnp:foreignMetadata", "upnp:foreignMetadata@type", "upnp:foreignMetadata::fmId",
    "upnp:foreignMetadata::fmClass", "upnp:foreignMetadata::fmProvider",
    "upnp:foreignMetadata::fmBody", "upnp:foreignMetadata::fmBody@xmlFlag",
    "upnp:foreignMetadata::fmBody@mimeType", "upnp:foreignMetadata::fmBody::fmEmbeddedString",
    "upnp:foreignMetadata::fmBody::fmEmbeddedXML", "upnp:foreignMetadata::fmBody::fmURI",
    "vovizi:date", "vovizi:filepath",
};


class Schema : public FreshDb {
protected:
    std::vector<std::string> Texts(const char* sql) { return Rows(m_db, sql); }
};

template <size_t N>
std::vector<std::string> Numbered(const char* const (&texts)[N], int first) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < N; ++i) rows.push_back(std::to_string(first + static_cast<int>(i)) + "|" + texts[i]);
    return rows;
}
}  // namespace

TEST_F(Schema, StoredStatementsAreTheVersion3Texts) {
    // The engine normalises what it stores; running the defining texts on an empty
    // database gives the same normalised form to compare with.
    sqlite3* reference = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &reference), SQLITE_OK);
    for (const char* sql : kVersion3Statements)
        ASSERT_EQ(sqlite3_exec(reference, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    const char* listing =
        "select type, name, tbl_name, ifnull(sql, 'NULL') from sqlite_master "
        "where tbl_name <> 'filter_tree_by_upnp_class' order by type, name";
    EXPECT_EQ(Texts(listing), Rows(reference, listing));
    sqlite3_close(reference);

    EXPECT_EQ(Texts("select type, name from sqlite_master where tbl_name = 'filter_tree_by_upnp_class' order by name"),
              (std::vector<std::string>{"table|filter_tree_by_upnp_class", "index|idx_tree_filt_node_id",
                                        "index|idx_tree_filt_upnp_id"}));
    EXPECT_EQ(Texts("select name, type, \"notnull\", pk from pragma_table_info('filter_tree_by_upnp_class')"),
              (std::vector<std::string>{"filter_id|INTEGER|0|1", "node_id|INTEGER|1|0", "upnp_class_id|INTEGER|1|0"}));
    EXPECT_EQ(Texts("select \"from\", \"table\", \"to\", on_delete from pragma_foreign_key_list('filter_tree_by_upnp_class') "
                    "order by \"from\""),
              (std::vector<std::string>{"node_id|nodes|node_id|CASCADE",
                                        "upnp_class_id|upnp_classes|upnp_class_id|CASCADE"}));
    EXPECT_EQ(Texts("select name, \"unique\" from pragma_index_list('filter_tree_by_upnp_class') order by name"),
              (std::vector<std::string>{"idx_tree_filt_node_id|0", "idx_tree_filt_upnp_id|0"}));
}

TEST_F(Schema, StaticTablesHoldEveryRowInOrder) {
    // Stored files refer to these ids: one shifted name changes the meaning of every row.
    EXPECT_EQ(Texts("select upnp_class_id, upnp_class from upnp_classes order by upnp_class_id"),
              Numbered(kUpnpClassTexts, 0));
    EXPECT_EQ(Texts("select mime_type_id, mime_type from mime_types order by mime_type_id"),
              Numbered(kMimeTypeTexts, 0));
    EXPECT_EQ(Texts("select name_id, name from elem_attr_names order by name_id"), Numbered(kPropertyNames, 1));
    EXPECT_EQ(Texts("select var_name, var_value from variables order by var_name"),
              (std::vector<std::string>{"DBVersion|3", "SystemUpdateID|0"}));
}

TEST_F(Schema, DefaultTreeIsTheFixedContainerTree) {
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
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where searchable = 1 and upnp_write_status = 0"), "16");
    EXPECT_EQ(One(m_db, "select count(*) from nodes where ref_id = 0"), "21");
    EXPECT_EQ(Texts("select role_id, role_name, node_id, home_directory from roles order by role_id"),
              (std::vector<std::string>{"1|su|0|root", "2|user|101|Virtual Storage"}));
}

TEST_F(Schema, FilterTablesSortItemsIntoTheirContainers) {
    std::vector<std::string> attributeFilters;
    const struct {
        int node;
        const char* property;
        int firstClass, lastClass, valueClass;
    } groups[] = {
        {9, "upnp:genre", 17, 20, 10},    {5, "upnp:genre", 13, 16, 9},      {7, "upnp:album", 13, 16, 6},
        {6, "upnp:artist", 13, 16, 12},   {13, "upnp:playlist", 13, 25, 4}, {11, "upnp:album", 22, 22, 7},
        {111, "vovizi:date", 21, 22, 0},
    };
    int id = 1;
    for (const auto& g : groups)
        for (int c = g.firstClass; c <= g.lastClass; ++c)
            attributeFilters.push_back(std::to_string(id++) + "|" + std::to_string(g.node) + "|" + g.property + "|" +
                                       std::to_string(c) + "|" + std::to_string(g.valueClass));
    EXPECT_EQ(Texts("select f.filter_id, f.node_id, n.name, f.child_upnp_class_id, f.upnp_class_id "
                    "from filter_node_by_attribute f join elem_attr_names n on n.name_id = f.attribute_name_id "
                    "order by f.filter_id"),
              attributeFilters);
    EXPECT_EQ(Texts("select filter_id, node_id, upnp_class_id from filter_node_by_upnp_class order by filter_id"),
              (std::vector<std::string>{"1|8|17", "2|4|13", "3|18|21", "4|13|24"}));
    EXPECT_EQ(Texts("select filter_id, node_id, upnp_class_id from filter_tree_by_upnp_class order by filter_id"),
              (std::vector<std::string>{"1|2|17", "2|1|13", "3|3|21", "4|12|24", "5|2|18", "6|2|19", "7|2|20",
                                        "8|1|14", "9|1|15", "10|1|16", "11|3|22"}));
}
