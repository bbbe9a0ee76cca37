#pragma once
// Reference counting and host-memory placement of the library's objects: the object rule
// of CNetRefCount over the library's own allocation record.
#include <cstdint>
#include <utility>

#include "CNetRefCount.h"
#include "NetHostMemory.h"

using CNetObject = CNetRefCount<NetHostMemory>;

// AddRef/Release of one interface over the object's counter.
template <class Interface>
class CNetObjectOf : public Interface, public CNetObject {
public:
    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
};

// NULL when the memory is not there.
template <class T, class... Args>
T* NewNetObject(const NetHostMemory& memory, Args&&... args) {
    return new (memory) T(memory, std::forward<Args>(args)...);
}
