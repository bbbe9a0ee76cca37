-- The statements of a version-3 database file, in the order they run. Each is the
-- text the engine keeps in its schema table: a changed character here or in the
-- database changes every stored file.
CREATE TABLE IF NOT EXISTS variables(var_name TEXT NOT NULL DEFAULT '' UNIQUE, var_value TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS upnp_classes(upnp_class_id INTEGER PRIMARY KEY,upnp_class TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mime_types(mime_type_id INTEGER PRIMARY KEY,mime_type TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS dlna_objects(dlna_object_id INTEGER PRIMARY KEY, upnp_class_id INT CONSTRAINT fk_object_to_upnp_class REFERENCES upnp_classes(upnp_class_id), restricted INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, searchable INT NOT NULL ON CONFLICT REPLACE DEFAULT 1, upnp_write_status INT NOT NULL ON CONFLICT REPLACE DEFAULT 0, ref_id INT, dc_title TEXT NOT NULL ON CONFLICT REPLACE DEFAULT (''), reg_date TIMESTAMP NOT NULL ON CONFLICT REPLACE DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE IF NOT EXISTS dlna_files(dlna_object_id INTEGER PRIMARY KEY CONSTRAINT fk_file_to_object REFERENCES dlna_objects(dlna_object_id), mime_type_id INT CONSTRAINT fk_file_to_mime_type REFERENCES mime_types(mime_type_id), stream_duration BIGINT NOT NULL ON CONFLICT REPLACE DEFAULT (-1), dlna_profile_name TEXT, path TEXT);
CREATE TABLE IF NOT EXISTS dlna_element_attrib(attribute_id INTEGER PRIMARY KEY, dlna_object_id INT CONSTRAINT fk_element_to_object REFERENCES dlna_objects(dlna_object_id), name_id INT CONSTRAINT fk_element_to_name REFERENCES elem_attr_names(name_id),[value] TEXT NOT NULL ON CONFLICT REPLACE DEFAULT ('') );
CREATE INDEX IF NOT EXISTS idx_attrib_obj_name_id ON dlna_element_attrib (dlna_object_id, name_id);
CREATE TABLE IF NOT EXISTS [elem_attr_names] ([name_id] INTEGER PRIMARY KEY, [name] TEXT NOT NULL ON CONFLICT IGNORE CONSTRAINT [uniq_att_name] UNIQUE ON CONFLICT IGNORE);
CREATE TABLE IF NOT EXISTS nodes (node_id INTEGER PRIMARY KEY AUTOINCREMENT, dlna_object_id INT CONSTRAINT fk_node_to_object REFERENCES dlna_objects(dlna_object_id), parent_node_id INT CONSTRAINT fk_node_to_parent_node REFERENCES nodes(node_id), ref_id INT DEFAULT 0, CONSTRAINT [uniq_parent_object_constraint] UNIQUE([dlna_object_id], [parent_node_id]) ON CONFLICT IGNORE);
CREATE TABLE IF NOT EXISTS roles (role_id INTEGER PRIMARY KEY AUTOINCREMENT, node_id INT CONSTRAINT fk_role_to_node REFERENCES nodes(node_id), role_name TEXT NOT NULL,home_directory TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS uk_role_name ON roles (role_name);CREATE INDEX IF NOT EXISTS uk_home_directory ON roles (home_directory);
CREATE TABLE IF NOT EXISTS node_path ( id INTEGER PRIMARY KEY, path TEXT);
CREATE INDEX IF NOT EXISTS [idx_node_mpath] ON [node_path] ([path] COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS [filter_node_by_upnp_class] (filter_id INTEGER PRIMARY KEY,node_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_node REFERENCES nodes(node_id) ON DELETE CASCADE, upnp_class_id INTEGER NOT NULL ON CONFLICT REPLACE CONSTRAINT fk_filter_to_upnp_class REFERENCES upnp_classes(upnp_class_id) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS idx_upnp_filt_node_id ON filter_node_by_upnp_class (node_id);CREATE INDEX IF NOT EXISTS idx_upnp_filt_class_id ON filter_node_by_upnp_class (upnp_class_id);
CREATE TRIGGER IF NOT EXISTS [node_add_child] AFTER INSERT ON nodes FOR EACH ROW BEGIN  insert into node_path (id, path) SELECT NEW.node_id, path ||'-'|| NEW.node_id from node_path where id = NEW.parent_node_id; END;
CREATE INDEX IF NOT EXISTS uk_parent_id ON nodes (parent_node_id);
CREATE TABLE IF NOT EXISTS [filter_node_by_attribute] ( [filter_id] INTEGER PRIMARY KEY, [child_upnp_class_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_child_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE, [attribute_name_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_name] REFERENCES [elem_attr_names]([name_id]) ON DELETE CASCADE, [node_id] INTEGER NOT NULL ON CONFLICT IGNORE CONSTRAINT [fk_filter_attr_to_node] REFERENCES [nodes]([node_id]) ON DELETE CASCADE, [upnp_class_id] INTEGER CONSTRAINT [fk_filter_attr_upnp_class_id] REFERENCES [upnp_classes]([upnp_class_id]) ON DELETE CASCADE); CREATE INDEX IF NOT EXISTS [idx_att_filt_child_upnp_class] ON [filter_node_by_attribute] ([child_upnp_class_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_name_id] ON [filter_node_by_attribute] ([attribute_name_id]); CREATE INDEX IF NOT EXISTS [idx_att_filt_node_id] ON [filter_node_by_attribute] ([node_id]);
CREATE TABLE IF NOT EXISTS [dlna_element_attribute_map] ( attribute_id INTEGER PRIMARY KEY CONSTRAINT fk_map_to_attribute REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE, element_id INTEGER NOT NULL CONSTRAINT fk_map_to_element REFERENCES dlna_element_attrib(attribute_id) ON DELETE CASCADE ON UPDATE CASCADE); 
-- Made on every open, also in files that were made without them: value containers are
-- found by parent and title, files by their path, objects by class, the value an
-- object is sorted by from the index alone, and the classes in the order of their texts.
CREATE INDEX IF NOT EXISTS idx_object_title ON dlna_objects (dc_title);
CREATE INDEX IF NOT EXISTS idx_file_path ON dlna_files (path);
CREATE INDEX IF NOT EXISTS idx_object_class ON dlna_objects (upnp_class_id);
CREATE INDEX IF NOT EXISTS idx_attrib_obj_name_value ON dlna_element_attrib (dlna_object_id, name_id, value);
CREATE UNIQUE INDEX IF NOT EXISTS idx_class_text ON upnp_classes (upnp_class);
