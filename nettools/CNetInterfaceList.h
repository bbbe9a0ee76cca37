/*
 * Declares the reference-counted snapshot of interface addresses, which owns its entry array and
 * hands out pointers into it.
 */
#pragma once
// The interface list over getifaddrs.
#include "CNetObject.h"
#include "INetInterfaceList.h"
#include "NetHostMemory.h"

class CNetInterfaceList final : public CNetObjectOf<Quorvan::Nevrasca::INetInterfaceList> {
public:
    explicit CNetInterfaceList(const NetHostMemory& memory);
    ~CNetInterfaceList() override;

    uint32_t GetCount() override;
    int32_t Refresh(int32_t includeLoopback) override;
    const NetInterfaceEntry* GetAt(uint32_t index) override;

    const NetHostMemory& Memory() const { return m_memory; }

private:
    NetHostMemory m_memory;
    // Null together with a zero m_count until a Refresh finds something, so GetAt answers null.
    NetInterfaceEntry* m_entries = nullptr;  // host memory
    uint32_t m_count = 0;
};
