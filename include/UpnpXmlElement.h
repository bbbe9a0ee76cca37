#pragma once
// One DIDL-Lite element of an object: its property name ("dc:title", "res"), its text,
// and its attribute pairs under their full names ("res@protocolInfo"). The record whose
// name is NULL carries the object element's own attributes ("@id", "@parentID").
#include <cstdint>

#include "UpnpNameValuePair.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

struct UpnpXmlElement {
    char* name;
    char* text;
    UpnpNameValuePair* attributes;
    uint32_t attributeCount;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
