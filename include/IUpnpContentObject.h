#pragma once
// What the control point hands its listeners: one object per DIDL-Lite "item" or
// "container" of a Browse or Search Result, or one per fetched device description
// (class UPNP_CONTENT_CLASS_DEVICE). Read-only once handed out, with an atomic count;
// pointers returned live as long as the object.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpContentObjectResource.h"
#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// GetClass values beside the UPnP class codes (0 container ... 25 text item).
enum : int32_t {
    UPNP_CONTENT_CLASS_CONTAINER = 0,
    UPNP_CONTENT_CLASS_ITEM = 23,
    UPNP_CONTENT_CLASS_DEVICE = 26,
    UPNP_CONTENT_CLASS_UNKNOWN = 27,
};

// The service kinds of GetControlUrl / GetEventUrl: those of IUpnpServiceDescriptor.h,
// and for a DIDL-Lite object's one control URL (the URL its Result came from):
enum : int32_t { UPNP_CONTENT_URL_REQUEST = 5 };

class IUpnpContentObject : public INetRefCounted {
public:
    // The DIDL "id" (a device's UDN), "parentID" and, for devices only, the UDN.
    virtual const char* GetId() = 0;
    virtual const char* GetParentId() = 0;
    virtual const char* GetUdn() = 0;
    // The UPnP class code read from upnp:class (container 0, item 23 when the text is
    // not known), or UPNP_CONTENT_CLASS_DEVICE.
    virtual int32_t GetClass() = 0;
    virtual uint32_t GetExtra() = 0;  // always 0
    // dc:title (a device's friendlyName) and upnp:class (a device's deviceType).
    virtual const char* GetTitle() = 0;
    virtual const char* GetClassName() = 0;
    // The index-th control or event URL, absolute, with its service kind through
    // serviceKind (when not NULL); NULL and nothing stored past the end.
    virtual const char* GetControlUrl(int32_t* serviceKind, uint32_t index) = 0;
    virtual const char* GetEventUrl(int32_t* serviceKind, uint32_t index) = 0;
    virtual int32_t GetChildCount() = 0;  // the DIDL "childCount", 0 when absent
    virtual uint32_t GetResourceCount() = 0;
    // No reference is added; NULL past the end.
    virtual IUpnpContentObjectResource* GetResource(uint32_t index) = 0;
    // Properties in document order: "@" + each attribute of the element, and each
    // child element as "prefix:name" (several for repeated elements).
    virtual UpnpNameValuePair* GetProperty(uint32_t index) = 0;
    // The value of the first property of exactly that name; NULL for NULL or none.
    virtual const char* FindProperty(const char* name) = 0;
    // The element as a whole DIDL-Lite document, or NULL (device objects).
    virtual const char* GetDidlFragment() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
