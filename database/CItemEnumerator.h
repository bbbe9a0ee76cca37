#pragma once
// The items of one query, each holding a reference until the enumerator goes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IUpnpContentDirectoryItemEnumerator.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/CQVStdAllocator.h"

class CItemEnumerator
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator> {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;

    static CItemEnumerator* Create(UpnpGetApiFunc getApi);

    explicit CItemEnumerator(UpnpGetApiFunc getApi);
    ~CItemEnumerator() override;

    IUpnpContentDirectoryItem* First() override;
    IUpnpContentDirectoryItem* Next() override;
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }

    // Takes a reference to item, appends it and puts the cursor on the first item.
    // False when memory is short (nothing is kept then).
    bool AddItem(IUpnpContentDirectoryItem* item);

private:
    std::vector<IUpnpContentDirectoryItem*, CQVStdAllocator<IUpnpContentDirectoryItem*>> m_items;
    size_t m_cursor;
};
