/*
 * Ordered maps whose nodes come from the host's memory, with the few operations on them that need
 * more than a plain map access. A lookup compares C text as a string_view through the transparent
 * std::less<>, so it allocates no temporary string; only keeping a text copies it.
 */
#include "database/CAddLookups.h"

CAddLookups::CAddLookups(const HostMemory& memory)
    : propertyNames(std::less<>(), CQVStdAllocator<char>(memory)),
      classes(std::less<>(), CQVStdAllocator<char>(memory)),
      mimeTypes(std::less<>(), CQVStdAllocator<char>(memory)),
      attributeFilters(std::less<>(), CQVStdAllocator<char>(memory)),
      valueContainers(std::less<>(), CQVStdAllocator<char>(memory)),
      classFilterNodes(std::less<>(), CQVStdAllocator<char>(memory)),
      otherParents(std::less<>(), CQVStdAllocator<char>(memory)),
      branchAccepts(std::less<>(), CQVStdAllocator<char>(memory)),
      writableParents(std::less<>(), CQVStdAllocator<char>(memory)),
      nodePaths(std::less<>(), CQVStdAllocator<char>(memory)),
      m_memory(memory) {}

void CAddLookups::Clear() {
    propertyNames.clear();
    classes.clear();
    mimeTypes.clear();
    attributeFilters.clear();
    valueContainers.clear();
    classFilterNodes.clear();
    otherParents.clear();
    branchAccepts.clear();
    writableParents.clear();
    nodePaths.clear();
    // -1 makes the next user read the number again. writeNodePaths stays as it is, since it
    // follows the trigger's state and not any row.
    lastPropertyRow = -1;
}

bool CAddLookups::Find(const TextIds& ids, const char* text, int64_t* id) {
    if (!text) return false;
    const auto found = ids.find(std::string_view(text));
    if (found == ids.end()) return false;
    *id = found->second;
    return true;
}

// A text already kept holds on to its first id: emplace changes no existing entry.
void CAddLookups::Keep(TextIds& ids, const char* text, int64_t id) {
    if (text) ids.emplace(Text(text, CQVStdAllocator<char>(m_memory)), id);
}

const CAddLookups::Ids* CAddLookups::Find(const Map<int64_t, Ids>& lists, int64_t key) {
    const auto found = lists.find(key);
    return found == lists.end() ? nullptr : &found->second;
}
