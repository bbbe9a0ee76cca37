// A host built against the installed stack: prepares it with counting memory functions,
// prints its version and the host blocks still allocated after cleanup.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UpnpStackApi.h"

static std::atomic<long> blocks{0};
static void* Malloc(uint32_t size) { ++blocks; return std::malloc(size ? size : 1); }
static void Free(void* block) { if (block) { --blocks; std::free(block); } }
static UpnpApiProc Api(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<UpnpApiProc>(&Malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<UpnpApiProc>(&Free);
    return nullptr;
}

int main() {
    PrepareUpnpStack(&Api);
    auto info = reinterpret_cast<UpnpStackInfoFunc>(UpnpStackGetAPIExt(UPNP_STACK_INFO_FUNCTION));
    char version[16] = {0};  // written without a terminator
    if (!info || info(UPNP_STACK_INFO_VERSION, version) != 0) return 1;
    CleanupUpnpStack();
    std::printf("%s %ld\n", version, blocks.load());
    return blocks == 0 ? 0 : 1;
}
