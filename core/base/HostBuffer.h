#pragma once
// A block from the host's memory functions, owned: freed by the free of the malloc that
// made it, once, on every path out of the scope.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/CQVStdAllocator.h"

struct HostFree {
    UpnpFreeFunc free = nullptr;
    void operator()(void* block) const {
        if (block && free) free(block);
    }
};

template <typename T = char>
using HostBuffer = std::unique_ptr<T, HostFree>;

// Takes ownership of a block that memory.malloc made (NULL stays NULL).
template <typename T>
HostBuffer<T> AdoptHostBuffer(T* block, const HostMemory& memory) {
    return HostBuffer<T>(block, HostFree{memory.free});
}

// A new block of size bytes from memory.malloc; empty when there is none.
template <typename T = char>
HostBuffer<T> MakeHostBuffer(const HostMemory& memory, size_t size) {
    if (size > UINT32_MAX) return HostBuffer<T>(nullptr, HostFree{memory.free});
    return HostBuffer<T>(static_cast<T*>(memory.malloc(static_cast<uint32_t>(size))), HostFree{memory.free});
}
