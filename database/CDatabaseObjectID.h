#pragma once
// An object id of the database as text (a node id: "0", "42", "-1").
#include <cstdint>

#include "IUpnpDatabaseObjectID.h"
#include "core/base/CNetRefCounted.h"

class CDatabaseObjectID
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID> {
public:
    // Count 1, or NULL when text is NULL or memory is short. The text is copied as is.
    static CDatabaseObjectID* Create(UpnpGetApiFunc getApi, const char* text);
    static CDatabaseObjectID* Create(UpnpGetApiFunc getApi, int64_t node);

    CDatabaseObjectID(const HostMemory& memory, char* text) : m_memory(memory), m_text(text) {}
    ~CDatabaseObjectID() override;

    const char* GetString() override { return m_text; }

private:
    HostMemory m_memory;
    char* m_text;  // from m_memory
};
