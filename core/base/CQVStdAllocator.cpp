/*
 * Chooses the malloc and free pair that an object's memory comes from.
 */
#include "core/base/CQVStdAllocator.h"

#include <cstdlib>

namespace {
// Wrapped because the host's signature takes a 32-bit size.
void* RuntimeMalloc(uint32_t size) { return std::malloc(size); }
void RuntimeFree(void* block) { std::free(block); }
}  // namespace

HostMemory HostMemory::Runtime() { return HostMemory{&RuntimeMalloc, &RuntimeFree, nullptr}; }

HostMemory HostMemory::From(UpnpGetApiFunc getApi) {
    HostMemory memory = Runtime();
    // Kept even if the runtime's pair stays in use, so later lookups still reach the host.
    memory.getApi = getApi;
    if (!getApi) return memory;
    auto hostMalloc = reinterpret_cast<UpnpMallocFunc>(getApi("malloc"));
    auto hostFree = reinterpret_cast<UpnpFreeFunc>(getApi("free"));
    if (hostMalloc && hostFree) {
        memory.malloc = hostMalloc;
        memory.free = hostFree;
    }
    return memory;
}
