/*
 * Picks the allocation functions by asking the host's callback for them by name.
 */
#include "NetHostMemory.h"

#include <cstdlib>

namespace {
void* RuntimeMalloc(uint32_t size) { return std::malloc(size); }
void RuntimeFree(void* block) { std::free(block); }
}  // namespace

NetHostMemory NetHostMemory::From(UpnpGetApiFunc getApi) {
    if (getApi) {
        auto hostMalloc = reinterpret_cast<UpnpMallocFunc>(getApi("malloc"));
        auto hostFree = reinterpret_cast<UpnpFreeFunc>(getApi("free"));
        // One without the other is unusable, as blocks would cross heaps.
        if (hostMalloc && hostFree) return {hostMalloc, hostFree};
    }
    return {RuntimeMalloc, RuntimeFree};
}
