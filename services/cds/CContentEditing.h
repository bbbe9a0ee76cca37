#pragma once
// The ContentDirectory's editing actions: CreateObject (an item or container from a
// DIDL-Lite fragment, with import URIs from the host for the resources the client left
// empty), DestroyObject, CreateReference and DeleteResource.
//
// Nothing the network sends may name a file: the stack's own properties ("vovizi:"
// elements and attributes) are refused with 712 before anything is written. The default
// containers and the scanner's objects are never destroyed (711).
//
// Each action runs on its connection's thread and keeps no state between requests; the
// database serialises the writers.
#include <cstdint>

#include "IUpnpClientHandler.h"
#include "IUpnpDatabase.h"
#include "IUpnpHostProvider.h"
#include "core/base/HostBuffer.h"
#include "core/device/CUpnpService.h"
#include "didl/DidlLiteWriter.h"

class CTransferTable;

class CContentEditing {
public:
    // The container a client names when it lets the server choose
    static constexpr const char* kAnyContainer = "DLNA.ORG_AnyContainer";
    // ... and the one chosen: the default tree's "Virtual Storage".
    static constexpr const char* kUploadContainer = "101";
    // DeleteResource works through the objects in batches of this many.
    static constexpr int32_t kDeleteBatch = 100;

    // service: the SOAP helpers and the base URL of the Result; face: what faults are
    // sent for; memory: the service's. Neither is owned, nor the database.
    CContentEditing(CUpnpService& service, Quorvan::Nevrasca::UpnpStack::IUpnpService* face,
                    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database, const HostMemory& memory);

    // The handlers: 0 once a response or a fault went out; negative when nothing was
    // sent (the device then answers fault 501).
    // provider: the host's (NULL: 501); transfers: told of every import URI handed out.
    int32_t CreateObject(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                         uint32_t length, Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider,
                         const DidlResourceSources& sources, CTransferTable* transfers);
    int32_t DestroyObject(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                          uint32_t length);
    int32_t CreateReference(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                            uint32_t length);
    int32_t DeleteResource(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* body,
                           uint32_t length);

private:
    class Records;
    // True for the objects no client may destroy: flagged restricted, the root and the
    // default containers, and whatever the scanner recorded for a shared file or folder.
    bool IsProtected(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item);
    // The argument as a text of the service's memory, or empty.
    HostBuffer<char> Argument(const char* body, uint32_t length, const char* action, const char* name);
    int32_t Fault(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, int32_t code);
    int32_t SendCreated(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                        Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID* id, const DidlResourceSources& sources);

    CUpnpService& m_service;
    Quorvan::Nevrasca::UpnpStack::IUpnpService* m_face;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database;
    HostMemory m_memory;
};
