#pragma once
// The ContentDirectory:1 service of a MediaServer: Browse and Search over the content
// database, written as DIDL-Lite, and SystemUpdateID for its subscribers.
#include <cstdint>

#include "IUpnpDatabase.h"
#include "IUpnpDevice.h"
#include "IUpnpResourceProvider.h"
#include "IUpnpService.h"
#include "IUpnpThumbnailProvider.h"
#include "IUpnpTranscoder.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Configured before Start: the operations take no lock.
class IUpnpContentDirectory : public IUpnpService {
public:
    // One reference kept (replacing the earlier provider). 0; -1 for NULL (the held one stays).
    virtual int32_t SetThumbnailProvider(IUpnpThumbnailProvider* provider) = 0;
    // Appends a transcoder (one reference); its position, from 0, is its number in media
    // URLs. 0; -1 for NULL.
    virtual int32_t AddTranscoder(IUpnpTranscoder* transcoder) = 0;
    // True: an item's transcoded resources come before its stored ones (false: after).
    virtual void SetListTranscodedResources(bool first) = 0;
    // As SetThumbnailProvider.
    virtual int32_t SetResourceProvider(IUpnpResourceProvider* provider) = 0;
    // True: the resource provider's entries come first (false: last).
    virtual void SetAlwaysQueryResourceProvider(bool first) = 0;
    // A further URL prefix media is served under; NULL or longer than 1,024 characters
    // is ignored.
    virtual void AddContentPrefix(const char* prefix) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A new, stopped ContentDirectory:1 of the device over the database (one reference
// kept; the service becomes one of its observers), in getApi's memory; NULL without a
// database or memory. Add it to the device with AddService.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectory* GetUpnpContentDirectoryService(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device,
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database);
