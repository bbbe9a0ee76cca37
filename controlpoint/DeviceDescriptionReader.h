#pragma once
// A fetched device description as a content object of class UPNP_CONTENT_CLASS_DEVICE:
// the root device's UDN, friendlyName and deviceType, and one absolute control and
// event URL per complete service with its service kind.
#include <cstdint>

#include "UpnpStackApi.h"

class CUpnpContentObject;

// What the description was fetched as (the job kinds of the two fetches).
enum : int32_t {
    DESCRIPTION_OF_MEDIA_SERVER = 0,
    DESCRIPTION_OF_MEDIA_RENDERER = 1,
};

// Reads length bytes of body (no terminator needed) through ReadUntrustedXml. The
// service URLs are resolved against the description's URLBase when it is an absolute
// URL, otherwise against documentUrl, the URL the description came from. A service
// counts only with serviceType, serviceId, SCPDURL, controlURL and eventSubURL; a
// MediaServer's object needs a complete ContentDirectory, a MediaRenderer's a complete
// RenderingControl or AVTransport, whose control URL is put first. The object with a
// count of 1, or NULL (not XML, a DOCTYPE, another root, the service missing, no
// memory).
CUpnpContentObject* ReadDeviceDescription(UpnpGetApiFunc getApi, const char* body, uint32_t length,
                                          const char* documentUrl, int32_t kind);
