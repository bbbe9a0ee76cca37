#pragma once
// What a new content database holds besides its static rows: the default container
// tree, the two roles, and the filter tables that sort added items into the class-wide
// and per-value containers.
#include <sqlite3.h>

#include <cstdint>

// A container of the default tree and the node id it must have.
struct VirtualContainerEntry {
    int64_t node;
    int64_t parentNode;
    const char* title;
};

extern const VirtualContainerEntry VirtualContainerTable[20];

// Inserts a role whose node is the root child titled homeDirectory; takes the role name,
// the home directory and the home directory again (the title looked for).
extern const char kInsertRoleAtRootChildSql[];

// Schema, static rows, default tree, roles and filters. Runs no transaction of its own
// (the caller's keeps a failed build out of the file). 0 or the first failure's code.
int CreateDatabase(sqlite3* db);

int CreateDefaultContainers(sqlite3* db);
int CreateDefaultRoles(sqlite3* db);
int CreateDefaultFilters(sqlite3* db);

// One attribute filter: items of itemClass under the container titled childTitle (whose
// parent is titled parentTitle) get a value container of valueClass per value of
// propertyName. The engine's code.
int AddAttributeFilter(sqlite3* db, const char* parentTitle, const char* childTitle,
                       const char* propertyName, int64_t valueClass, int64_t itemClass);
