#pragma once
// Storing an object's DIDL-Lite properties as rows, and keeping the links that follow
// from them: class-wide containers ("All Music"), per-value containers (Music/Genre/Jazz)
// and the other nodes of the parent (each branch's copy of "All Folders"). Everything
// runs inside the caller's write lock and transaction. The statements have fixed texts
// with bound values and come from the connection's cache.
#include <sqlite3.h>

#include <cstdint>

#include "UpnpXmlElement.h"
#include "database/CAddLookups.h"
#include "database/SqlConnection.h"

// The columns of dlna_objects and dlna_files that an element array gives.
struct ObjectRecord {
    int64_t id = -1;
    int64_t parentId = -1;
    int64_t classId = -1;     // -1: no class, or one not in upnp_classes
    int64_t mimeTypeId = -1;  // -1: no protocolInfo, or a MIME type not in mime_types
    int32_t restricted = 0;
    int32_t searchable = 0;
    int32_t writeStatus = 0;
    // Whether the elements gave these three: an update keeps the stored values otherwise.
    bool hasRestricted = false;
    bool hasSearchable = false;
    bool hasWriteStatus = false;
    const char* title = nullptr;  // borrowed from the elements
    const char* path = nullptr;
    const char* date = nullptr;
};

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

// Fills *record (the last occurrence of a name wins). The result of the last class or
// MIME look-up: 0, or -2 when its text was not in the table; 0 when none was made.
// lookups, when given, answers look-ups made before and keeps new answers.
int ParseAttributeList(const SqlConnection& db, const UpnpXmlElement* elements, int32_t count, ObjectRecord* record,
                       CAddLookups* lookups = nullptr);

// Stores the element values and attribute pairs of an object; current (parallel to
// elements, may be NULL) holds the values being replaced. A property that cannot be
// stored is left out; -1 only when elements is NULL.
int StoreElements(const SqlConnection& db, int64_t objectId, int64_t node, int64_t classId,
                  const UpnpXmlElement* current, const UpnpXmlElement* elements, int32_t count);

// Stores, replaces or (for a NULL value) removes one attribute pair of element.
int SetAttributeValue(const SqlConnection& db, int64_t objectId, const UpnpNameValuePair* pair,
                      const UpnpNameValuePair* currentPair, const UpnpXmlElement* element,
                      bool insertNew);

// Moves the object's link from the value container of oldValue (when given) to the one of
// the element's text, under the attribute filter of the class and property. 0 or -1.
int AddVirtualContainerLinks(const SqlConnection& db, int64_t refNode, int64_t objectId, int32_t classId,
                             const UpnpXmlElement* element, const char* oldValue);

// Links the object under every class-filter container of its class it is not under yet.
int UpdateClassFilters(const SqlConnection& db, int64_t newNode, int64_t objectId, int32_t classId);

// Links the object under the other nodes of its parent's object, where that branch lists
// its class. 0 or the first failing insert's code.
int LinkToOtherParents(const SqlConnection& db, int64_t newNode, int64_t objectId, int32_t classId);

// One node; a second node of the object under the same parent is ignored by the table.
int InsertNode(const SqlConnection& db, int64_t objectId, int64_t parentNode, int64_t refNode);
// InsertNode on the add path: with lookups->writeNodePaths also the node's path row,
// which the node-path trigger makes otherwise. After it, as after InsertNode, one change
// and the last row id are the node's when a node was made.
int InsertNodeOfNew(const SqlConnection& db, CAddLookups* lookups, int64_t objectId, int64_t parentNode,
                    int64_t refNode);

// "select N.* from nodes N ..." of the value containers left empty: childless primary
// nodes directly under an attribute-filter node whose object has that filter's value-
// container class. Limited to one filter node when filterNode >= 0. sqlite3_free it.
char* SelectEmptyValueContainers(int64_t filterNode);

// The file row of objectId (an unknown MIME type, mimeTypeId -1, is stored as NULL).
int InsertFileRow(const SqlConnection& db, int64_t objectId, int64_t mimeTypeId, const char* path);

// The object's rows for a new object under parentNode (record from ParseAttributeList):
// the object, its primary node, its file row, its properties and its links, the same
// rows StoreElements, UpdateClassFilters and LinkToOtherParents write for it. What it
// looks up is kept in lookups (for this call only when NULL): the caller clears them
// when it rolls rows back. 0 with *newNode, or a failure code; the caller's transaction
// rolls a failure back.
int InsertObjectRows(const SqlConnection& db, int64_t parentNode, const ObjectRecord& record,
                     const UpnpXmlElement* elements, int32_t count, int64_t* newNode, CAddLookups* lookups = nullptr);
