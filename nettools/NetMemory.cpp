/*
 * Starts from the runtime's malloc and free and switches to the callback's functions only once
 * both lookups have succeeded, so a null callback or half a pair changes nothing.
 */
#include "NetMemory.h"

#include <cstdlib>

namespace {
void* RuntimeMalloc(uint32_t size) { return std::malloc(size); }
void RuntimeFree(void* block) { std::free(block); }
}  // namespace

NetMemory NetMemory::From(UpnpGetApiFunc getApi) {
    NetMemory memory{&RuntimeMalloc, &RuntimeFree};
    if (!getApi) return memory;
    auto hostMalloc = reinterpret_cast<UpnpMallocFunc>(getApi("malloc"));
    auto hostFree = reinterpret_cast<UpnpFreeFunc>(getApi("free"));
    if (hostMalloc && hostFree) {
        memory.malloc = hostMalloc;
        memory.free = hostFree;
    }
    return memory;
}
