#pragma once
// The tables, indexes and trigger of the content database file (version 3) and the rows
// every new file starts with.
#include <sqlite3.h>

#include <cstdint>

// Creates every table, index and the node-path trigger (the attribute map only when
// skipAttributeMap is false). 0, or the first failing statement's code (-1 for the role
// indexes and the class-filter table).
int CreateSchema(sqlite3* db, bool skipAttributeMap);

// The root node and its path, SystemUpdateID "1", the 26 classes, the 28 MIME types and
// the 154 property names. 0 or the first failing insert's code.
int PopulateStaticTables(sqlite3* db);

// Stores DBVersion; 1 without a connection.
int SetDBVersion(sqlite3* db, int64_t version);
