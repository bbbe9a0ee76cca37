#pragma once
// One name/value pair: a SOAP argument, a DIDL-Lite property, a detected tag. Name and
// value are separate NUL-terminated allocations of whoever owns the list.

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

struct UpnpNameValuePair {
    char* name;
    char* value;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
