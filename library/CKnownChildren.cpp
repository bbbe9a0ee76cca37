/*
 * Answers by binary search which stored child of a container has a given file path. Load fills the
 * list with one database query and sorts it by path; Find relies on that order, so both must
 * compare with PathLess. The list holds one reference per child until the next Load, Clear or
 * destruction.
 */
#include "library/CKnownChildren.h"

#include <algorithm>

#include "core/base/TryAppend.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;
using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {
// Unit by unit: the order the lookups search in.
bool PathLess(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    // The terminator counts as 0, so a prefix comes first: "ab" is less than "abc" since 0 < 'c',
    // and equal paths give false.
    return *a < *b;
}
}  // namespace

void CKnownChildren::Clear() {
    for (IUpnpContentDirectoryItem* item : m_items) item->Release();
    m_items.clear();
}

void CKnownChildren::Load(IUpnpDatabase& database, IUpnpDatabaseObjectID& parent, int32_t roleId) {
    Clear();
    UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(parent.GetString())};
    IUpnpContentDirectoryItemEnumerator* children =
        database.Query(&filter, 1, roleId, nullptr, nullptr, -1, -1, nullptr);
    if (!children) return;
    bool complete = true;
    for (IUpnpContentDirectoryItem* child = children->First(); child; child = children->Next()) {
        // An appended child keeps the enumerator's reference. After one failed append the rest are
        // only released, and the partial list is thrown away below.
        if (child->GetFilePath() && complete && TryAppend(m_items, child)) continue;
        if (child->GetFilePath()) complete = false;
        child->Release();
    }
    children->Release();
    if (!complete) {
        Clear();
        return;
    }
    std::sort(m_items.begin(), m_items.end(), [](IUpnpContentDirectoryItem* a, IUpnpContentDirectoryItem* b) {
        return PathLess(a->GetFilePath(), b->GetFilePath());
    });
}

CKnownChildren::IUpnpContentDirectoryItem* CKnownChildren::Find(const char16_t* path) const {
    auto it = std::lower_bound(m_items.begin(), m_items.end(), path,
                               [](IUpnpContentDirectoryItem* item, const char16_t* p) {
                                   return PathLess(item->GetFilePath(), p);
                               });
    // The search stops at the first path not less than the wanted one, so the reverse comparison
    // is enough to rule out a greater one.
    if (it == m_items.end() || PathLess(path, (*it)->GetFilePath())) return nullptr;
    return *it;
}
