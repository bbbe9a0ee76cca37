#pragma once
// The host's source of further "res" entries of the ContentDirectory's items, per
// protocol record of the ConnectionManager.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpClientHandler.h"
#include "IUpnpContentDirectoryItem.h"
#include "UpnpResourceEntry.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpResourceProvider : public INetRefCounted {
public:
    // The entries of one item for one protocol ("http-get"); 0 when *entries and *count
    // are valid, then handed back once through FreeResources.
    virtual int32_t GetResources(IUpnpClientHandler* connection, const char* baseUrl, const char* protocol,
                                 IUpnpContentDirectoryItem* item, UpnpResourceEntry** entries,
                                 uint32_t* count) = 0;
    virtual void FreeResources(UpnpResourceEntry* entries) = 0;
    // False: the service lists none of its own resources of that protocol for the item
    // and asks the provider instead.
    virtual bool AcceptsProtocol(const char* protocol, IUpnpContentDirectoryItem* item) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
