#pragma once
// One object of the content database (container or item) with its properties, as a
// query or a change notification returns it. Immutable once handed out.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpDatabaseObjectID.h"
#include "UpnpXmlElement.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpContentDirectoryItem : public INetRefCounted {
public:
    // Owned by the item (no reference is added).
    virtual IUpnpDatabaseObjectID* GetObjectID() = 0;
    virtual IUpnpDatabaseObjectID* GetParentID() = 0;
    // An UpnpClassCode: 0..25 the classes of the database, 27 unknown.
    virtual uint32_t GetClassCode() = 0;
    // The file's path ("vovizi:filepath") as UTF-16, or NULL.
    virtual const char16_t* GetFilePath() = 0;
    virtual const char* GetTitle() = 0;
    virtual const char* GetMimeType() = 0;
    virtual const char* GetProtocolInfo() = 0;
    virtual uint32_t GetElementCount() = 0;
    // NULL when index is not below the count.
    virtual const UpnpXmlElement* GetElement(uint32_t index) = 0;
    // The value of the n-th (from 0) element or attribute pair of that name, or NULL.
    virtual const char* GetNthValue(const char* name, uint32_t n) = 0;
    // The value of the first element of that name (or, for "element@attribute" names,
    // of the first such pair), or NULL.
    virtual const char* GetValue(const char* name) = 0;
    virtual bool IsRestricted() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
