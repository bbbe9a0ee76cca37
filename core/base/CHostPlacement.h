#pragma once
// A base that places objects of a class without a reference count in the host's memory,
// laid out as reference-counted objects are (the block's free kept just before the
// object), so `delete` through any virtual destructor returns the block to its owner.
#include <cstddef>
#include <utility>

#include "core/base/CQVStdAllocator.h"

class CHostPlacement {
public:
    static void* operator new(std::size_t size, const HostMemory& memory) noexcept;
    static void operator delete(void* block, const HostMemory& memory) noexcept;
    static void operator delete(void* block) noexcept;
};

// The factory rule of objects in the host's memory, counted (CNetRefCounted) or placed
// (CHostPlacement): allocate with the callback's malloc (or the runtime's), construct;
// NULL when the memory is not there. A counted object starts with a count of 1.
template <class T, class... Args>
T* NewHostObject(UpnpGetApiFunc getApi, Args&&... args) {
    return new (HostMemory::From(getApi)) T(std::forward<Args>(args)...);
}
