#pragma once
// The content database of the media server: one SQLite file with the objects, their
// DIDL-Lite properties and the container tree.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpContentDirectoryItem.h"
#include "IUpnpContentDirectoryItemEnumerator.h"
#include "IUpnpDatabaseObjectID.h"
#include "IUpnpDatabaseObserver.h"
#include "UpnpNameValuePair.h"
#include "UpnpStackApi.h"
#include "UpnpXmlElement.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Results: 0 success, -1 failure, -2 no such object, -3 restricted, or the database
// engine's own code.
class IUpnpDatabase : public INetRefCounted {
public:
    // A new id holding a copy of id (count 1), or NULL.
    virtual IUpnpDatabaseObjectID* CreateObjectID(const char* id) = 0;
    virtual int32_t AddObject(IUpnpDatabaseObjectID* parent, const UpnpXmlElement* elements,
                              int32_t count, IUpnpDatabaseObjectID** newId, int32_t roleId) = 0;
    // current and replacement are parallel: position i replaces position i.
    virtual int32_t UpdateObject(IUpnpDatabaseObjectID* object, const UpnpXmlElement* current,
                                 const UpnpXmlElement* replacement, int32_t count,
                                 int32_t roleId) = 0;
    virtual int32_t DeleteItem(IUpnpContentDirectoryItem* item, int32_t roleId) = 0;
    virtual int32_t DeleteObjects(const UpnpNameValuePair* filters, int32_t count,
                                  int32_t roleId) = 0;
    virtual int32_t GetVariable(char* buffer, uint32_t* inOutLength, const char* name,
                                int32_t reserved) = 0;
    virtual IUpnpContentDirectoryItemEnumerator* Query(const UpnpNameValuePair* filters,
                                                       int32_t count, int32_t roleId,
                                                       const char* searchCriteria,
                                                       const char* sortCriteria,
                                                       int32_t startingIndex,
                                                       int32_t requestedCount,
                                                       uint32_t* totalMatches) = 0;
    virtual uint32_t GetMatchCount(const UpnpNameValuePair* filters, int32_t count,
                                   int32_t roleId, const char* searchCriteria) = 0;
    virtual int32_t GetOrCreateRole(const char* roleName, const char* homeDirectory,
                                    int32_t* roleId) = 0;
    // Observers are kept without a reference, in order of addition (duplicates allowed).
    virtual void AddObserver(IUpnpDatabaseObserver* observer) = 0;
    virtual void RemoveObserver(IUpnpDatabaseObserver* observer) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// Opens (creating when missing) the database file at dbPath (UTF-16). upgradeObserver is
// asked before an old file is upgraded. NULL when the path is NULL, empty or not valid
// UTF-16, or when the file cannot be opened, built or upgraded.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* GetUpnpDatabaseInterface(
    UpnpGetApiFunc getApi, const char16_t* dbPath,
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver* upgradeObserver);
