/*
 * Forwards to CNetRefCounted's operators, so counted and placed objects share one block layout.
 */
#include "core/base/CHostPlacement.h"

#include "core/base/CNetRefCounted.h"

void* CHostPlacement::operator new(std::size_t size, const HostMemory& memory) noexcept {
    return CNetRefCounted::operator new(size, memory);
}

// Called when a constructor throws after the matching placement new.
void CHostPlacement::operator delete(void* block, const HostMemory& memory) noexcept {
    CNetRefCounted::operator delete(block, memory);
}

void CHostPlacement::operator delete(void* block) noexcept {
    CNetRefCounted::operator delete(block);
}
