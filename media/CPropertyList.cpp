/*
 * Keeps name/value records in insertion order and owns them: each record and both its strings are
 * released through the same host memory. The adding methods end in Add(Pair*), which gives an
 * already listed name its new value in place, so a name occurs once. Records without a name are
 * appended and are passed over by the searches.
 */
#include "media/CPropertyList.h"

#include <cctype>
#include <cstring>
#include <new>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"

CPropertyList::CPropertyList(const HostMemory& memory)
    : m_memory(memory), m_items(CQVStdAllocator<Pair*>(memory)) {}

CPropertyList::~CPropertyList() { Clear(); }

void CPropertyList::FreePair(Pair* pair) const {
    if (!pair) return;
    if (pair->name) m_memory.free(pair->name);
    if (pair->value) m_memory.free(pair->value);
    m_memory.free(pair);
}

void CPropertyList::Clear() {
    for (Pair* pair : m_items) FreePair(pair);
    m_items.clear();
}

void CPropertyList::Add(Pair* pair) {
    if (!pair) return;
    if (pair->name) {
        for (Pair* item : m_items) {
            if (item->name && std::strcmp(item->name, pair->name) == 0) {
                if (item->value) m_memory.free(item->value);
                item->value = pair->value;
                // The entry now owns the value; without this FreePair would free it under the
                // entry.
                pair->value = nullptr;
                FreePair(pair);
                return;
            }
        }
    }
    try {
        m_items.push_back(pair);
    } catch (const std::bad_alloc&) {
        // Ownership had already passed to the list, so a record that cannot be stored is freed
        // here.
        FreePair(pair);
    }
}

void CPropertyList::AddOwnedValue(const char* name, char* value) {
    // Adopted before anything can fail, so that value has an owner on the early return too.
    HostBuffer<char> owned = AdoptHostBuffer(value, m_memory);
    HostBuffer<Pair> pair = MakeHostBuffer<Pair>(m_memory, sizeof(Pair));
    HostBuffer<char> nameCopy = AdoptHostBuffer(HostCopyText(m_memory, name), m_memory);
    if (!pair || !nameCopy || !owned) return;
    pair->name = nameCopy.release();
    pair->value = owned.release();
    Add(pair.release());
}

// If copying the value fails, AddOwnedValue receives NULL and adds nothing.
void CPropertyList::Add(const char* name, const char* value) {
    AddOwnedValue(name, HostCopyText(m_memory, value));
}

bool CPropertyList::RemoveFirst(const char* name) {
    if (!name) return false;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if ((*it)->name && std::strcmp((*it)->name, name) == 0) {
            FreePair(*it);
            // Erasing invalidates the iterator, so the loop must not go on after it.
            m_items.erase(it);
            return true;
        }
    }
    return false;
}

CPropertyList::Pair* CPropertyList::At(uint32_t index) const {
    return index < m_items.size() ? m_items[index] : nullptr;
}

const char* CPropertyList::FindExact(const char* name) const {
    if (!name) return nullptr;
    for (Pair* item : m_items)
        if (item->name && std::strcmp(item->name, name) == 0) return item->value;
    return nullptr;
}

// "res" finds "res@duration", and "res@duration" also finds an entry named "res"; the earliest
// entry in the list wins.
const char* CPropertyList::FindPrefixNoCase(const char* name) const {
    if (!name) return nullptr;
    const size_t nameLength = std::strlen(name);
    for (Pair* item : m_items) {
        if (!item->name) continue;
        size_t length = std::strlen(item->name);
        if (nameLength < length) length = nameLength;
        bool same = true;
        // tolower is undefined for negative values, hence the casts to unsigned char.
        for (size_t i = 0; i < length && same; ++i)
            same = std::tolower(static_cast<unsigned char>(item->name[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return item->value;
    }
    return nullptr;
}
