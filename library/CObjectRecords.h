#pragma once
// The element records of one database object, as the scanner writes them: built from a
// detector's flat property list, for a folder's container, or as the stored values of an
// object that an update compares against. Every text and array lives in host memory and
// belongs to this object until it is handed over with Detach.
#include <cstdint>

#include "IMediaDetector.h"
#include "IUpnpContentDirectoryItem.h"
#include "UpnpXmlElement.h"
#include "core/base/CQVStdAllocator.h"

class CObjectRecords {
public:
    using IMediaDetector = Quorvan::Nevrasca::UpnpStack::IMediaDetector;
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

    explicit CObjectRecords(const HostMemory& memory) : m_memory(memory) {}
    ~CObjectRecords() { Clear(); }
    CObjectRecords(const CObjectRecords&) = delete;
    CObjectRecords& operator=(const CObjectRecords&) = delete;

    // One record per distinct element of the detector's properties: "name" gives the
    // element and its text (the first one wins), "@name" a pair of the record whose name
    // is NULL, "element@name" a pair of that element (made with the text "" when it has
    // none yet), pairs in arrival order. Records in byte order of their names, the
    // NULL-named one first. No properties: no records. False when memory ran out (and
    // then no records).
    bool FromDetector(IMediaDetector& detector);
    // {"dc:title", the text after the last '/' (all of it without one)}, {"upnp:class",
    // "object.container.storageFolder"}, {"vovizi:filepath", the path}.
    bool ForContainer(const char* utf8Path);
    // Parallel to records: the same names and pair names, with the text and pair values
    // of the item's first element of that name (NULL where the item has none). False
    // without an item or records, or when memory ran out.
    bool CurrentValues(const CObjectRecords& records, IUpnpContentDirectoryItem* item);

    const UpnpXmlElement* Data() const { return m_records; }
    uint32_t Count() const { return m_count; }
    // Hands the records over; the caller frees them with Free and the same memory.
    UpnpXmlElement* Detach(uint32_t* count);
    static void Free(const HostMemory& memory, UpnpXmlElement* records, uint32_t count);

private:
    void Clear();
    // Drops what was built so far: a failed build leaves no records.
    bool Fail() {
        Clear();
        return false;
    }
    // A zeroed array of count records, kept as this object's (count 0: none).
    bool Allocate(uint32_t count);
    bool AllocatePairs(UpnpXmlElement& record, uint32_t count);

    HostMemory m_memory;
    UpnpXmlElement* m_records = nullptr;
    uint32_t m_count = 0;
};
