#pragma once
// What the adds of one write transaction look up again and again, kept for that
// transaction: a scan's batch adds dozens of objects under the same few folders, with the
// same property names, classes, filters and value containers, and asking the engine for
// each of them again cost more than writing the rows. Everything here was read from or
// written to the store under the transaction's write lock, so it stays true until the
// transaction ends; a rollback (of the transaction or of one object's savepoint) may take
// back rows it names, so it is cleared then.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/CQVStdAllocator.h"

class CAddLookups {
public:
    using Text = std::basic_string<char, std::char_traits<char>, CQVStdAllocator<char>>;
    template <typename Key, typename Value>
    using Map = std::map<Key, Value, std::less<>, CQVStdAllocator<std::pair<const Key, Value>>>;
    using Ids = std::vector<int64_t, CQVStdAllocator<int64_t>>;
    using TextIds = Map<Text, int64_t>;
    // The attribute filter of a class and property name: its node and the class of the
    // value containers below it; node -1 when there is none.
    struct AttributeFilter {
        int64_t node;
        int64_t containerClass;
    };

    explicit CAddLookups(const HostMemory& memory);
    CAddLookups(const CAddLookups&) = delete;
    CAddLookups& operator=(const CAddLookups&) = delete;

    void Clear();

    // Look-ups by text: false when text was not kept; -1 kept for "not in the table".
    static bool Find(const TextIds& ids, const char* text, int64_t* id);
    void Keep(TextIds& ids, const char* text, int64_t id);
    // A kept list of node ids, or NULL.
    static const Ids* Find(const Map<int64_t, Ids>& lists, int64_t key);

    const HostMemory& Memory() const { return m_memory; }

    TextIds propertyNames;  // elem_attr_names
    TextIds classes;        // upnp_classes
    TextIds mimeTypes;      // mime_types
    Map<std::pair<int64_t, int64_t>, AttributeFilter> attributeFilters;  // by (class, name id)
    Map<int64_t, TextIds> valueContainers;   // by filter node, then title: the container's node
    Map<int64_t, Ids> classFilterNodes;      // by the class-filter class
    Map<int64_t, Ids> otherParents;          // by a parent node: the other nodes of its object
    Map<std::pair<int64_t, int64_t>, bool> branchAccepts;  // by (node, class)
    Map<int64_t, bool> writableParents;      // nodes found writable
    // The path rows of nodes (node_path): present false when a node has none, isNull
    // for a NULL path.
    struct NodePath {
        bool present;
        bool isNull;
        Text text;
    };
    Map<int64_t, NodePath> nodePaths;
    // Set while the connection's node-path trigger is off: the add path then writes the
    // path row of each node it makes, as the trigger would.
    bool writeNodePaths = false;
    // The largest attribute_id of dlna_element_attrib, -1 until read.
    int64_t lastPropertyRow = -1;

private:
    HostMemory m_memory;
};
