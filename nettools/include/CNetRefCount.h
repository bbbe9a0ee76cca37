#pragma once
// The object rule both libraries follow: an object is born with a count of 1 and lives
// in a block of a host's memory, with the free that belongs to the block's malloc kept
// just before the object; the Release that brings the count to 0 destroys the object,
// and its deleting destructor hands the block back to that free.
//
// Header-only, so that the stack and this library each build their own hidden copy and
// neither links the other. Memory is the allocation record of the library that uses it:
// anything with `malloc` and `free` members of the host's shapes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "UpnpStackApi.h"

template <class Memory>
class CNetRefCount {
public:
    CNetRefCount() : m_refCount(1) {}
    virtual ~CNetRefCount() = default;

    int32_t InternalAddRef() { return ++m_refCount; }

    // At 0 the count is set back to 1 for the destructor's sake (an AddRef/Release pair
    // made while destroying must not destroy twice), then the object deletes itself.
    int32_t InternalRelease() {
        const int32_t count = --m_refCount;
        if (count != 0) return count;
        m_refCount.store(1);
        delete this;
        return 0;
    }

    // NULL when the memory is not there (the object is then not constructed).
    static void* operator new(std::size_t size, const Memory& memory) noexcept {
        if (size > UINT32_MAX - kPrefix) return nullptr;
        auto* block = static_cast<unsigned char*>(memory.malloc(static_cast<uint32_t>(size + kPrefix)));
        if (!block) return nullptr;
        void* object = block + kPrefix;
        FreeOf(object) = memory.free;
        return object;
    }
    static void operator delete(void* object, const Memory&) noexcept { operator delete(object); }
    static void operator delete(void* object) noexcept {
        if (!object) return;
        UpnpFreeFunc free = FreeOf(object);
        free(static_cast<unsigned char*>(object) - kPrefix);
    }

    CNetRefCount(const CNetRefCount&) = delete;
    CNetRefCount& operator=(const CNetRefCount&) = delete;

private:
    // Keeps max_align_t alignment for the object that follows.
    static constexpr std::size_t kPrefix =
        alignof(std::max_align_t) > sizeof(UpnpFreeFunc) ? alignof(std::max_align_t) : sizeof(UpnpFreeFunc);

    static UpnpFreeFunc& FreeOf(void* object) {
        return *reinterpret_cast<UpnpFreeFunc*>(static_cast<unsigned char*>(object) - kPrefix);
    }

    std::atomic<int32_t> m_refCount;
};
