#pragma once
// The ConnectionManager:1 service of a MediaServer or MediaRenderer: the protocol records
// the host registers, GetProtocolInfo and the initial event answered from them, the one
// implicit connection "0" (an Input on a renderer, an Output on a server), and fault 401
// for everything else.
//
// Connection threads, the DIDL-Lite writer and the DLNA-header lookup read the records
// while the host may add more: the record list is guarded by a reader/writer lock, and a
// record, once added, stays where it is until the service is destroyed.
#include <cstdint>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "core/base/HostBuffer.h"
#include "core/platform/CRWLock.h"
#include "services/framework/CUpnpServiceOf.h"

class CUpnpConnectionManager
    : public CUpnpServiceOf<Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager> {
public:
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ConnectionManager:1";
    static constexpr const char* kServiceId = "urn:upnp-org:serviceId:ConnectionManager";
    // GetActionIndex: the actions in this order, then kOtherAction for any other text.
    enum : uint32_t {
        kGetProtocolInfo = 0,
        kPrepareForConnection = 1,
        kConnectionComplete = 2,
        kGetCurrentConnectionIDs = 3,
        kGetCurrentConnectionInfo = 4,
        kOtherAction = 5,
    };

    CUpnpConnectionManager(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner);
    ~CUpnpConnectionManager() override;

    // Stores the type and id texts (CreateCheckedService); false without memory.
    bool InitServiceStrings();
    // The action a SOAPACTION header names.
    static uint32_t GetActionIndex(const char* soapAction);

    // IUpnpService
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override;
    const char* GetErrorDescription(int32_t code) override;

    // IUpnpConnectionManager
    int32_t AddProtocolInfo(const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* info) override;
    const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* GetProtocolInfo(uint32_t index) override;
    uint32_t GetProtocolInfoCount() override;

    // CUpnpService
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, CUpnpService* service,
                          const char* sid, const sockaddr* callbackAddress, const char* callbackPath) override;

protected:
    int32_t AnswerAction(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* soapAction,
                         const char* body, uint32_t bodyLength) override;

private:
    using RecordList = std::vector<Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo*,
                                   CQVStdAllocator<Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo*>>;

    // False when a text or the format array could not be copied (the copy is then
    // partly filled; FreeProtocolInfo takes it back).
    bool CopyProtocolInfo(Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* to,
                          const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* from);
    void FreeProtocolInfo(Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* record);
    // The GetProtocolInfo list: "protocol:network:mime:info" for every format of every
    // record, comma-separated. Empty without memory.
    HostBuffer<char> BuildProtocolList();
    // True when the owner device is a MediaServer: the records are its Source, else
    // its Sink.
    bool OwnerIsServer();
    // The connection's Direction: "Input" when there are records and all are Sink.
    bool HoldsOnlySinkRecords();

    // The answers: UPNP_OK once sent; UPNP_BAD_ARGUMENT without connection or owner
    // device; UPNP_FAILED when the document cannot be written.
    int32_t SendProtocolInfo(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection);
    int32_t SendCurrentConnectionIDs(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection);
    int32_t SendCurrentConnectionInfo(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection);
    int32_t SendAnswer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* responseName,
                       const char* logFormat, const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* arguments,
                       int32_t count);

    CRWLock m_recordsLock;
    RecordList m_records;
};
