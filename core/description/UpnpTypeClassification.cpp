/*
 * Turns a UPnP type URN into a kind number by finding a marker and comparing the text after it
 * with a table of names. Services and devices share one routine and differ only in marker, table
 * and fallback kinds.
 */
#include "core/description/UpnpTypeClassification.h"

#include <cstring>

#include "IUpnpDeviceDescriptor.h"
#include "IUpnpServiceDescriptor.h"
#include "core/base/AsciiCase.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

struct KindName {
    const char* name;
    int32_t kind;
};

// Looks for marker (case ignored) at each start that leaves more than the marker's
// length, then compares what follows it with the names in order; the first name that
// begins the rest decides. noneKind without the marker, otherKind without a name.
int32_t Classify(const char* text, uint32_t length, const char* marker, const KindName* names,
                 size_t nameCount, int32_t otherKind, int32_t noneKind) {
    const size_t markerLength = std::strlen(marker);
    if (!text) return noneKind;
    const size_t size = BoundedLength(text, length);
    if (size <= markerLength) return noneKind;
    // The size check above and this condition keep start below size, so the unsigned subtraction
    // cannot wrap.
    for (size_t start = 0; size - start > markerLength; ++start) {
        if (!AsciiStartsWithNoCase(text + start, size - start, marker)) continue;
        // In "urn:schemas-upnp-org:service:ContentDirectory:1" the marker starts at 20 and is 9
        // long, so rest begins at 29 and the second name decides.
        const char* rest = text + start + markerLength;
        const size_t restLength = size - start - markerLength;
        for (size_t i = 0; i < nameCount; ++i) {
            if (AsciiStartsWithNoCase(rest, restLength, names[i].name)) return names[i].kind;
        }
        // The first marker settles the matter: an unlisted name after it gives otherKind, and a
        // later marker is not searched for.
        return otherKind;
    }
    return noneKind;
}

}  // namespace

int32_t ClassifyServiceType(const char* text, uint32_t length) {
    // No name here begins another, so their order does not affect the result. Since only the
    // beginning is compared, a longer name that starts with a listed one gets that kind too.
    static const KindName kNames[] = {
        {"ConnectionManager", UPNP_SERVICE_KIND_CONNECTION_MANAGER},
        {"ContentDirectory", UPNP_SERVICE_KIND_CONTENT_DIRECTORY},
        {"AVTransport", UPNP_SERVICE_KIND_AV_TRANSPORT},
        {"RenderingControl", UPNP_SERVICE_KIND_RENDERING_CONTROL},
        {"X_MS_MediaReceiverRegistrar", UPNP_SERVICE_KIND_MEDIA_RECEIVER_REGISTRAR},
    };
    return Classify(text, length, ":service:", kNames, sizeof(kNames) / sizeof(kNames[0]),
                    UPNP_SERVICE_KIND_OTHER, UPNP_SERVICE_KIND_NONE);
}

int32_t ClassifyDeviceType(const char* text, uint32_t length) {
    static const KindName kNames[] = {
        {"MediaServer", UPNP_DEVICE_KIND_MEDIA_SERVER},
        {"MediaRenderer", UPNP_DEVICE_KIND_MEDIA_RENDERER},
    };
    return Classify(text, length, ":device:", kNames, sizeof(kNames) / sizeof(kNames[0]),
                    UPNP_DEVICE_KIND_OTHER, UPNP_DEVICE_KIND_NONE);
}
