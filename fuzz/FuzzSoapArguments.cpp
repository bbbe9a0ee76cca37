// The SOAP argument readers the services and the control point use on the bodies of
// control requests and responses.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>

#include "core/soap/SoapArguments.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {
// Gives malloc the 32-bit size signature that the argument readers expect of an allocator.
void* Allocate(uint32_t size) { return std::malloc(size); }
void Free(void* block) { std::free(block); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const auto* body = reinterpret_cast<const char*>(data);
    const auto length = static_cast<uint32_t>(size);
    for (const char* action : {"Browse", "SetAVTransportURI", ""}) {
        // Reset for each action, so that the free below sees NULL and 0, not the previous pass's
        // list, if parsing stores nothing.
        UpnpNameValuePair* pairs = nullptr;
        int32_t count = 0;
        ParseSoapArguments(action, body, length, &pairs, &count, &Allocate, &Free, nullptr);
        FreeSoapArguments(&pairs, count, &Free);
    }
    // The value comes from Allocate, which is malloc, so plain free matches it; NULL leaves
    // nothing to release.
    if (char* value = GetSoapArgument(body, length, "Browse", "ObjectID", &Allocate)) std::free(value);
    if (char* value = GetSoapArgument(body, length, "Echo", "Text", &Allocate)) std::free(value);
    return 0;
}
