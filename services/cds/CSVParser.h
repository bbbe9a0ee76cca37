#pragma once
// The tag lists of UpdateObject: CurrentTagValue and NewTagValue are comma-separated
// DIDL-Lite fragments, entry by entry the old and the new form of one tag (an empty
// entry on one side means an add or a deletion). Each list becomes a list of element
// records: the qualified element name, its text ("" when empty) and its attributes named
// "element@attribute"; an empty entry is the record whose fields are all NULL/0.
//
// There is no escape for a comma: a comma inside a text or an attribute value ends the
// entry as well. Fragments are read without a DOCTYPE or any network access, each from a
// buffer of its own size, and a fragment too long for the stack's DIDL-Lite limit is
// refused (its entry is dropped).
#include <cstdint>
#include <vector>

#include "UpnpXmlElement.h"
#include "core/base/CQVStdAllocator.h"

namespace helpers {

class CSVParser {
public:
    using Record = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;
    // Each record a host block of its own, owned by the parser.
    using List = std::vector<Record*, CQVStdAllocator<Record*>>;

    // The wrapper a fragment is read in and the longest fragment that fits beside it.
    static constexpr uint32_t kDocumentLimit = 65535;
    static const char kOpening[];
    static const char kClosing[];
    static const uint32_t kMaxFragmentLength;

    explicit CSVParser(UpnpGetApiFunc getApi);
    virtual ~CSVParser();
    CSVParser(const CSVParser&) = delete;
    CSVParser& operator=(const CSVParser&) = delete;

    List& CurrentValues() { return m_current; }
    List& NewValues() { return m_new; }

    // Appends the records of one CSV text to list; how many it appended. A NULL text or a
    // zero length appends one empty record.
    int Parse(const char* text, uint32_t length, List& list);
    // The entries of a non-empty text (see the .cpp for the walk).
    int Split(const char* text, uint32_t length, List& list);
    // One fragment ("<dc:title>x</dc:title>") as a new record (a host block the caller
    // frees with FreeArray, count 1); NULL when it does not parse, is too long, or
    // memory ran out.
    Record* ParseFragment(const char* fragment, uint32_t length);
    // Whether the two lists pair up: the same non-zero length, and at each index either
    // equal names or one side without a name.
    bool SameTags() const;
    // A deep copy of a list as one host array (free it with FreeArray); NULL for an
    // empty list or when memory ran out.
    Record* ToArray(const List& list) const;
    static void FreeArray(const HostMemory& memory, Record* records, uint32_t count);

    const HostMemory& Memory() const { return m_memory; }

private:
    // A zeroed record block, or NULL.
    Record* NewRecord();
    // Puts the record at the end of list; false (the record freed) when memory ran out.
    bool Append(List& list, Record* record);

    HostMemory m_memory;
    List m_current;
    List m_new;
};

}  // namespace helpers
