/*
 * Answers the four transfer actions and follows each transfer from its creation to the removal of
 * its record. A request is checked first, then StartTransfer puts a record into the table and
 * starts the host's object; OnTransferFinished later stamps the end time and, for a complete
 * import, updates the database. The reaper thread drops stamped records, while progress and stop
 * requests find them by id until then. An import depends on RememberImportUri having been called
 * with its destination beforehand. At the end the reaper is joined and the transfers are waited
 * for before the table and its lock go.
 */
#include "services/cds/CTransferTable.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"
#include "services/cds/MediaRequestTarget.h"
#include "services/cds/CUpnpContentDirectory.h"
#include "services/cds/DatabaseHandles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char* const kServiceType = CUpnpContentDirectory::kServiceType;
const char kFileScheme[] = "file://";
const int64_t kStillRunning = INT64_MAX;

char* Text(const char* text) { return const_cast<char*>(text); }

using HeldTransfer = std::unique_ptr<IUpnpTransfer, ReferenceRelease>;

// Gives -1 for a character that is no hex digit, which FilePathOfUri takes as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What the transfer's own numbers say: the end of a whole copy, or not.
const char* TransferStatus(IUpnpTransfer* transfer, int64_t transferred, int64_t total) {
    // Running is asked first, so equal numbers do not count as an end while the transfer still
    // runs. Once it has stopped, 500 of 500 is COMPLETED and 300 of 500 is STOPPED; a negative
    // total is STOPPED whatever was transferred.
    if (transfer->IsRunning()) return "IN_PROGRESS";
    return transferred == total && total >= 0 ? "COMPLETED" : "STOPPED";
}

}  // namespace

CTransferTable::CTransferTable(CUpnpService& service, IUpnpService* face, IUpnpDatabase* database,
                               const HostMemory& memory)
    : m_service(service),
      m_face(face),
      m_database(database),
      m_memory(memory),
      m_clock(GetTickCountMs),
      m_table(CQVStdAllocator<std::pair<const uint32_t, Record>>(m_memory)),
      m_importUris(CQVStdAllocator<char*>(m_memory)) {
    OsMutexInit(&m_lock);
    OsEventCreate(&m_stop, true, false);
}

CTransferTable::~CTransferTable() {
    // The order matters: the reaper is joined so that it no longer touches the table, StopAll then
    // lets the end reports come in through the lock, and only after that are the records freed and
    // the lock destroyed.
    StopReaper();
    StopAll();
    {
        OsLockGuard guard(m_lock);
        for (auto& entry : m_table) FreeRecord(entry.second);
        m_table.clear();
        for (char* uri : m_importUris) m_memory.free(uri);
        m_importUris.clear();
    }
    OsEventClose(&m_stop);
    OsMutexDestroy(&m_lock);
}

void CTransferTable::SetClock(Clock clock) {
    OsLockGuard guard(m_lock);
    m_clock = clock ? clock : GetTickCountMs;
}

// Gives back the record's reference and its destination text. The caller holds the transfer lock
// and then erases or overwrites the entry, since other methods use the transfer pointer without a
// NULL check.
void CTransferTable::FreeRecord(Record& record) {
    if (record.transfer) record.transfer->Release();
    record.transfer = nullptr;
    m_memory.free(record.destination);
    record.destination = nullptr;
}

size_t CTransferTable::GetCount() {
    OsLockGuard guard(m_lock);
    return m_table.size();
}

// ---------------------------------------------------------------------------------------
// The reaper

void CTransferTable::StartReaper() {
    if (!m_stop || m_reaper.IsRunning()) return;
    // StopReaper leaves the event set; without the reset a newly started thread could leave its
    // loop at the first wait.
    OsEventReset(m_stop);
    m_reaper.Start<CTransferTable, &CTransferTable::TransferCleanupThread>(this, true);
}

void CTransferTable::StopReaper() {
    if (m_stop) OsEventSet(m_stop);
    m_reaper.Join();
}

void CTransferTable::TransferCleanupThread() {
    // The wait is both the pace and the way out: a non-zero result means the pass time ran out and
    // a pass is due, while a set event ends the loop without waiting for the rest of it.
    while (OsEventWait(m_stop, kReaperPassMs) != 0) {
        Clock clock;
        {
            // The clock is copied under the lock because SetClock may change it meanwhile;
            // ReapEnded then takes the lock for itself.
            OsLockGuard guard(m_lock);
            clock = m_clock;
        }
        ReapEnded(clock());
    }
}

void CTransferTable::ReapEnded(int64_t now) {
    OsLockGuard guard(m_lock);
    for (auto it = m_table.begin(); it != m_table.end();) {
        Record& record = it->second;
        // The limit itself still counts as kept: a transfer that ended at 5000 stays at 35000,
        // where the difference is exactly 30000, and goes at 35001.
        if (record.endedAt != kStillRunning && now - record.endedAt > kKeepEndedMs) {
            FreeRecord(record);
            it = m_table.erase(it);
        } else {
            ++it;
        }
    }
}

void CTransferTable::StopAll() {
    {
        OsLockGuard guard(m_lock);
        for (auto& entry : m_table)
            if (entry.second.endedAt == kStillRunning) entry.second.transfer->Stop();
    }
    // The host's thread reports each end through the table's lock, so the wait holds
    // it only to look.
    const int64_t started = GetTickCountMs();
    // A transfer that still runs is waited for without a limit. The grace is counted from the
    // start of this method, not from the moment a transfer stops: one that stops after 4 s has 6 s
    // left to report, one that stops after 12 s has none. The stack's clock is used rather than
    // m_clock, so a clock set by a test does not affect the wait.
    for (;;) {
        bool waiting = false;
        {
            OsLockGuard guard(m_lock);
            for (auto& entry : m_table) {
                if (entry.second.endedAt != kStillRunning) continue;
                if (entry.second.transfer->IsRunning() || GetTickCountMs() - started < kEndReportGraceMs)
                    waiting = true;
            }
        }
        if (!waiting) return;
        OsSleep(10);
    }
}

// ---------------------------------------------------------------------------------------
// URIs

bool CTransferTable::IsHttpUri(const char* uri) {
    if (!uri || !AsciiStartsWithNoCase(uri, std::strlen(uri), "http://")) return false;
    // A blank is the client's carelessness (the host escapes it); a control character
    // could end the request line the host writes.
    for (const char* c = uri; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return false;
    // The escaped copy serves this check alone; callers go on with the text as the client sent it.
    std::string escaped;
    for (const char* c = uri; *c; ++c) escaped += *c == ' ' ? std::string("%20") : std::string(1, *c);
    char* host = nullptr;
    uint16_t port = 80;
    const bool split = NetSplitUrl(escaped.c_str(), nullptr, &port, &host, nullptr, nullptr, nullptr, nullptr) == 0;
    const bool named = split && host && host[0];
    // No allocator was passed to the split, so the host name is freed with std::free;
    // ExportResource passes the host's pair and adopts its result instead.
    std::free(host);
    return named;
}

HostBuffer<char> CTransferTable::FilePathOfUri(const HostMemory& memory, const char* uri) {
    HostBuffer<char> none = AdoptHostBuffer<char>(nullptr, memory);
    const size_t schemeLength = sizeof kFileScheme - 1;
    if (!uri || std::strncmp(uri, kFileScheme, schemeLength) != 0 || uri[schemeLength] != '/') return none;
    // The path runs from the '/' after the empty host to a query or fragment.
    const char* path = uri + schemeLength;
    // The cut comes before the decoding, so a "%3F" in a file name becomes a '?' of the path and
    // does not end it.
    const size_t length = std::strcspn(path, "?#");
    // Decoding can only shorten the text, so the raw length plus the terminator is enough.
    HostBuffer<char> decoded = MakeHostBuffer<char>(memory, length + 1);
    if (!decoded) return none;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = path[i];
        if (c == '%') {
            // In "/a%20b" the '%' is at 2 and the length is 6, so both digits are there: 2 * 16 +
            // 0 gives 32, a blank, and the loop goes on at 'b'. An escape cut short, such as a
            // final "%2", is refused, and so is "%00", which would end the path early.
            const int high = i + 2 < length ? HexValue(path[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(path[i + 2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return none;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        decoded.get()[out++] = c;
    }
    decoded.get()[out] = '\0';
    // No segment may climb out of the folder the URI names.
    const char* text = decoded.get();
    // The decoded text is searched, so "/%2e%2e/" is caught like "/../". A name that merely begins
    // with two dots, such as "/..a", is allowed and the search goes on behind it.
    for (const char* at = std::strstr(text, "/.."); at; at = std::strstr(at + 1, "/.."))
        if (at[3] == '\0' || at[3] == '/') return none;
    return decoded;
}

void CTransferTable::RememberImportUri(const char* uri) {
    if (!uri) return;
    OsLockGuard guard(m_lock);
    // A URI already known keeps its place, so its age counts from the first time it was
    // remembered.
    for (const char* known : m_importUris)
        if (std::strcmp(known, uri) == 0) return;
    // Makes room by dropping the front entry, the oldest. An import into a forgotten URI is
    // answered with 718, even if its object still announces it.
    if (m_importUris.size() >= kMaxImportUris) {
        m_memory.free(m_importUris.front());
        m_importUris.erase(m_importUris.begin());
    }
    char* copy = HostCopyText(m_memory, uri);
    // When memory runs out the URI is simply not remembered, and a later import into it gets 718.
    if (copy && !TryAppend(m_importUris, copy)) m_memory.free(copy);
}

bool CTransferTable::WasHandedOut(const char* uri) {
    OsLockGuard guard(m_lock);
    for (const char* known : m_importUris)
        if (std::strcmp(known, uri) == 0) return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Actions

HostBuffer<char> CTransferTable::Argument(const char* body, uint32_t length, const char* action, const char* name) {
    return AdoptHostBuffer(m_service.GetSoapArgument(body, length, action, name), m_memory);
}

// Returns UPNP_OK because a fault is an answer too; handlers return this value directly so that
// nothing else is sent for the request.
int32_t CTransferTable::Fault(IUpnpClientHandler* connection, int32_t code) {
    connection->SendSoapFault(m_face, code);
    return UPNP_OK;
}

int32_t CTransferTable::SendTransferId(IUpnpClientHandler* connection, const char* response, uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", id);
    const UpnpNameValuePair answer = {Text("TransferID"), text};
    return m_service.SendSoapResponse(connection, kServiceType, response, &answer, 1);
}

// False means the argument is missing, which the handlers answer with 402. A bad number still
// gives true with id 0, so that the table lookup fails and the answer is 717.
bool CTransferTable::ReadTransferId(const char* body, uint32_t length, const char* action, uint32_t* id) {
    HostBuffer<char> text = Argument(body, length, action, "TransferID");
    if (!text) return false;
    // Text that is no number reads as 0, which no transfer has.
    const unsigned long long value = std::strtoull(text.get(), nullptr, 10);
    *id = value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
    return true;
}

// Direction 0 is an import and 1 an export. Until the record is in the table this method owns the
// transfer's reference and the destination copy, and each early return gives them back; afterwards
// the table owns both.
int32_t CTransferTable::StartTransfer(IUpnpHostProvider* provider, int32_t direction, const char* source,
                                      const char* destination, IUpnpTransferStatusNotifier* notifier,
                                      uint32_t* id) {
    // The host hands over a new reference, which the record keeps.
    IUpnpTransfer* transfer = provider->CreateTransfer(direction, source, destination, notifier);
    if (!transfer) return 501;
    *id = transfer->GetId();
    char* copy = nullptr;
    // Only an import keeps its destination: IsImporting and OnTransferFinished tell imports from
    // exports by it.
    if (direction == 0 && !(copy = HostCopyText(m_memory, destination))) {
        transfer->Release();
        return 501;
    }
    {
        // Kept before it starts: a quick transfer may report its end at once.
        OsLockGuard guard(m_lock);
        auto it = m_table.find(*id);
        // If the id is already in the table, the old record gives way, and its reference and text
        // are freed before the entry is overwritten.
        if (it != m_table.end()) {
            FreeRecord(it->second);
            it->second = Record{transfer, kStillRunning, copy};
        } else {
            try {
                m_table.emplace(*id, Record{transfer, kStillRunning, copy});
            } catch (...) {
                transfer->Release();
                m_memory.free(copy);
                return 501;
            }
        }
    }
    // Called without the lock, because the report of an early end comes through
    // OnTransferFinished, which takes it.
    if (transfer->Start(0, -1)) return 0;
    OsLockGuard guard(m_lock);
    auto it = m_table.find(*id);
    // The lock was free in between, so the entry may be gone or belong to another transfer by now;
    // the pointer comparison makes sure that only the record made above is undone.
    if (it != m_table.end() && it->second.transfer == transfer) {
        FreeRecord(it->second);
        m_table.erase(it);
    }
    return 501;
}

int32_t CTransferTable::ImportResource(IUpnpClientHandler* connection, const char* body, uint32_t length,
                                       IUpnpHostProvider* provider, IUpnpTransferStatusNotifier* notifier) {
    if (!provider) return Fault(connection, 501);
    HostBuffer<char> source = Argument(body, length, "ImportResource", "SourceURI");
    HostBuffer<char> destination = Argument(body, length, "ImportResource", "DestinationURI");
    if (!source || !destination) return Fault(connection, 402);
    if (!IsHttpUri(source.get())) return Fault(connection, 715);
    const UpnpNameValuePair announced = {Text("res@importUri"), destination.get()};
    // Both tests are needed: the list shows that this service made the URI, the database that an
    // object still announces it. RecordImport removes the announcement after a complete copy, so
    // repeating that import gives 718.
    if (!WasHandedOut(destination.get()) || m_database->GetMatchCount(&announced, 1, 0, nullptr) == 0)
        return Fault(connection, 718);
    // One copy at a time into a destination.
    if (IsImporting(destination.get())) return Fault(connection, 716);
    uint32_t id = 0;
    const int32_t fault = StartTransfer(provider, 0, source.get(), destination.get(), notifier, &id);
    if (fault) return Fault(connection, fault);
    return SendTransferId(connection, "ImportResourceResponse", id);
}

// A record whose end was reported does not count, so a stopped import can be tried again at once,
// without waiting for the reaper.
bool CTransferTable::IsImporting(const char* destination) {
    OsLockGuard guard(m_lock);
    for (auto& entry : m_table) {
        const Record& record = entry.second;
        if (record.endedAt == kStillRunning && record.destination && std::strcmp(record.destination, destination) == 0)
            return true;
    }
    return false;
}

int32_t CTransferTable::ExportResource(IUpnpClientHandler* connection, const char* body, uint32_t length,
                                       IUpnpHostProvider* provider, IUpnpTransferStatusNotifier* notifier,
                                       const char* contentPrefix, const char* const* extraPrefixes,
                                       size_t extraCount, const ServedPath& servedPath) {
    if (!provider) return Fault(connection, 501);
    HostBuffer<char> source = Argument(body, length, "ExportResource", "SourceURI");
    HostBuffer<char> destination = Argument(body, length, "ExportResource", "DestinationURI");
    if (!source || !destination) return Fault(connection, 402);
    if (!IsHttpUri(destination.get())) return Fault(connection, 719);

    // Only a media URL of this server names what may leave it: the object's own file.
    HostBuffer<char> path = AdoptHostBuffer<char>(nullptr, m_memory);
    if (IsHttpUri(source.get())) {
        char* target = nullptr;
        uint16_t port = 80;
        // The target is allocated with the host's own functions so that the buffer adopting it can
        // free it the same way.
        if (NetSplitUrl(source.get(), &target, &port, nullptr, nullptr, nullptr, m_memory.malloc, m_memory.free) ==
                0 &&
            target) {
            // The query is cut off because only the path is parsed for the object's id.
            target[std::strcspn(target, "?")] = '\0';
            path = AdoptHostBuffer(target, m_memory);
        }
    }
    const MediaRequestTarget named =
        path ? ParseMediaPath(path.get(), contentPrefix, "/media_thumbnail/", extraPrefixes, extraCount)
             : MediaRequestTarget();
    // The length check also protects the copy below: id has room for kMaxMediaIdLength characters
    // and the terminator.
    if (named.kind != MediaTargetKind::kContent || named.idLength == 0 || named.idLength > kMaxMediaIdLength)
        return Fault(connection, 714);
    char id[kMaxMediaIdLength + 1];
    std::memcpy(id, named.id, named.idLength);
    id[named.idLength] = '\0';
    const UpnpNameValuePair filter = {Text("@id"), id};
    // From here each step passes an empty result on to the next: no object, a file servedPath does
    // not allow, or a failed conversion all leave file empty and end in 714.
    HeldEnumerator found(m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
    HeldItem item(found ? found->First() : nullptr);
    HostBuffer<char16_t> served = item ? servedPath(item.get()) : HostBuffer<char16_t>(nullptr, HostFree{});
    HostBuffer<char> file = AdoptHostBuffer(served ? HostUtf16ToUtf8(m_memory, served.get()) : nullptr, m_memory);
    if (!file || !file.get()[0]) return Fault(connection, 714);

    uint32_t transferId = 0;
    const int32_t fault = StartTransfer(provider, 1, file.get(), destination.get(), notifier, &transferId);
    if (fault) return Fault(connection, fault);
    return SendTransferId(connection, "ExportResourceResponse", transferId);
}

int32_t CTransferTable::StopTransferResource(IUpnpClientHandler* connection, const char* body, uint32_t length) {
    uint32_t id = 0;
    if (!ReadTransferId(body, length, "StopTransferResource", &id)) return Fault(connection, 402);
    HeldTransfer transfer;
    {
        OsLockGuard guard(m_lock);
        auto it = m_table.find(id);
        if (it != m_table.end()) {
            // The extra reference keeps the transfer alive while Stop runs without the lock, even
            // if the reaper drops the record in the meantime.
            it->second.transfer->AddRef();
            transfer.reset(it->second.transfer);
        }
    }
    if (!transfer) return Fault(connection, 717);
    // The record stays in the table, so progress can still be asked afterwards. A transfer that
    // has ended but is still kept gets the same successful answer.
    transfer->Stop();
    transfer.reset();
    m_service.SendSoapResponse(connection, kServiceType, "StopTransferResourceResponse", nullptr, 0);
    return UPNP_OK;
}

int32_t CTransferTable::GetTransferProgress(IUpnpClientHandler* connection, const char* body, uint32_t length) {
    uint32_t id = 0;
    if (!ReadTransferId(body, length, "GetTransferProgress", &id)) return Fault(connection, 402);
    // Stays NULL when the id is not in the table, which is how the missing transfer is noticed
    // after the lock is released.
    const char* status = nullptr;
    int64_t transferred = 0, total = 0;
    {
        // Read under the lock: an import's end writes the database under it first.
        OsLockGuard guard(m_lock);
        auto it = m_table.find(id);
        if (it != m_table.end()) {
            IUpnpTransfer* transfer = it->second.transfer;
            total = transfer->GetTotal();
            transfer->GetProgress(&transferred);
            status = TransferStatus(transfer, transferred, total);
        }
    }
    if (!status) return Fault(connection, 717);
    char length64[24], total64[24];
    // Negative numbers are sent as 0, so a total of -1 goes out as "0". The status was chosen from
    // the raw values before that.
    std::snprintf(length64, sizeof length64, "%" PRId64, transferred > 0 ? transferred : 0);
    std::snprintf(total64, sizeof total64, "%" PRId64, total > 0 ? total : 0);
    const UpnpNameValuePair answer[] = {{Text("TransferStatus"), Text(status)},
                                        {Text("TransferLength"), length64},
                                        {Text("TransferTotal"), total64}};
    m_service.SendSoapResponse(connection, kServiceType, "GetTransferProgressResponse", answer, 3);
    return UPNP_OK;
}

// ---------------------------------------------------------------------------------------
// The end of a transfer

void CTransferTable::OnTransferFinished(uint32_t id, const char* const* resources, uint32_t count) {
    OsLockGuard guard(m_lock);
    auto it = m_table.find(id);
    // An id without a record is ignored, for example one that StartTransfer has already removed
    // after a failed start.
    if (it == m_table.end()) return;
    Record& record = it->second;
    // Exports end too: their records go with the reaper like any other.
    record.endedAt = m_clock();
    if (!record.destination) return;
    int64_t transferred = 0;
    record.transfer->GetProgress(&transferred);
    // Only a whole copy is recorded; the object keeps announcing its import otherwise.
    if (std::strcmp(TransferStatus(record.transfer, transferred, record.transfer->GetTotal()), "COMPLETED") != 0)
        return;
    RecordImport(record.destination, resources, count);
}

void CTransferTable::RecordImport(const char* destination, const char* const* resources, uint32_t count) {
    const UpnpNameValuePair announced = {Text("res@importUri"), Text(destination)};
    HeldEnumerator found(m_database->Query(&announced, 1, 0, nullptr, nullptr, 0, 1, nullptr));
    HeldItem item(found ? found->First() : nullptr);
    // No object announces the URI any more, for instance because it was deleted during the copy,
    // so there is nothing to update.
    if (!item) return;
    IUpnpDatabaseObjectID* id = item->GetObjectID();
    const char* text = item->GetValue("res");
    const char* protocolInfo = item->GetValue("res@protocolInfo");

    // The resource stops announcing the import; its protocolInfo goes with the update
    // so that the file takes the resource's MIME type.
    UpnpNameValuePair currentPairs[] = {{Text("res@importUri"), Text(destination)},
                                        {Text("res@protocolInfo"), Text(protocolInfo)}};
    UpnpNameValuePair newPairs[] = {{Text("res@importUri"), nullptr}, {Text("res@protocolInfo"), Text(protocolInfo)}};
    const uint32_t pairs = protocolInfo ? 2 : 1;
    UpnpXmlElement current[2] = {{Text("res"), Text(text ? text : ""), currentPairs, pairs},
                                 {Text("vovizi:filepath"), nullptr, nullptr, 0}};
    UpnpXmlElement replacement[2] = {{Text("res"), Text(text ? text : ""), newPairs, pairs},
                                     {Text("vovizi:filepath"), nullptr, nullptr, 0}};
    HostBuffer<char> path = FilePathOfUri(m_memory, destination);
    if (path) {
        // Whatever was recorded for that file before (the scanner's find) gives way.
        const UpnpNameValuePair file = {Text("vovizi:filepath"), path.get()};
        // This must come before the update: afterwards the imported object has the same file path
        // and would match the filter itself.
        m_database->DeleteObjects(&file, 1, 0);
        replacement[1].text = path.get();
    }
    m_database->UpdateObject(id, current, replacement, path ? 2 : 1, 0);
    // Each further resource is a separate update from an element without text to one with it,
    // which adds a res to the object. A NULL list or a NULL entry adds nothing.
    for (uint32_t i = 0; resources && i < count; ++i) {
        if (!resources[i]) continue;
        UpnpXmlElement none = {Text("res"), nullptr, nullptr, 0};
        UpnpXmlElement added = {Text("res"), Text(resources[i]), nullptr, 0};
        m_database->UpdateObject(id, &none, &added, 1, 0);
    }
}
