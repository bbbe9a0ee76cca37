#pragma once
// What a format detector found a file to be.
#include <cstdint>

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

typedef uint32_t UpnpMediaKind;

enum : UpnpMediaKind {
    UPNP_MEDIA_KIND_AUDIO = 0,
    UPNP_MEDIA_KIND_VIDEO = 1,
    UPNP_MEDIA_KIND_IMAGE = 5,
    UPNP_MEDIA_KIND_NOT_DETECTED = 0xFFFF,
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
