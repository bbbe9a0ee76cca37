#pragma once
// Export marker of the companion networking library.
#include <cstdint>

#if defined(QV_NET_BUILDING_TOOLS)
#define QV_NET_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QV_NET_EXPORT extern "C"
#endif

// Result codes of the library's socket operations.
constexpr int32_t NET_RESULT_DONE = 11;         // the operation completed
constexpr int32_t NET_RESULT_NOTHING = 12;      // nothing available now
constexpr int32_t NET_RESULT_IN_PROGRESS = 18;  // not yet: try again
