/*
 * Gives the code under test its memory functions by name and counts every call to them. Api looks
 * a name up in the offered set and returns one of the six functions, which all update one shared
 * set of counters. Reset zeroes these and offers every name again, so it belongs where no counted
 * block is still held; a later free would take the live count below zero.
 */
#include "support/CountingHost.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace CountingHost {
namespace {
Counters g_counters;
std::mutex g_namesLock;
std::set<std::string> g_names{"malloc", "free", "realloc", "strdup", "size", "roundup"};
std::atomic<bool> g_failMalloc{false};

void* Malloc(uint32_t size) {
    ++g_counters.mallocs;
    // A forced failure still counts as a call. Realloc and Strdup do not look at this flag.
    if (g_failMalloc) return nullptr;
    // Asking for at least one byte keeps a null result meaning failure only.
    void* p = std::malloc(size ? size : 1);
    if (p) ++g_counters.live;
    return p;
}
void Free(void* p) {
    ++g_counters.frees;
    // Freeing null counts as a call but leaves the live count alone.
    if (!p) return;
    --g_counters.live;
    std::free(p);
}
void* Realloc(void* p, uint32_t size) {
    ++g_counters.reallocs;
    // Size 0 could free the block in the C runtime; one byte keeps it live.
    void* q = std::realloc(p, size ? size : 1);
    // Only growing from null adds a block; a moved block replaces its old one.
    if (q && !p) ++g_counters.live;
    return q;
}
char* Strdup(const char* text) {
    ++g_counters.strdups;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (!copy) return nullptr;
    ++g_counters.live;
    std::memcpy(copy, text, n);
    return copy;
}
int32_t Size(void* p) {
    ++g_counters.sizes;
    return p ? static_cast<int32_t>(malloc_usable_size(p)) : 0;
}
int32_t Roundup(int32_t size) {
    ++g_counters.roundups;
    // Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16.
    return (size + 7) & ~7;
}
}  // namespace

Counters& Get() { return g_counters; }

void Reset() {
    g_counters.mallocs = g_counters.frees = g_counters.reallocs = 0;
    g_counters.strdups = g_counters.sizes = g_counters.roundups = 0;
    g_counters.live = 0;
    g_failMalloc = false;
    OfferAll();
}

void Offer(const std::set<std::string>& names) {
    std::lock_guard<std::mutex> guard(g_namesLock);
    g_names = names;
}

void OfferAll() { Offer({"malloc", "free", "realloc", "strdup", "size", "roundup"}); }

void FailMalloc(bool fail) { g_failMalloc = fail; }

UpnpApiProc Api(const char* name) {
    {
        // The lock covers the lookup alone; pointers already handed out keep working after Offer
        // changes the names.
        std::lock_guard<std::mutex> guard(g_namesLock);
        if (!name || !g_names.count(name)) return nullptr;
    }
    if (!std::strcmp(name, "malloc")) return reinterpret_cast<UpnpApiProc>(&Malloc);
    if (!std::strcmp(name, "free")) return reinterpret_cast<UpnpApiProc>(&Free);
    if (!std::strcmp(name, "realloc")) return reinterpret_cast<UpnpApiProc>(&Realloc);
    if (!std::strcmp(name, "strdup")) return reinterpret_cast<UpnpApiProc>(&Strdup);
    if (!std::strcmp(name, "size")) return reinterpret_cast<UpnpApiProc>(&Size);
    if (!std::strcmp(name, "roundup")) return reinterpret_cast<UpnpApiProc>(&Roundup);
    return nullptr;
}

}  // namespace CountingHost
