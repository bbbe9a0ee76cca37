/*
 * Keeps copies of the protocol records the host registers and answers ConnectionManager requests
 * from them. AddProtocolInfo completes a copy before appending it under the write lock, and
 * readers take the read lock, so a listed record is not changed again. AnswerAction picks a Send
 * method by action name; each one fills name/value pairs and leaves the SOAP document and the
 * sending to SendAnswer. BuildProtocolList makes the text that both the GetProtocolInfo answer and
 * the initial event carry, and OwnerIsServer decides whether it goes out as Source or Sink.
 */
#include "services/cm/CUpnpConnectionManager.h"

#include <cstdio>
#include <cstring>

#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"
#include "core/platform/CRWLockGuard.h"
#include "core/soap/SoapDocuments.h"
#include "services/framework/CheckedServiceFactory.h"
#include "services/framework/SoapActionNames.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The order must match the enum in the header, because a name's position is its action index:
// "GetCurrentConnectionIDs" is at 3, as kGetCurrentConnectionIDs is. kOtherAction is 5, the number
// of names, so an added action must move it too.
const char* const kActionNames[] = {"GetProtocolInfo", "PrepareForConnection", "ConnectionComplete",
                                    "GetCurrentConnectionIDs", "GetCurrentConnectionInfo"};

// Lets literals stand in name/value pairs, whose fields are not const; nothing may write through
// such a pair.
char* Text(const char* text) { return const_cast<char*>(text); }
const char* OrStar(const char* text) { return text ? text : "*"; }

// Every format of a record that the list names: one with a MIME type.
template <class Visit>
void ForEachListedFormat(const UpnpProtocolInfo& record, Visit visit) {
    // Both passes of BuildProtocolList come through here, so the formats measured are exactly the
    // formats written.
    if (!record.protocol || !record.formats) return;
    for (uint32_t f = 0; f < record.formatCount; ++f) {
        if (record.formats[f].name) visit(record.formats[f].name);
    }
}

}  // namespace

CUpnpConnectionManager::CUpnpConnectionManager(UpnpGetApiFunc getApi, IUpnpDevice* owner)
    : CUpnpServiceOf(getApi, owner), m_records(CQVStdAllocator<UpnpProtocolInfo*>(Memory())) {}

CUpnpConnectionManager::~CUpnpConnectionManager() {
    // Stopping has to come before the records are freed, because a request still being answered
    // would read them.
    Stop();
    for (UpnpProtocolInfo* record : m_records) FreeProtocolInfo(record);
    m_records.clear();
}

QV_UPNP_EXPORT IUpnpConnectionManager* GetUpnpConnectionManagerService(UpnpGetApiFunc getApi, IUpnpDevice* device) {
    return CreateServiceFace<CUpnpConnectionManager>(getApi, device);
}

bool CUpnpConnectionManager::InitServiceStrings() { return StoreServiceStrings(*this, kServiceType, kServiceId); }

uint32_t CUpnpConnectionManager::GetActionIndex(const char* soapAction) {
    return SoapActionIndex(SoapActionName(soapAction, kServiceType), kActionNames, kOtherAction, kOtherAction);
}

const char* CUpnpConnectionManager::GetErrorDescription(int32_t code) {
    switch (code) {
        // These codes have a meaning per service: 701 is an incompatible protocol here, but a
        // missing object in the ContentDirectory.
        case 701: return "IncompatibleProtocolInfo";
        case 702: return "IncompatibleDirection";
        case 703: return "InsufficientNetworkResources";
        case 704: return "LocalRestriction";
        case 705: return "AccessDenied";
        case 706: return "InvalidConnectionReference";
        case 707: return "NotInNetwork";
        default: return CUpnpService::GetErrorDescription(code);
    }
}

// ---------------------------------------------------------------------------------------
// Protocol records

int32_t CUpnpConnectionManager::AddProtocolInfo(const UpnpProtocolInfo* info) {
    if (!info) return UPNP_BAD_ARGUMENT;
    // Every listed record therefore has a protocol, which lets BuildProtocolList measure it
    // without a null test; network and additionalInfo may stay null and are then written as "*".
    if (!info->protocol) return UPNP_FAILED;
    auto* record = static_cast<UpnpProtocolInfo*>(Memory().malloc(sizeof(UpnpProtocolInfo)));
    if (!record) return UPNP_FAILED;
    *record = UpnpProtocolInfo{};
    if (!CopyProtocolInfo(record, info)) {
        FreeProtocolInfo(record);
        return UPNP_FAILED;
    }
    {
        // The copy is already complete, so the lock covers only the append, and no reader can meet
        // a half-filled record. The event below goes out after the lock is released.
        CRWLockGuard guard(m_recordsLock, CRWLockGuard::kWrite);
        if (!TryAppend(m_records, record)) {
            FreeProtocolInfo(record);
            return UPNP_FAILED;
        }
    }
    // sizeof counts the terminator: "http-get" needs 8 + 8 = 16 bytes for "http-get:*:*:*". The
    // record is read without the lock here, which works because listed records neither change nor
    // move.
    const size_t size = std::strlen(record->protocol) + sizeof(":*:*:*");
    HostBuffer<char> text = MakeHostBuffer<char>(Memory(), size);
    if (!text) return UPNP_FAILED;  // the record stays: it is stored, only its event is lost
    std::snprintf(text.get(), size, "%s:*:*:*", record->protocol);
    const UpnpNameValuePair property = {Text("SourceProtocolInfo"), text.get()};
    NotifyAll(&property, 1);
    return UPNP_OK;
}

const UpnpProtocolInfo* CUpnpConnectionManager::GetProtocolInfo(uint32_t index) {
    CRWLockGuard guard(m_recordsLock, CRWLockGuard::kRead);
    // The lock protects the vector, whose array may move when it grows. The record itself is a
    // separate allocation, so the returned pointer stays good after the lock is released, until
    // the service is destroyed.
    return index < m_records.size() ? m_records[index] : nullptr;
}

uint32_t CUpnpConnectionManager::GetProtocolInfoCount() {
    CRWLockGuard guard(m_recordsLock, CRWLockGuard::kRead);
    return static_cast<uint32_t>(m_records.size());
}

bool CUpnpConnectionManager::CopyProtocolInfo(UpnpProtocolInfo* to, const UpnpProtocolInfo* from) {
    const HostMemory& memory = Memory();
    // The target must start out zeroed: fields missing in the source are left as they are, and
    // after a failure FreeProtocolInfo goes over all of them.
    if (from->protocol && !HostReplaceText(memory, &to->protocol, from->protocol)) return false;
    if (from->network && !HostReplaceText(memory, &to->network, from->network)) return false;
    if (from->additionalInfo && !HostReplaceText(memory, &to->additionalInfo, from->additionalInfo))
        return false;
    // A count without an array is dropped, so the copy has formatCount 0 and nobody walks a null
    // array.
    if (from->formatCount == 0 || !from->formats) return true;
    const uint64_t bytes = uint64_t{from->formatCount} * sizeof(UpnpNameValuePair);
    // The host's malloc is given a 32-bit size. With 16-byte pairs, 268435456 formats would need
    // 4294967296 bytes, which the cast below would turn into 0.
    if (bytes > UINT32_MAX) return false;
    to->formats = static_cast<UpnpNameValuePair*>(memory.malloc(static_cast<uint32_t>(bytes)));
    if (!to->formats) return false;
    // Zeroed before the count is set, so that if a text fails to copy, FreeProtocolInfo finds null
    // pointers in the pairs not yet reached.
    std::memset(to->formats, 0, static_cast<size_t>(bytes));
    to->formatCount = from->formatCount;
    for (uint32_t i = 0; i < from->formatCount; ++i) {
        const UpnpNameValuePair& source = from->formats[i];
        UpnpNameValuePair& copy = to->formats[i];
        if (source.name && !HostReplaceText(memory, &copy.name, source.name)) return false;
        if (source.value && !HostReplaceText(memory, &copy.value, source.value)) return false;
    }
    return true;
}

// Takes partly filled copies as well as whole records. The texts go before the array and the array
// before the record, since each is reached through the next. It takes no lock, so the record must
// not be in a list that others still read.
void CUpnpConnectionManager::FreeProtocolInfo(UpnpProtocolInfo* record) {
    const HostMemory& memory = Memory();
    HostFreeText(memory, &record->additionalInfo);
    HostFreeText(memory, &record->network);
    HostFreeText(memory, &record->protocol);
    if (record->formats) {
        for (uint32_t i = 0; i < record->formatCount; ++i) {
            HostFreeText(memory, &record->formats[i].value);
            HostFreeText(memory, &record->formats[i].name);
        }
        memory.free(record->formats);
    }
    memory.free(record);
}

HostBuffer<char> CUpnpConnectionManager::BuildProtocolList() {
    // Held over both passes: a record added between measuring and writing would make the text
    // longer than the buffer.
    CRWLockGuard guard(m_recordsLock, CRWLockGuard::kRead);
    // Starts at 1 for the terminator, so an empty list still yields a valid empty text rather than
    // no buffer.
    uint64_t size = 1;
    for (const UpnpProtocolInfo* record : m_records) {
        const uint64_t fixed = std::strlen(record->protocol) + std::strlen(OrStar(record->network)) +
                               std::strlen(OrStar(record->additionalInfo)) + 4;  // three ':' and a ','
        // With protocol "http-get", no network or info, and "audio/mpeg", fixed is 8 + 1 + 1 + 4 =
        // 14 and the entry counts 24. "http-get:*:audio/mpeg:*" takes 23 and the comma one more;
        // the first entry has no comma, so one byte is left over.
        ForEachListedFormat(*record, [&](const char* mime) { size += fixed + std::strlen(mime); });
    }
    HostBuffer<char> list = MakeHostBuffer<char>(Memory(), size);
    if (!list) return list;
    char* const start = list.get();
    char* end = start;
    for (const UpnpProtocolInfo* record : m_records) {
        ForEachListedFormat(*record, [&](const char* mime) {
            const size_t left = static_cast<size_t>(size - (end - start));
            // snprintf returns the length written without the terminator, so end rests on the
            // terminator and the next entry overwrites it. The result can be added unchecked only
            // because the first pass made room for the whole text.
            end += std::snprintf(end, left, "%s%s:%s:%s:%s", end == start ? "" : ",", record->protocol,
                                 OrStar(record->network), mime, OrStar(record->additionalInfo));
        });
    }
    *end = '\0';
    return list;
}

// ---------------------------------------------------------------------------------------
// Requests

int32_t CUpnpConnectionManager::HandleRequest(IUpnpClientHandler* connection, const char* data, uint32_t length) {
    return HandleActionRequest(connection, data, length, UPNP_BAD_ARGUMENT);
}

int32_t CUpnpConnectionManager::AnswerAction(IUpnpClientHandler* connection, const char* soapAction, const char*,
                                             uint32_t) {
    // The arguments are never read: there is only the implicit connection "0".
    int32_t result = UPNP_OK;
    switch (GetActionIndex(soapAction)) {
        case kGetProtocolInfo: result = SendProtocolInfo(connection); break;
        case kGetCurrentConnectionIDs: result = SendCurrentConnectionIDs(connection); break;
        case kGetCurrentConnectionInfo: result = SendCurrentConnectionInfo(connection); break;
        // PrepareForConnection and ConnectionComplete have an index but no case, so they get the
        // same fault as an unknown name.
        default: result = connection->SendSoapFault(GetFace(), 401); break;
    }
    // Callers see a single failure code; the UPNP_BAD_ARGUMENT of a Send method becomes
    // UPNP_FAILED here.
    return result == UPNP_OK ? UPNP_OK : UPNP_FAILED;
}

int32_t CUpnpConnectionManager::SendAnswer(IUpnpClientHandler* connection, const char* responseName,
                                           const char* logFormat, const UpnpNameValuePair* arguments, int32_t count) {
    if (!connection || !GetOwner()) return UPNP_BAD_ARGUMENT;
    // The logged and sent text belongs to the document, which must stay in scope until
    // SendResponse returns. The log format must hold exactly one %s, for that text.
    SoapDocument document = BuildSoapResponse(kServiceType, responseName, arguments, count);
    if (!document) return UPNP_FAILED;
    LogAbout(connection->GetPeerSockAddr(), 5, nullptr, 0, logFormat, XmlOutputText(document));
    connection->SendResponse(200, XmlOutputText(document), XmlOutputLength(document), UPNP_XML_CONTENT_TYPE, -1, -1,
                             nullptr, 0, false, false);
    return UPNP_OK;
}

bool CUpnpConnectionManager::OwnerIsServer() {
    IUpnpDevice* owner = GetOwner();
    // A missing owner or descriptor counts as not being a server, which puts the records on the
    // Sink side.
    IUpnpDeviceDescriptor* device = owner ? owner->GetDescriptor() : nullptr;
    return device && device->GetKind() == UPNP_DEVICE_KIND_MEDIA_SERVER;
}

int32_t CUpnpConnectionManager::SendProtocolInfo(IUpnpClientHandler* connection) {
    IUpnpDevice* owner = GetOwner();
    // The descriptor is tested here because OwnerIsServer would not report its absence, only
    // answer false.
    if (!connection || !owner || !owner->GetDescriptor()) return UPNP_BAD_ARGUMENT;
    HostBuffer<char> list = BuildProtocolList();
    if (!list) return UPNP_FAILED;
    // A server offers its formats (Source), a renderer accepts them (Sink).
    const bool server = OwnerIsServer();
    // Both names are sent in either case, the unused direction with an empty value. The second
    // pair borrows the list's text, so the list must outlive SendAnswer.
    const UpnpNameValuePair arguments[] = {{Text(server ? "Sink" : "Source"), Text("")},
                                           {Text(server ? "Source" : "Sink"), list.get()}};
    return SendAnswer(connection, "GetProtocolInfoResponse", "Send ProtocolInfo:\n%s\n", arguments, 2);
}

int32_t CUpnpConnectionManager::SendCurrentConnectionIDs(IUpnpClientHandler* connection) {
    const UpnpNameValuePair argument = {Text("ConnectionIDs"), Text("0")};
    return SendAnswer(connection, "GetCurrentConnectionIDsResponse", "Send CurrentConnectionIDs:\n%s\n", &argument,
                      1);
}

int32_t CUpnpConnectionManager::SendCurrentConnectionInfo(IUpnpClientHandler* connection) {
    // A renderer's connection brings media in; a server's sends them out.
    const char* direction = HoldsOnlySinkRecords() ? "Input" : "Output";
    // Only Direction varies; the other values are fixed for the implicit connection. The count of
    // 7 passed below must follow the number of pairs.
    const UpnpNameValuePair arguments[] = {
        {Text("RcsID"), Text("0")},           {Text("AVTransportID"), Text("0")},
        {Text("ProtocolInfo"), Text("")},     {Text("PeerConnectionManager"), Text("")},
        {Text("PeerConnectionID"), Text("-1")}, {Text("Direction"), Text(direction)},
        {Text("Status"), Text("Unknown")}};
    return SendAnswer(connection, "GetCurrentConnectionInfoResponse", "Send CurrentConnectionInfo:\n%s\n", arguments,
                      7);
}

bool CUpnpConnectionManager::HoldsOnlySinkRecords() {
    // Where the records go is the device's kind: on anything but a server they name
    // what the device accepts.
    return !OwnerIsServer() && GetProtocolInfoCount() > 0;
}

void CUpnpConnectionManager::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid, const sockaddr*,
                                              const char*) {
    // The subscriber learns what GetProtocolInfo would answer now; a server without
    // formats of its own still offers any file over HTTP.
    const bool server = OwnerIsServer();
    HostBuffer<char> list = BuildProtocolList();
    // Without memory the event still goes out, with an empty list, whereas SendProtocolInfo fails
    // in that case.
    const char* formats = list ? list.get() : "";
    // An empty list on a server becomes "http-get:*:*:*"; a server with one MP3 format sends just
    // that entry.
    const char* source = server ? (*formats ? formats : "http-get:*:*:*") : "";
    const char* sink = server ? "" : formats;
    const UpnpNameValuePair properties[] = {{Text("CurrentConnectionIDs"), Text("0")},
                                            {Text("SourceProtocolInfo"), Text(source)},
                                            {Text("SinkProtocolInfo"), Text(sink)}};
    service->NotifySubscriber(properties, 3, sid);
}
