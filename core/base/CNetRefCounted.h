#pragma once
// The reference counter of every reference-counted object, and how such objects are
// allocated from (and returned to) the host's memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "INetRefCounted.h"
#include "core/base/CQVStdAllocator.h"

class CNetRefCounted {
public:
    CNetRefCounted() : m_refCount(1) {}
    virtual ~CNetRefCounted() = default;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

    int32_t InternalAddRef() { return ++m_refCount; }
    // At 0 the count is set back to 1 for the destructor's sake (an AddRef/Release pair
    // made while destroying must not destroy twice), then the object deletes itself.
    int32_t InternalRelease();

    // Objects live in the host's memory: the free that belongs to the malloc that
    // allocated the object is kept just before it, so the deleting destructor can
    // return the block to the right owner.
    static void* operator new(std::size_t size, const HostMemory& memory) noexcept;
    static void operator delete(void* block, const HostMemory& memory) noexcept;
    static void operator delete(void* block) noexcept;

    CNetRefCounted(const CNetRefCounted&) = delete;
    CNetRefCounted& operator=(const CNetRefCounted&) = delete;

private:
    std::atomic<int32_t> m_refCount;
};

// Implements AddRef/Release of the given interfaces over one counter.
template <class... Interfaces>
class CNetRefCountedObject : public Interfaces..., public CNetRefCounted {
public:
    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
};

// The factory rule: allocate with the callback's malloc (or the runtime's), construct,
// hand out with a count of 1; NULL when the memory is not there.
template <class T, class... Args>
T* NewHostObject(UpnpGetApiFunc getApi, Args&&... args) {
    return new (HostMemory::From(getApi)) T(std::forward<Args>(args)...);
}
