/*
 * Builds the tables, indexes and trigger of the content database, fills in its fixed rows and
 * records its version. CreateSchema has to come first, since the other two functions write into
 * its tables. Objects keep their data in dlna_objects, with file details and attributes in tables
 * keyed by the object's id; nodes place objects in the tree, and node_path holds chains of
 * ancestor ids. Nothing here opens a transaction, so undoing a half-built database is up to the
 * caller.
 */
#include "database/DatabaseSchema.h"

#include "database/SqlExecution.h"

namespace {
// The statements of version 3, in the order they must run; each is also the text
// the engine keeps in its schema table, so a changed character changes every file.
const char kCreateVariables[] =
    "CREATE TABLE IF NOT EXISTS variables(var_name TEXT NOT NULL DEFAULT '' UNIQUE, var_value TEXT NOT NULL DEFAULT '');";
const char kCreateUpnpClasses[] =
    "CREATE TABLE IF NOT EXISTS upnp_classes(upnp_class_id INTEGER PRIMARY KEY,upnp_class TEXT NOT NULL)";
const char kCreateMimeTypes[] =
    "CREATE TABLE IF NOT EXISTS mime_types(mime_type_id INTEGER PRIMARY KEY,mime_type TEXT NOT NULL);";
// NOT NULL ON CONFLICT REPLACE turns an explicit NULL into the column's default instead of
// failing: a NULL dc_title is stored as '' and a NULL searchable as 1.
const char kCreateObjects[] =
    "CREATE TABLE IF NOT EXISTS dlna_objects(dlna_object_id INTEGER PRIMARY KEY, upnp_class_id INT CONSTRAINT fk_object_to_upnp_class REFERENCES upnp_classes(upnp_class_id), restricted INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, searchable INT NOT NULL ON CONFLICT REPLACE DEFAULT 1, upnp_write_status INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, ref_id INT, dc_title TEXT NOT NULL ON CONFLICT REPLACE DEFAULT (''), reg_date TIMESTAMP NOT NULL ON CONFLICT REPLACE DEFAULT CURRENT_TIMESTAMP);";
// The primary key is the object's own id, so an object has at most one file row. A NULL
// stream_duration is stored as -1.
const char kCreateFiles[] =
    "CREATE TABLE IF NOT EXISTS dlna_files(dlna_object_id INTEGER PRIMARY KEY CONSTRAINT fk_file_to_object REFERENCES dlna_objects(dlna_object_id), mime_type_id INT CONSTRAINT fk_file_to_mime_type REFERENCES mime_types(mime_type_id), stream_duration BIGINT NOT NULL ON CONFLICT REPLACE DEFAULT (-1), dlna_profile_name TEXT, path TEXT);";
const char kCreateElementAttributes[] =
    "CREATE TABLE IF NOT EXISTS dlna_element_attrib(attribute_id INTEGER PRIMARY KEY, dlna_object_id INT CONSTRAINT fk_element_to_object REFERENCES dlna_objects(dlna_object_id), name_id INT CONSTRAINT fk_element_to_name REFERENCES elem_attr_names(name_id),[value] TEXT NOT NULL ON CONFLICT REPLACE DEFAULT ('') );";
// Not unique, so one object may hold several values under one name. With dlna_object_id leading,
// the index also serves a lookup of all attributes of an object.
const char kCreateAttributeIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_attrib_obj_name_id ON dlna_element_attrib (dlna_object_id, name_id);";
// A duplicate or NULL name is skipped without an error, so a successful insert does not prove that
// a row was added.
const char kCreatePropertyNames[] =
    "CREATE TABLE IF NOT EXISTS [elem_attr_names] ([name_id] INTEGER PRIMARY KEY, [name] TEXT NOT NULL ON CONFLICT IGNORE CONSTRAINT [uniq_att_name] UNIQUE ON CONFLICT IGNORE);";
// The same object may sit under several parents, but only once under each: a repeated pair is
// skipped without an error. AUTOINCREMENT keeps the id of a deleted node from being given to a new
// one.
const char kCreateNodes[] =
    "CREATE TABLE IF NOT EXISTS nodes (node_id INTEGER PRIMARY KEY AUTOINCREMENT, dlna_object_id INT CONSTRAINT fk_node_to_object REFERENCES dlna_objects(dlna_object_id), parent_node_id INT CONSTRAINT fk_node_to_parent_node REFERENCES nodes(node_id), ref_id INT DEFAULT 0, CONSTRAINT [uniq_parent_object_constraint] UNIQUE([dlna_object_id], [parent_node_id]) ON CONFLICT IGNORE);";
const char kCreateRoles[] =
    "CREATE TABLE IF NOT EXISTS roles (role_id INTEGER PRIMARY KEY AUTOINCREMENT, node_id INT CONSTRAINT fk_role_to_node REFERENCES nodes(node_id), role_name TEXT NOT NULL,home_directory TEXT NOT NULL);";
// A second role of the same name makes the insert fail, as this index has no conflict clause; a
// home directory may be shared by several roles.
const char kCreateRoleIndexes[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS uk_role_name ON roles (role_name);CREATE INDEX IF NOT EXISTS uk_home_directory ON roles (home_directory);";
// SQLite's LIKE ignores ASCII case by default and can use an index for a prefix search only if it
// is NOCASE. A pattern such as '0-5-%' finds everything below node 5; without the last dash it
// would match '0-50' too.
const char kCreateNodePath[] =
    "CREATE TABLE IF NOT EXISTS node_path ( id INTEGER PRIMARY KEY, path TEXT);\nCREATE INDEX IF NOT EXISTS [idx_node_mpath] ON [node_path] ([path] COLLATE NOCASE);\n";
// The cascades work only on a connection with foreign key enforcement switched on. These NOT NULL
// columns have no default to put in place of a NULL, so a NULL id makes the insert fail.
const char kCreateClassFilters[] =
    "CREATE TABLE IF NOT EXISTS [filter_node_by_upnp_class] (filter_id INTEGER PRIMARY KEY,node_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_node REFERENCES nodes(node_id) ON DELETE CASCADE, upnp_class_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_upnp_class REFERENCES upnp_classes(upnp_class_id) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS idx_upnp_filt_node_id ON filter_node_by_upnp_class (node_id);CREATE INDEX IF NOT EXISTS idx_upnp_filt_class_id ON filter_node_by_upnp_class (upnp_class_id);";
// Extends the parent's path by the new node's id: node 9 under node 5, whose path is '0-5', gets
// '0-5-9'. If the parent has no node_path row, the select is empty and the new node gets none
// either, so parents must be inserted before their children.
const char kCreateNodePathTrigger[] =
    "CREATE TRIGGER IF NOT EXISTS [node_add_child] AFTER INSERT ON nodes FOR EACH ROW BEGIN  insert into node_path (id, path) SELECT NEW.node_id, path ||'-'|| NEW.node_id from node_path where id = NEW.parent_node_id; END;";
const char kCreateParentIndex[] =
    "CREATE INDEX IF NOT EXISTS uk_parent_id ON nodes (parent_node_id);";
// Unlike in the class filter table, a row with a NULL in a required column is skipped without an
// error. Here upnp_class_id may be NULL.
const char kCreateAttributeFilters[] =
    "CREATE TABLE IF NOT EXISTS [filter_node_by_attribute] ( [filter_id] INTEGER PRIMARY KEY, [child_upnp_class_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_child_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE, [attribute_name_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_name] REFERENCES [elem_attr_names]([name_id]) ON DELETE CASCADE, [node_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_node] REFERENCES [nodes]([node_id]) ON DELETE CASCADE, [upnp_class_id] INTEGER CONSTRAINT [fk_filter_attr_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS [idx_att_filt_child_upnp_class] ON [filter_node_by_attribute] ([child_upnp_class_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_name_id] ON [filter_node_by_attribute] ([attribute_name_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_node_id] ON [filter_node_by_attribute] ([node_id]);";
// Both columns refer to dlna_element_attrib. With attribute_id as the key, an attribute belongs to
// at most one element, while an element may have many attributes.
const char kCreateAttributeMap[] =
    "CREATE TABLE IF NOT EXISTS [dlna_element_attribute_map] ( attribute_id INTEGER PRIMARY KEY CONSTRAINT fk_map_to_attribute REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE, element_id INTEGER NOT NULL CONSTRAINT fk_map_to_element REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE); ";

// The position in this list becomes the row id, counted from 0: object.container is 0 and
// object.item.audioItem is 13. Add new classes at the end, since one put in the middle would shift
// the later ids away from those in existing files.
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
// Numbered by position from 0 as well, so image/jpeg is 4; the order must stay as it is for the
// same reason.
const char* const kMimeTypeTexts[] = {
    "text/plain", "text/html", "text/xml", "binary/octet-stream", "image/jpeg", "image/gif",
    "image/png", "video/avi", "video/mpeg", "video/MP1S", "video/MP2P", "video/MP2T",
    "video/mp4", "video/x-mkv", "video/3gpp", "video/quicktime", "video/x-ms-asf",
    "video/x-ms-wmv", "audio/mpeg", "audio/MPA", "audio/mpeg4-generic", "audio/ac3",
    "audio/wav", "audio/x-ms-wma", "audio/x-mpegurl", "audio/mpegurl",
    "application/vnd.apple.mpegurl", "application/vnd.ms-wpl",
};
// These rows get their ids from the engine, which starts an empty table at 1: @id becomes 1 and
// @parentID 2.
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

}  // namespace

// Every statement says IF NOT EXISTS, so a second run succeeds but leaves an existing table as it
// is, even if its columns differ from the text here. A failure ends the run with the earlier steps
// already carried out.
int CreateSchema(sqlite3* db, bool skipAttributeMap) {
    struct Step {
        const char* sql;
        bool engineCode;  // false: a failure reports -1 rather than the engine's code
    };
    // An index or trigger can be created only once its table exists, so each stands after the
    // table it is on.
    const Step steps[] = {
        {kCreateVariables, true},     {kCreateUpnpClasses, true},   {kCreateMimeTypes, true},
        {kCreateObjects, true},       {kCreateFiles, true},         {kCreateElementAttributes, true},
        {kCreateAttributeIndex, true}, {kCreatePropertyNames, true}, {kCreateNodes, true},
        {kCreateRoles, true},         {kCreateRoleIndexes, false},  {kCreateNodePath, true},
        {kCreateClassFilters, false}, {kCreateNodePathTrigger, true}, {kCreateParentIndex, true},
        {kCreateAttributeFilters, true},
    };
    for (const Step& step : steps) {
        int result = ExecSql(db, step.sql);
        if (!SqlSucceeded(result)) return step.engineCode ? result : -1;
    }
    // The attribute map is the one optional table; when it is skipped, the result is still
    // SQLITE_OK.
    return skipAttributeMap ? SQLITE_OK : ExecSql(db, kCreateAttributeMap);
}

// For freshly created tables only: the ids are fixed and the inserts plain, so a second run
// already fails on node 0.
int PopulateStaticTables(sqlite3* db) {
    // The root of the tree. Its parent is NULL, so the trigger finds no path to extend and adds no
    // row for it.
    int result = ExecSql(db, "insert into nodes(node_id, dlna_object_id, parent_node_id) values(0, NULL, NULL);");
    if (!SqlSucceeded(result)) return result;
    // The root's path therefore has to be written by hand; without it no node below would ever get
    // a path.
    result = ExecSql(db, "insert into node_path(id, path) values(0, '0');");
    if (!SqlSucceeded(result)) return result;
    result = ExecSqlf(db, "INSERT INTO 'variables' VALUES('%s','%s');", "SystemUpdateID", "1");
    if (!SqlSucceeded(result)) return result;
    // The row ids are the values of UpnpClassCode and the stored MIME type ids.
    int id = 0;
    for (const char* text : kUpnpClassTexts) {
        // %q doubles any apostrophe in the text, which keeps the SQL literal intact.
        result = ExecSqlf(db, "INSERT INTO upnp_classes VALUES(%d, '%q');", id++, text);
        if (!SqlSucceeded(result)) return result;
    }
    id = 0;
    for (const char* text : kMimeTypeTexts) {
        result = ExecSqlf(db, "INSERT INTO mime_types VALUES(%d, '%q');", id++, text);
        if (!SqlSucceeded(result)) return result;
    }
    for (const char* name : kPropertyNames) {
        result = ExecSqlf(db, "insert into elem_attr_names(name) values('%q');", name);
        if (!SqlSucceeded(result)) return result;
    }
    return result;
}

// var_name is unique, so REPLACE removes an earlier DBVersion row and leaves a single one. The
// number is stored as text, 3 as '3'. A null connection gives 1, the value of SQLITE_ERROR.
int SetDBVersion(sqlite3* db, int64_t version) {
    if (!db) return 1;
    // int64_t is long on some platforms, so the value is cast to match %lld.
    return ExecSqlf(db, "REPLACE into variables (var_name, var_value) values('DBVersion', '%lld')",
                    static_cast<long long>(version));
}
