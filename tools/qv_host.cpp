// A host of the stack: hands it counting memory functions, prepares it, reports what
// the stack says of itself, and cleans up.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "UpnpStackApi.h"

namespace {
std::atomic<long> g_blocks{0};

void* HostMalloc(uint32_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) ++g_blocks;
    return p;
}
void HostFree(void* p) {
    if (!p) return;
    --g_blocks;
    std::free(p);
}
void* HostRealloc(void* p, uint32_t size) {
    void* q = std::realloc(p, size ? size : 1);
    if (q && !p) ++g_blocks;
    return q;
}
char* HostStrdup(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(HostMalloc(static_cast<uint32_t>(n)));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}
int32_t HostSize(void* p) { return p ? static_cast<int32_t>(malloc_usable_size(p)) : 0; }
int32_t HostRoundup(int32_t size) { return (size + 7) & ~7; }

UpnpApiProc HostApi(const char* name) {
    struct Entry {
        const char* name;
        UpnpApiProc proc;
    };
    static const Entry entries[] = {
        {"malloc", reinterpret_cast<UpnpApiProc>(&HostMalloc)},
        {"free", reinterpret_cast<UpnpApiProc>(&HostFree)},
        {"realloc", reinterpret_cast<UpnpApiProc>(&HostRealloc)},
        {"strdup", reinterpret_cast<UpnpApiProc>(&HostStrdup)},
        {"size", reinterpret_cast<UpnpApiProc>(&HostSize)},
        {"roundup", reinterpret_cast<UpnpApiProc>(&HostRoundup)},
    };
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.proc;
    return nullptr;
}

bool ReadText(UpnpStackInfoFunc info, int32_t item, char* out, size_t size) {
    std::memset(out, 0, size);
    return info(item, out) == 0;  // written without a terminator; the zeroes end it
}
}  // namespace

int main() {
    PrepareUpnpStack(&HostApi);
    auto info = reinterpret_cast<UpnpStackInfoFunc>(UpnpStackGetAPIExt(UPNP_STACK_INFO_FUNCTION));
    if (!info) {
        std::fprintf(stderr, "the stack has no information function\n");
        return 1;
    }
    char version[32], platform[32];
    if (!ReadText(info, UPNP_STACK_INFO_VERSION, version, sizeof version) ||
        !ReadText(info, UPNP_STACK_INFO_PLATFORM, platform, sizeof platform)) {
        std::fprintf(stderr, "the stack did not report its version\n");
        return 1;
    }
    std::printf("Quorvan UPnP/DLNA stack %s (%s)\n", version, platform);
    CleanupUpnpStack();
    std::printf("host blocks still allocated: %ld\n", g_blocks.load());
    return 0;
}
