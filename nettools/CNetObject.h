#pragma once
// Reference counting and host-memory placement of the library's objects. The library does
// not link the stack, so it keeps its own small copy of the stack's object rule: count 1
// at birth, the object that Release brings to 0 destroys itself and hands its block back
// to the free that belongs to the malloc it came from.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "NetMemory.h"

class CNetObject {
public:
    CNetObject() : m_refCount(1) {}
    virtual ~CNetObject() = default;

    int32_t InternalAddRef() { return ++m_refCount; }
    // At 0 the count is set back to 1 so that an AddRef/Release pair made while the
    // object is being destroyed cannot destroy it twice.
    int32_t InternalRelease();

    // The free of the block is kept just before the object.
    static void* operator new(std::size_t size, const NetMemory& memory) noexcept;
    static void operator delete(void* object, const NetMemory& memory) noexcept;
    static void operator delete(void* object) noexcept;

    CNetObject(const CNetObject&) = delete;
    CNetObject& operator=(const CNetObject&) = delete;

private:
    std::atomic<int32_t> m_refCount;
};

// AddRef/Release of one interface over the object's counter.
template <class Interface>
class CNetObjectOf : public Interface, public CNetObject {
public:
    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
};

// NULL when the memory is not there.
template <class T, class... Args>
T* NewNetObject(const NetMemory& memory, Args&&... args) {
    return new (memory) T(memory, std::forward<Args>(args)...);
}
