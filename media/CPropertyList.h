#pragma once
// An ordered list of owned name/value records in the host's memory: the property list of
// a detector, an extractor or a copied detection.
#include <cstdint>
#include <vector>

#include "UpnpNameValuePair.h"
#include "core/base/CQVStdAllocator.h"

class CPropertyList {
public:
    using Pair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    explicit CPropertyList(const HostMemory& memory);
    ~CPropertyList();
    CPropertyList(const CPropertyList&) = delete;
    CPropertyList& operator=(const CPropertyList&) = delete;

    // Takes the record. A record whose name is already listed gives that entry its value
    // (the entry keeps its place) and is freed; otherwise it is appended.
    void Add(Pair* pair);
    // Adds copies of name and value; nothing when memory runs out.
    void Add(const char* name, const char* value);
    // Takes value (host memory) and copies name.
    void AddOwnedValue(const char* name, char* value);

    void Clear();
    // Removes the first entry of exactly that name; false when there is none.
    bool RemoveFirst(const char* name);

    Pair* At(uint32_t index) const;
    uint32_t Count() const { return static_cast<uint32_t>(m_items.size()); }
    const char* FindExact(const char* name) const;
    // First entry whose name agrees with name, ignoring case, over the shorter length.
    const char* FindPrefixNoCase(const char* name) const;

    const HostMemory& Memory() const { return m_memory; }
    void FreePair(Pair* pair) const;

private:
    HostMemory m_memory;
    std::vector<Pair*, CQVStdAllocator<Pair*>> m_items;
};
