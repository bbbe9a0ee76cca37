// The stack's three outermost exports and the hook-up of the host's memory functions to
// the XML library and the database engine.
#include "core/StackEntryPoints.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "UpnpStackApi.h"
#include "UpnpStackVersion.h"

namespace {
const char kVersion[] = UPNP_STACK_VERSION;
const char kPlatform[] = "QVPLATFORM_IA32";

// The host's functions take 32-bit sizes; the libraries speak size_t and int. These
// adapters carry the values across, refusing what does not fit.
struct HostFunctions {
    UpnpMallocFunc malloc;
    UpnpFreeFunc free;
    UpnpReallocFunc realloc;
    UpnpStrdupFunc strdup;
    UpnpSizeFunc size;
    UpnpRoundupFunc roundup;
};
HostFunctions g_host;

void* XmlMalloc(size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
    return g_host.malloc(static_cast<uint32_t>(size));
}
void* XmlRealloc(void* block, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
    return g_host.realloc(block, static_cast<uint32_t>(size));
}
void XmlFree(void* block) { g_host.free(block); }
char* XmlStrdup(const char* text) { return g_host.strdup(text); }

void* SqlMalloc(int size) {
    if (size < 0) return nullptr;
    return g_host.malloc(static_cast<uint32_t>(size));
}
void SqlFree(void* block) { g_host.free(block); }
void* SqlRealloc(void* block, int size) {
    if (size < 0) return nullptr;
    return g_host.realloc(block, static_cast<uint32_t>(size));
}
int SqlSize(void* block) { return g_host.size(block); }
int SqlRoundup(int size) { return g_host.roundup(size); }
int SqlInit(void*) { return SQLITE_OK; }
void SqlShutdown(void*) {}

template <typename F>
F Lookup(UpnpGetApiFunc getApi, const char* name) {
    return reinterpret_cast<F>(getApi(name));
}
}  // namespace

int32_t GetStackInfo(int32_t item, void* out) {
    if (!out) return 1;
    switch (item) {
    case UPNP_STACK_INFO_ONE: {
        const int32_t one = 1;
        std::memcpy(out, &one, sizeof one);
        return 0;
    }
    case UPNP_STACK_INFO_VERSION:
        std::memcpy(out, kVersion, sizeof kVersion - 1);
        return 0;
    case UPNP_STACK_INFO_PLATFORM:
        std::memcpy(out, kPlatform, sizeof kPlatform - 1);
        return 0;
    default:
        return 1;
    }
}

QV_UPNP_EXPORT void PrepareUpnpStack(UpnpGetApiFunc getApi) {
    // The engine's memory statistics take one process-wide lock around every allocation:
    // the readers of the content database would queue on it. Nothing reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (!getApi) {
        xmlInitParser();
        return;
    }
    HostFunctions host;
    host.malloc = Lookup<UpnpMallocFunc>(getApi, "malloc");
    host.free = Lookup<UpnpFreeFunc>(getApi, "free");
    host.realloc = Lookup<UpnpReallocFunc>(getApi, "realloc");
    host.strdup = Lookup<UpnpStrdupFunc>(getApi, "strdup");
    host.size = Lookup<UpnpSizeFunc>(getApi, "size");
    host.roundup = Lookup<UpnpRoundupFunc>(getApi, "roundup");
    const bool all = host.malloc && host.free && host.realloc && host.strdup && host.size &&
                     host.roundup;
    if (all) {
        g_host = host;
        // Before the parser allocates anything.
        xmlMemSetup(&XmlFree, &XmlMalloc, &XmlRealloc, &XmlStrdup);
    }
    xmlInitParser();
    if (all) {
        static sqlite3_mem_methods methods = {&SqlMalloc, &SqlFree,     &SqlRealloc, &SqlSize,
                                              &SqlRoundup, &SqlInit,    &SqlShutdown, nullptr};
        // Refused once the engine is initialised; it then keeps its own allocator.
        sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    }
}

QV_UPNP_EXPORT void CleanupUpnpStack(void) { xmlCleanupParser(); }

QV_UPNP_EXPORT UpnpApiProc UpnpStackGetAPIExt(int32_t which) {
    if (which == UPNP_STACK_INFO_FUNCTION) return reinterpret_cast<UpnpApiProc>(&GetStackInfo);
    return nullptr;
}
