/*
 * Keeps name/value pairs as separately allocated texts in one vector and searches it from the
 * front. Add, Set and SetPrefixed end in Append when a new pair is needed; the latter two first
 * ask FindPair for an existing pair and then replace only its value. The vector does not own the
 * texts behind its pointers, so the destructor frees them.
 */
#include "controlpoint/CContentPropertyList.h"

#include <cstring>

#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

CContentPropertyList::CContentPropertyList(const HostMemory& memory)
    : m_memory(memory), m_pairs(CQVStdAllocator<UpnpNameValuePair>(memory)) {}

CContentPropertyList::~CContentPropertyList() {
    for (UpnpNameValuePair& pair : m_pairs) {
        HostFreeText(m_memory, &pair.name);
        HostFreeText(m_memory, &pair.value);
    }
}

// Takes over name, also on failure, so callers do not free it afterwards. A NULL name, such as a
// failed copy in Add, is refused.
bool CContentPropertyList::Append(char* name, const char* value) {
    if (!name) return false;
    UpnpNameValuePair pair{name, nullptr};
    // A NULL value is stored as NULL; only a failed copy of a real value counts as an error.
    if ((value && !(pair.value = HostCopyText(m_memory, value))) || !TryAppend(m_pairs, pair)) {
        HostFreeText(m_memory, &pair.name);
        HostFreeText(m_memory, &pair.value);
        return false;
    }
    return true;
}

bool CContentPropertyList::Add(const char* name, const char* value) {
    return name && Append(HostCopyText(m_memory, name), value);
}

bool CContentPropertyList::Set(const char* name, const char* value) {
    if (!name) return false;
    if (UpnpNameValuePair* pair = FindPair(name)) return HostReplaceText(m_memory, &pair->value, value);
    return Add(name, value);
}

bool CContentPropertyList::SetPrefixed(const char* prefix, const char* name, const char* value) {
    if (!prefix || !name) return false;
    const size_t prefixLength = std::strlen(prefix), nameLength = std::strlen(name);
    // Keeps the sum plus terminator within uint32_t: "@" and "id" need 1 + 2 + 1 = 4 bytes.
    if (prefixLength + nameLength >= UINT32_MAX) return false;
    auto* full = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(prefixLength + nameLength + 1)));
    if (!full) return false;
    std::memcpy(full, prefix, prefixLength);
    std::memcpy(full + prefixLength, name, nameLength + 1);
    // An existing pair keeps its own name, so the composed one is freed; otherwise Append takes it
    // over without another copy.
    if (UpnpNameValuePair* pair = FindPair(full)) {
        m_memory.free(full);
        return HostReplaceText(m_memory, &pair->value, value);
    }
    return Append(full, value);
}

UpnpNameValuePair* CContentPropertyList::At(uint32_t index) {
    return index < m_pairs.size() ? &m_pairs[index] : nullptr;
}

UpnpNameValuePair* CContentPropertyList::FindPair(const char* name) {
    if (!name) return nullptr;
    for (UpnpNameValuePair& pair : m_pairs)
        if (std::strcmp(pair.name, name) == 0) return &pair;
    return nullptr;
}

const char* CContentPropertyList::Find(const char* name) const {
    UpnpNameValuePair* pair = const_cast<CContentPropertyList*>(this)->FindPair(name);
    // NULL means either no such name or a pair stored with a NULL value.
    return pair ? pair->value : nullptr;
}
