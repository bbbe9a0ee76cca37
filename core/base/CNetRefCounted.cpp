/*
 * Ends counted objects at their last release, and keeps each block's free function in a prefix
 * before the object, so that delete needs nothing but the pointer.
 */
#include "core/base/CNetRefCounted.h"

namespace {
// Keeps max_align_t alignment for the object that follows.
constexpr std::size_t kPrefix = alignof(std::max_align_t) > sizeof(UpnpFreeFunc)
                                    ? alignof(std::max_align_t)
                                    : sizeof(UpnpFreeFunc);

UpnpFreeFunc& FreeOf(void* object) {
    return *reinterpret_cast<UpnpFreeFunc*>(static_cast<unsigned char*>(object) - kPrefix);
}
}  // namespace

int32_t CNetRefCounted::InternalRelease() {
    // The result is kept in a local: once the count has dropped, another thread's release may
    // delete the object.
    int32_t count = --m_refCount;
    if (count != 0) return count;
    // An AddRef and Release pair during destruction goes 1, 2, 1 and cannot delete again.
    m_refCount.store(1);
    delete this;
    return 0;
}

void* CNetRefCounted::operator new(std::size_t size, const HostMemory& memory) noexcept {
    // Keeps size + kPrefix within the 32-bit argument.
    if (size > UINT32_MAX - kPrefix) return nullptr;
    auto* block = static_cast<unsigned char*>(memory.malloc(static_cast<uint32_t>(size + kPrefix)));
    if (!block) return nullptr;
    void* object = block + kPrefix;
    FreeOf(object) = memory.free;
    return object;
}

void CNetRefCounted::operator delete(void* object, const HostMemory&) noexcept {
    operator delete(object);
}

void CNetRefCounted::operator delete(void* object) noexcept {
    if (!object) return;
    UpnpFreeFunc free = FreeOf(object);
    free(static_cast<unsigned char*>(object) - kPrefix);
}
