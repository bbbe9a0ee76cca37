/*
 * Holds items in the order they were added and walks them with one cursor. Next moves before it
 * reads, so a walk has to begin with First or it misses the first item.
 */
#include "database/CItemEnumerator.h"

#include <new>

CItemEnumerator* CItemEnumerator::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CItemEnumerator>(getApi, getApi);
}

CItemEnumerator::CItemEnumerator(UpnpGetApiFunc getApi)
    : m_items(CQVStdAllocator<IUpnpContentDirectoryItem*>(getApi)), m_cursor(0) {}

CItemEnumerator::~CItemEnumerator() {
    for (IUpnpContentDirectoryItem* item : m_items) item->Release();
}

CItemEnumerator::IUpnpContentDirectoryItem* CItemEnumerator::First() {
    m_cursor = 0;
    if (m_items.empty()) return nullptr;
    m_items[0]->AddRef();
    return m_items[0];
}

CItemEnumerator::IUpnpContentDirectoryItem* CItemEnumerator::Next() {
    // Also covers an empty list: 0 + 1 >= 0.
    if (m_cursor + 1 >= m_items.size()) {
        m_cursor = m_items.size();  // stays at the end
        return nullptr;
    }
    IUpnpContentDirectoryItem* item = m_items[++m_cursor];
    item->AddRef();
    return item;
}

bool CItemEnumerator::AddItem(IUpnpContentDirectoryItem* item) {
    if (!item) return false;
    try {
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Taken only once the item is stored, so a failed push_back leaves no reference to undo.
    item->AddRef();
    m_cursor = 0;
    return true;
}
