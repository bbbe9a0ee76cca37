#pragma once
// The reference counter of every reference-counted object, and how such objects are
// allocated from (and returned to) the host's memory (NewHostObject, CHostPlacement.h).
#include <cstdint>

#include "CNetRefCount.h"
#include "INetRefCounted.h"
#include "core/base/CHostPlacement.h"
#include "core/base/CQVStdAllocator.h"

// The stack's counter: the companion library's object rule over the stack's allocation
// record, with the AddRef/Release that every implementation routes to it.
class CNetRefCounted : public CNetRefCount<HostMemory> {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

// Implements AddRef/Release of the given interfaces over one counter.
template <class... Interfaces>
class CNetRefCountedObject : public Interfaces..., public CNetRefCounted {
public:
    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }
};
