// DIDL-Lite Results as the control point turns them into content objects.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "controlpoint/CDidlObjectReader.h"
#include "controlpoint/CUpnpContentObject.h"

namespace {
// Each object arrives with a reference that this callback must give up, or it would leak.
void Consume(void*, CUpnpContentObject* object) { object->Release(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // The same bytes are read against an IPv4 and a scoped IPv6 request URL, with a new reader for
    // each.
    for (const char* requestUrl : {"http://192.168.1.20:8200/ctl/ContentDir", "http://[fe80::1%1]:8200/ctl"}) {
        CDidlObjectReader reader(nullptr, requestUrl);
        reader.Read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &Consume, nullptr);
    }
    return 0;
}
