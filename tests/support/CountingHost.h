#pragma once
// A host's memory callback for tests: six functions over the C runtime that count their
// calls and the blocks they hold. Which names it answers is chosen per test.
#include <atomic>
#include <set>
#include <string>

#include "UpnpStackApi.h"

namespace CountingHost {

struct Counters {
    std::atomic<long> mallocs{0};
    std::atomic<long> frees{0};
    std::atomic<long> reallocs{0};
    std::atomic<long> strdups{0};
    std::atomic<long> sizes{0};
    std::atomic<long> roundups{0};
    std::atomic<long> live{0};  // blocks handed out and not yet freed
};

Counters& Get();
void Reset();

// The callback answers only these names (all six by default).
void Offer(const std::set<std::string>& names);
void OfferAll();
// Makes "malloc" fail from now on, until cleared.
void FailMalloc(bool fail);

UpnpApiProc Api(const char* name);

}  // namespace CountingHost
