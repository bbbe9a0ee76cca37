#pragma once
// The name/value properties of a content object or resource: owned copies in the
// object's memory, kept in the order they were added.
#include <cstdint>
#include <vector>

#include "UpnpNameValuePair.h"
#include "core/base/CQVStdAllocator.h"

class CContentPropertyList {
public:
    explicit CContentPropertyList(const HostMemory& memory);
    ~CContentPropertyList();
    CContentPropertyList(const CContentPropertyList&) = delete;
    CContentPropertyList& operator=(const CContentPropertyList&) = delete;

    // Appends a pair of copies, also when the name is there already. False (nothing
    // added) for a NULL name or when memory runs out.
    bool Add(const char* name, const char* value);
    // Replaces the value of the first pair of that name, or appends one.
    bool Set(const char* name, const char* value);
    // Set for the name "<prefix><name>" ("@" and "id", "res@" and "size").
    bool SetPrefixed(const char* prefix, const char* name, const char* value);
    Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* At(uint32_t index);
    const char* Find(const char* name) const;
    uint32_t Count() const { return static_cast<uint32_t>(m_pairs.size()); }

private:
    Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* FindPair(const char* name);
    bool Append(char* name, const char* value);

    HostMemory m_memory;
    std::vector<Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair,
                CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair>>
        m_pairs;
};
