#pragma once
// The host's source of thumbnails for the ContentDirectory's items.
#include "INetRefCounted.h"
#include "INetStream.h"
#include "IUpnpContentDirectoryItem.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpThumbnailProvider : public INetRefCounted {
public:
    // The item's thumbnail (the caller Releases it), or NULL when it has none.
    virtual Quorvan::Nevrasca::INetStream* OpenThumbnail(IUpnpContentDirectoryItem* item) = 0;
    // The MIME type of every thumbnail; NULL: no thumbnail is listed.
    virtual const char* GetMimeType() = 0;
    // The DLNA profile of every thumbnail, or NULL ("*").
    virtual const char* GetDlnaProfile() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
