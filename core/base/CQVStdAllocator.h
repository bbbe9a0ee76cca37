#pragma once
// The allocation record every object keeps, usable as the allocator of its containers.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "UpnpStackApi.h"

struct HostMemory {
    UpnpMallocFunc malloc;
    UpnpFreeFunc free;
    UpnpGetApiFunc getApi;

    // Both functions from the callback when it yields both, else the runtime's pair:
    // never one of each, so a block is always freed by the free of its malloc.
    static HostMemory From(UpnpGetApiFunc getApi);
    static HostMemory Runtime();
};

template <typename T = char>
class CQVStdAllocator {
public:
    using value_type = T;

    explicit CQVStdAllocator(UpnpGetApiFunc getApi) : m_memory(HostMemory::From(getApi)) {}
    explicit CQVStdAllocator(const HostMemory& memory) : m_memory(memory) {}
    template <typename U>
    CQVStdAllocator(const CQVStdAllocator<U>& other) : m_memory(other.Memory()) {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<uint32_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = m_memory.malloc(static_cast<uint32_t>(n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { m_memory.free(p); }

    const HostMemory& Memory() const { return m_memory; }
    UpnpMallocFunc Malloc() const { return m_memory.malloc; }
    UpnpFreeFunc Free() const { return m_memory.free; }
    UpnpGetApiFunc GetApi() const { return m_memory.getApi; }

    template <typename U>
    bool operator==(const CQVStdAllocator<U>& o) const {
        return m_memory.malloc == o.Malloc() && m_memory.free == o.Free();
    }
    template <typename U>
    bool operator!=(const CQVStdAllocator<U>& o) const { return !(*this == o); }

private:
    HostMemory m_memory;
};
