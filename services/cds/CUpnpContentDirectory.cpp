/*
 * Answers the SOAP actions of a UPnP content directory and serves the media behind its items over
 * HTTP. HandleMessage sends GET and HEAD requests to ServeMedia and leaves the rest to the base
 * class, while AnswerAction picks the handler for a SOAP action by its index. Browse and Search
 * query the database and write the rows into a DIDL document; a media request goes from path to
 * item to open source, and then to the range to send. Change notices from the database empty the
 * item and reference-target caches, and SyncWithDatabase has to run before an item is looked up or
 * a path is checked against the served folders.
 */
#include "services/cds/CUpnpContentDirectory.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "INetHttpMessage.h"
#include "INetStream.h"
#include "IUpnpDeviceObserver.h"
#include "core/base/HostStrings.h"
#include "core/base/UpnpResult.h"
#include "core/http/ByteRange.h"
#include "core/http/DlnaAdditionalInfo.h"
#include "core/http/DlnaContentHeaders.h"
#include "core/http/HttpStatusResponse.h"
#include "core/platform/CFileSystemHelper.h"
#include "didl/UpnpClassCode.h"
#include "core/soap/SoapDocuments.h"
#include "core/soap/XmlReading.h"
#include "didl/DidlLiteWriter.h"
#include "services/cds/CUpnpUpdateObject.h"
#include "services/cds/DatabaseHandles.h"
#include "services/framework/CheckedServiceFactory.h"
#include "services/framework/SoapActionNames.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetStream;

namespace {

// The position of a name is its action index, so the order must follow the constants that
// AnswerAction switches on. The assertion below checks the number of names, not their order.
const char* const kActionNames[] = {"GetSearchCapabilities", "GetSortCapabilities", "GetSystemUpdateID", "Browse",
                                    "Search", "CreateObject", "DestroyObject", "UpdateObject", "ImportResource",
                                    "ExportResource", "StopTransferResource", "GetTransferProgress",
                                    "DeleteResource", "CreateReference"};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == CUpnpContentDirectory::kOtherAction,
              "one name per action index");

// Used when a request carries no SortCriteria or an empty one; a client's own criteria replace it
// entirely.
const char kDefaultSort[] = "+upnp:class";

// UpnpNameValuePair holds non-const text. The cast lets literals go in, so whoever receives such a
// pair must not write through it.
char* Text(const char* text) { return const_cast<char*>(text); }

// Keeps a new reference in *held (the old one released); -1 for NULL.
template <class Face>
int32_t HoldReference(Face** held, Face* offered) {
    if (!offered) return UPNP_FAILED;
    // Offering the object already held changes no count. For a different one the new reference is
    // taken before the old one is dropped, so *held never points at a released object.
    if (offered != *held) {
        offered->AddRef();
        if (*held) (*held)->Release();
        *held = offered;
    }
    return UPNP_OK;
}

// A decimal argument as a count or an index: leading blanks and a sign allowed, the
// number read as far as it goes, saturated to 32 bits; anything negative counts as 0
// (the database never receives a negative page).
int32_t PagingNumber(const char* text, int32_t fallback) {
    // The fallback covers a null text alone; a text without digits reads as 0. Examples: "25abc"
    // gives 25, "-3" gives 0 and "5000000000" gives INT32_MAX.
    if (!text) return fallback;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // turn a small number into INT32_MAX.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value <= 0) return 0;
    return value > INT32_MAX || errno == ERANGE ? INT32_MAX : static_cast<int32_t>(value);
}

// More protocol records than this are read per object, as they come.
constexpr uint32_t kRecordsPerAnswer = 64;

// The arguments of one Browse or Search, as texts of the request document (freed with
// it).
struct QueryArguments {
    // A null field means the argument was absent or empty. objectId takes both the ObjectID of a
    // Browse and the ContainerID of a Search.
    OwnedXmlText objectId, browseFlag, filter, searchCriteria, sortCriteria, startingIndex, requestedCount;
};

// The action element of a SOAP body: the first "Browse" (or "Search") child of the first
// "Body" child of the "Envelope" root, names compared exactly; NULL when missing.
const xmlNode* FindActionElement(xmlDoc* document, const char* action) {
    const xmlNode* root = xmlDocGetRootElement(document);
    if (!IsElementNamed(root, "Envelope")) return nullptr;
    const xmlNode* body = root->children;
    while (body && !IsElementNamed(body, "Body")) body = body->next;
    if (!body) return nullptr;
    const xmlNode* element = body->children;
    while (element && !IsElementNamed(element, action)) element = element->next;
    // Null when the loop ran out of siblings. The node belongs to the document, so the caller must
    // keep the document alive while using it.
    return element;
}

// Goes through the children once and compares each with the table, so the arguments may come in
// any order and unknown elements are ignored.
void ReadArguments(const xmlNode* action, QueryArguments* arguments) {
    // Pointers to members let one loop fill every field. Two names lead to objectId, which lets
    // Browse and Search share the code that follows.
    const struct {
        const char* name;
        OwnedXmlText QueryArguments::*field;
    } kArguments[] = {{"ObjectID", &QueryArguments::objectId},           {"ContainerID", &QueryArguments::objectId},
                      {"BrowseFlag", &QueryArguments::browseFlag},       {"Filter", &QueryArguments::filter},
                      {"SearchCriteria", &QueryArguments::searchCriteria}, {"SortCriteria", &QueryArguments::sortCriteria},
                      {"StartingIndex", &QueryArguments::startingIndex}, {"RequestedCount", &QueryArguments::requestedCount}};
    for (const xmlNode* child = action->children; child; child = child->next) {
        for (const auto& argument : kArguments) {
            if (!IsElementNamed(child, argument.name)) continue;
            OwnedXmlText text = OwnedElementText(child);
            // An empty element leaves the argument at its default (a later one replaces).
            if (text && text.get()[0]) arguments->*argument.field = std::move(text);
        }
    }
}

}  // namespace

// The database may be null here; InitServiceStrings then refuses to set the service up.
// Registering as an observer is also left to that method, so no notice can arrive during
// construction.
CUpnpContentDirectory::CUpnpContentDirectory(UpnpGetApiFunc getApi, IUpnpDevice* owner, IUpnpDatabase* database)
    : CUpnpServiceOf(getApi, owner),
      m_transcoders(CQVStdAllocator<IUpnpTranscoder*>(Memory())),
      m_database(database),
      m_contentPrefixes(CQVStdAllocator<char*>(Memory())),
      m_itemCache(Memory()),
      m_targets(Memory()),
      m_servedFolders(Memory()),
      m_editing(*this, GetFace(), database, Memory()),
      m_transfers(*this, GetFace(), database, Memory()) {
    if (m_database) m_database->AddRef();
    OsMutexInit(&m_syncLock);
}

CUpnpContentDirectory::~CUpnpContentDirectory() {
    // First, so that no change notice reaches a service being taken apart.
    if (m_database && m_observing) m_database->RemoveObserver(this);
    // Inside a destructor this runs the Stop of this class, which ends the reaper before StopAll
    // takes the transfers down. It runs whether or not Start was ever called.
    Stop();
    // The host's transfers end before the database they write into goes.
    m_transfers.StopAll();
    if (m_thumbnailProvider) m_thumbnailProvider->Release();
    if (m_resourceProvider) m_resourceProvider->Release();
    // One release for each successful AddTranscoder, so an object added twice is released twice.
    for (IUpnpTranscoder* transcoder : m_transcoders) transcoder->Release();
    for (char* prefix : m_contentPrefixes) Memory().free(prefix);
    if (m_database) m_database->Release();
    OsMutexDestroy(&m_syncLock);
}

// Turns a null database away, which lets the request handlers use m_database without checking it.
QV_UPNP_EXPORT IUpnpContentDirectory* GetUpnpContentDirectoryService(UpnpGetApiFunc getApi, IUpnpDevice* device,
                                                                     IUpnpDatabase* database) {
    if (!database) return nullptr;
    return CreateServiceFace<CUpnpContentDirectory>(getApi, device, database);
}

bool CUpnpContentDirectory::InitServiceStrings() {
    if (!m_database) return false;
    // The flag keeps a repeated call from registering twice, and tells the destructor whether
    // there is a registration to remove.
    if (!m_observing) {
        m_database->AddObserver(this);
        m_observing = true;
    }
    return StoreServiceStrings(*this, kServiceType, kServiceId);
}

// kOtherAction equals the length of the name table. It has no case in AnswerAction, so an unknown
// action ends in the default branch with fault 401.
uint32_t CUpnpContentDirectory::GetActionIndex(const char* soapAction) {
    return SoapActionIndex(SoapActionName(soapAction, kServiceType), kActionNames, kOtherAction, kOtherAction);
}

const char* CUpnpContentDirectory::GetErrorDescription(int32_t code) {
    // Indexed by code minus 701, so the order is fixed and the twenty texts must match the range
    // tested below: code 710 reads entry 9, "NoSuchContainer".
    static const char* const kTexts[] = {
        "NoSuchObject",          "InvalidCurrentTagValue",     "InvalidNewTagValue",     "RequiredTag",
        "ReadOnlyTag",           "ParameterMismatch",          "Reserved",               "BadSearchCriteria",
        "BadSortCriteria",       "NoSuchContainer",            "RestrictedObject",       "BadMetadata",
        "RestrictedParentObject", "NoSuchSourceResource",      "SourceResourceAccessDenied", "TransferBusy",
        "NoSuchFileTransfer",    "NoSuchDestinationResource",  "DestinationResourceAccessDenied",
        "CannotProcessRequest"};
    if (code >= 701 && code <= 720) return kTexts[code - 701];
    return CUpnpService::GetErrorDescription(code);
}

// ---------------------------------------------------------------------------------------
// Configuration

int32_t CUpnpContentDirectory::SetThumbnailProvider(IUpnpThumbnailProvider* provider) {
    // Null is refused, so a provider can be replaced but not removed once it is set.
    return HoldReference(&m_thumbnailProvider, provider);
}

int32_t CUpnpContentDirectory::SetResourceProvider(IUpnpResourceProvider* provider) {
    return HoldReference(&m_resourceProvider, provider);
}

int32_t CUpnpContentDirectory::AddTranscoder(IUpnpTranscoder* transcoder) {
    // Appended before AddRef, so a failed append leaves the caller's object untouched. The
    // position in the list is the number a media request uses to name the transcoder, which makes
    // the order of calls matter.
    if (!transcoder || !TryAppend(m_transcoders, transcoder)) return UPNP_FAILED;
    transcoder->AddRef();
    return UPNP_OK;
}

void CUpnpContentDirectory::AddContentPrefix(const char* prefix) {
    if (!prefix) return;
    // Looks at no more than one character past the limit. A result of kMaxContentPrefix + 1
    // therefore means "too long", and the prefix is dropped rather than cut short.
    const size_t length = strnlen(prefix, kMaxContentPrefix + 1);
    if (length > kMaxContentPrefix) return;
    // The copy is the service's own and is freed in the destructor.
    HostAppendText(Memory(), m_contentPrefixes, prefix, length);  // without memory the prefix is not kept
}

// ---------------------------------------------------------------------------------------
// Events

void CUpnpContentDirectory::OnSystemUpdateId(const char* value) {
    // The caches are emptied before subscribers hear of the change, so a client that browses again
    // at once does not get old targets.
    MarkDatabaseChanged();
    const UpnpNameValuePair property = {Text("SystemUpdateID"), Text(value ? value : "")};
    NotifyAll(&property, 1);
}

void CUpnpContentDirectory::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid, const sockaddr*,
                                             const char*) {
    // Unlike OnSystemUpdateId, this reaches just the subscriber named by sid. The buffer has to
    // live until NotifySubscriber returns, because the property points into it.
    HostBuffer<char> value = ReadSystemUpdateId(128);
    const UpnpNameValuePair property = {Text("SystemUpdateID"), value ? value.get() : Text("")};
    service->NotifySubscriber(&property, 1, sid);
}

// Null means there was no memory, an empty text means the database gave no value. The callers
// treat these alike but answer differently: an event carries an empty value, GetSystemUpdateID a
// fault and Browse a "0".
HostBuffer<char> CUpnpContentDirectory::ReadSystemUpdateId(uint32_t capacity) {
    HostBuffer<char> value = MakeHostBuffer<char>(Memory(), capacity);
    if (!value) return value;
    // Zeroed, so that a database that writes nothing leaves no stray bytes behind.
    std::memset(value.get(), 0, capacity);
    uint32_t length = capacity;
    if (m_database->GetVariable(value.get(), &length, "SystemUpdateID", 0) != UPNP_OK) value.get()[0] = '\0';
    // Ends the text even if the database filled the buffer to its last byte.
    value.get()[capacity - 1] = '\0';
    return value;
}

// ---------------------------------------------------------------------------------------
// Requests

int32_t CUpnpContentDirectory::Start() {
    m_transfers.StartReaper();
    return CUpnpService::Start();
}

void CUpnpContentDirectory::Stop() {
    m_transfers.StopReaper();
    CUpnpService::Stop();
}

void CUpnpContentDirectory::OnTransferFinished(uint32_t transferId, const char* const* resources, uint32_t count) {
    m_transfers.OnTransferFinished(transferId, resources, count);
}

int32_t CUpnpContentDirectory::HandleRequest(IUpnpClientHandler* connection, const char* data, uint32_t length) {
    return HandleActionRequest(connection, data, length, UPNP_FAILED);
}

int32_t CUpnpContentDirectory::HandleMessage(IUpnpClientHandler* connection, INetHttpMessage* message,
                                             const char* data, uint32_t length) {
    // The result of ServeMedia is returned as it is: a GET whose path is no media path yields
    // kNotMediaPath and does not go on to the base class. A null connection, message or data does
    // go there.
    if (connection && message && data &&
        (message->GetMethod() == NET_HTTP_GET || message->GetMethod() == NET_HTTP_HEAD))
        return ServeMedia(connection, message, data, length);
    return CUpnpActionService::HandleMessage(connection, message, data, length);
}

// Once a fault has been sent the request counts as answered, so the result is UPNP_OK; UPNP_FAILED
// stands for failures such as an unreadable body.
int32_t CUpnpContentDirectory::AnswerAction(IUpnpClientHandler* connection, const char* soapAction,
                                            const char* body, uint32_t bodyLength) {
    switch (GetActionIndex(soapAction)) {
        case kGetSearchCapabilities:
            return SendFixedAnswer(connection, "GetSearchCapabilitiesResponse", "SearchCaps", "*");
        case kGetSortCapabilities:
            return SendFixedAnswer(connection, "GetSortCapabilitiesResponse", "SortCaps", kSortCapabilities);
        case kGetSystemUpdateID: return SendSystemUpdateId(connection);
        case kBrowse: return SendBrowseResponse(connection, body, bodyLength, false);
        case kSearch: return SendBrowseResponse(connection, body, bodyLength, true);
        case kCreateObject: {
            // Holds borrowed pointers into this service and lives for this one call.
            DidlResourceSources sources;
            FillResourceSources(connection, &sources);
            return m_editing.CreateObject(connection, body, bodyLength, GetHostProvider(), sources, &m_transfers);
        }
        case kDestroyObject: return m_editing.DestroyObject(connection, body, bodyLength);
        case kCreateReference: return m_editing.CreateReference(connection, body, bodyLength);
        case kDeleteResource: return m_editing.DeleteResource(connection, body, bodyLength);
        case kImportResource:
            return m_transfers.ImportResource(connection, body, bodyLength, GetHostProvider(), this);
        case kExportResource:
            return m_transfers.ExportResource(
                connection, body, bodyLength, GetHostProvider(), this, kContentPrefix, m_contentPrefixes.data(),
                m_contentPrefixes.size(), [this](IUpnpContentDirectoryItem* item) {
                    // The folder list has to be current before ServedRealPath checks the path
                    // against it, just as in ServeMedia.
                    SyncWithDatabase();
                    return ServedRealPath(item);
                });
        case kStopTransferResource: return m_transfers.StopTransferResource(connection, body, bodyLength);
        case kGetTransferProgress: return m_transfers.GetTransferProgress(connection, body, bodyLength);
        case kUpdateObject:
            // Update works through a temporary object that keeps nothing between requests. Its
            // Answer takes the length before the body, the reverse of the other handlers.
            return CUpnpUpdateObject(*this, GetFace(), m_database, Memory()).Answer(connection, bodyLength, body);
        default:
            connection->SendSoapFault(GetFace(), 401);
            return UPNP_OK;
    }
}

int32_t CUpnpContentDirectory::SendFixedAnswer(IUpnpClientHandler* connection, const char* responseName,
                                               const char* argument, const char* value) {
    const UpnpNameValuePair pair = {Text(argument), Text(value)};
    return SendSoapResponse(connection, kServiceType, responseName, &pair, 1) == UPNP_OK ? UPNP_OK : UPNP_FAILED;
}

int32_t CUpnpContentDirectory::SendSystemUpdateId(IUpnpClientHandler* connection) {
    HostBuffer<char> value = ReadSystemUpdateId(1024);
    // No memory and no value both end in fault 402; a client is not sent an empty Id.
    if (!value || !value.get()[0]) {
        connection->SendSoapFault(GetFace(), 402);
        return UPNP_OK;
    }
    return SendFixedAnswer(connection, "GetSystemUpdateIDResponse", "Id", value.get());
}

// The loop does not stop at a match, so with several connection managers the last one wins. No
// reference is taken for the caller, and null is a normal result.
IUpnpConnectionManager* CUpnpContentDirectory::FindConnectionManager() {
    IUpnpDevice* owner = GetOwner();
    if (!owner) return nullptr;
    IUpnpConnectionManager* found = nullptr;
    const uint32_t count = owner->GetServiceCount();
    for (uint32_t i = 0; i < count; ++i) {
        IUpnpService* service = owner->GetService(i);
        IUpnpServiceDescriptor* descriptor = service ? service->GetDescriptor() : nullptr;
        if (!descriptor || descriptor->GetKind() != UPNP_SERVICE_KIND_CONNECTION_MANAGER) continue;
        // A service only claims its kind; the records come from the interface itself.
        if (auto* manager = dynamic_cast<IUpnpConnectionManager*>(service)) found = manager;
    }
    return found;
}

// Nothing here is AddRef'd, so the structure must not outlive the request. The protocol records
// are filled in separately by SendBrowseResponse.
void CUpnpContentDirectory::FillResourceSources(IUpnpClientHandler* connection, DidlResourceSources* sources) {
    sources->connection = connection;
    sources->connectionManager = FindConnectionManager();
    sources->transcoders = m_transcoders.data();
    sources->transcoderCount = static_cast<uint32_t>(m_transcoders.size());
    sources->resourceProvider = m_resourceProvider;
    sources->thumbnailProvider = m_thumbnailProvider;
    sources->transcodedFirst = m_transcodedFirst;
    sources->providerFirst = m_providerFirst;
}

// Runs in a fixed order: parse the request, find the named object, gather what the writer needs,
// write the objects, wrap the text in a SOAP answer. UPNP_FAILED means nothing was sent; UPNP_OK
// means an answer or a fault went out.
int32_t CUpnpContentDirectory::SendBrowseResponse(IUpnpClientHandler* connection, const char* body,
                                                  uint32_t bodyLength, bool search) {
    const char* action = search ? "Search" : "Browse";
    XmlDocument request = ReadSoapXml(body, bodyLength);
    const xmlNode* element = request ? FindActionElement(request.get(), action) : nullptr;
    if (!element) return UPNP_FAILED;
    QueryArguments arguments;
    ReadArguments(element, &arguments);
    // ReadArguments leaves the id null for an empty element as well, so both cases give 402.
    if (!arguments.objectId) {
        connection->SendSoapFault(GetFace(), 402);
        return UPNP_OK;
    }

    UpnpNameValuePair idFilter = {Text("@id"), Text(TextOf(arguments.objectId))};
    // The two failures are kept apart: a null enumerator is a failed query and gives 720, an
    // enumerator without a first item is an unknown id and gives 701.
    HeldEnumerator found(m_database->Query(&idFilter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
    if (!found) {
        connection->SendSoapFault(GetFace(), 720);
        return UPNP_OK;
    }
    HeldItem object(found->First());
    // The item has its own holder, so the enumerator can be closed now instead of staying open
    // during the queries below.
    found.reset();
    // A stale or malformed id: clients drop it and browse again from the root.
    if (!object) {
        connection->SendSoapFault(GetFace(), 701);
        return UPNP_OK;
    }

    char baseUrl[2048];
    if (BuildUrl(baseUrl, sizeof baseUrl, connection->GetLocalSockAddr(), connection->GetPeerSockAddr(), 0, "") !=
        UPNP_OK)
        baseUrl[0] = '\0';
    DidlResourceSources sources;
    FillResourceSources(connection, &sources);
    // The records once for the page, not once per object: each read takes the manager's lock.
    const UpnpProtocolInfo* records[kRecordsPerAnswer];
    if (sources.connectionManager) {
        const uint32_t count = sources.connectionManager->GetProtocolInfoCount();
        uint32_t read = 0;
        // Stops at the end of the list or of the array. With 40 records all are read and handed
        // over; with 100 the loop ends at 64, the counts differ, and the sources are left without
        // a list, since a partial one would look complete.
        while (read < count && read < kRecordsPerAnswer) {
            records[read] = sources.connectionManager->GetProtocolInfo(read);
            ++read;
        }
        if (read == count) {
            sources.records = records;
            sources.recordCount = count;
        }
    }
    // Read before the store: what is kept under it is never newer than the answer says.
    HostBuffer<char> updateId = ReadSystemUpdateId(1024);
    // Null when the id could not be read. It then gives the stamp for the target cache and later
    // the UpdateID, so both describe the same moment.
    char* generation = updateId && updateId.get()[0] ? updateId.get() : nullptr;
    // Carries the lookup state through the context's untyped pointer. The stamp is taken once, so
    // every lookup for this page uses the same generation even if the database changes meanwhile.
    struct TargetFinder {
        CReferenceTargetCache& cache;
        IUpnpDatabase* database;
        CReferenceTargetCache::Stamp stamp;
    } finder{m_targets, m_database, m_targets.StampFor(generation)};
    // Points at locals of this method, so it is valid for this call alone.
    DidlWriteContext context;
    context.database = m_database;
    context.baseUrl = baseUrl;
    context.filter = TextOf(arguments.filter);
    context.sources = &sources;
    context.finder = &finder;
    // Captures nothing, as a lambda must to become a plain function pointer; its state arrives
    // through opaque.
    context.findTarget = [](void* opaque, const char* id) {
        auto* find = static_cast<TargetFinder*>(opaque);
        if (IUpnpContentDirectoryItem* kept = find->cache.Find(find->stamp, id)) return kept;
        IUpnpContentDirectoryItem* target = FindDatabaseObject(find->database, id);
        // An id that leads nowhere is not kept, so it is looked up again the next time it turns
        // up.
        if (target) find->cache.Keep(find->stamp, id, target);
        return target;
    };

    // Needs the exact text "BrowseMetadata"; any other flag, or none, lists the children. A Search
    // ignores the flag.
    const bool metadata = !search && arguments.browseFlag && std::strcmp(TextOf(arguments.browseFlag), "BrowseMetadata") == 0;
    uint32_t returned = 0, total = 0;
    // Separates a failed query from a failed writer, because the lambda's result can report only
    // one of them.
    bool queried = true;
    // Returning false abandons the document. The counts are set by reference while it runs, so
    // they may be read only after WriteXmlDocument has returned.
    auto writeObjects = [&](xmlTextWriterPtr writer) {
        if (!StartDidlLite(writer)) return false;
        if (metadata) {
            returned = total = 1;
            return WriteDidlObject(writer, context, object.get(), false);
        }
        // The parent id comes from the object found, not from the text the client sent.
        IUpnpDatabaseObjectID* id = object->GetObjectID();
        UpnpNameValuePair parentFilter = {Text("@parentID"), Text(id && id->GetString() ? id->GetString() : "")};
        const char* sort = arguments.sortCriteria ? TextOf(arguments.sortCriteria) : kDefaultSort;
        // Browse passes no search criteria, which is the one difference between the two queries.
        // Paging goes through PagingNumber, so a StartingIndex of "-5" becomes 0. Query also fills
        // total, which is sent as TotalMatches.
        HeldEnumerator children(m_database->Query(&parentFilter, 1, 0,
                                                  search ? TextOf(arguments.searchCriteria) : nullptr, sort,
                                                  PagingNumber(TextOf(arguments.startingIndex), 0),
                                                  PagingNumber(TextOf(arguments.requestedCount), 1), &total));
        if (!children) {
            queried = false;
            return true;
        }
        // Each child is released as the next takes its place, so a long page does not hold all its
        // items at once.
        for (HeldItem child(children->First()); child; child.reset(children->Next())) {
            if (!WriteDidlObject(writer, context, child.get(), false)) return false;
            // Counted after the write, so NumberReturned matches the objects in the document.
            ++returned;
        }
        return true;
    };
    XmlOutput didl = WriteXmlDocument(false, writeObjects);
    // Tested before didl, because a failed query still lets the writer finish and leaves a
    // document without objects.
    if (!queried) {
        connection->SendSoapFault(GetFace(), 720);
        return UPNP_OK;
    }
    if (!didl) return UPNP_FAILED;

    // The largest 32-bit value, 4294967295, needs ten digits and a terminator, so 16 bytes are
    // enough.
    char numberReturned[16], totalMatches[16];
    std::snprintf(numberReturned, sizeof numberReturned, "%u", returned);
    std::snprintf(totalMatches, sizeof totalMatches, "%u", total);
    // The pairs borrow their texts from didl, the two number buffers and updateId, all of which
    // must last until the response is built.
    const UpnpNameValuePair results[] = {{Text("Result"), Text(XmlOutputText(didl))},
                                         {Text("NumberReturned"), numberReturned},
                                         {Text("TotalMatches"), totalMatches},
                                         {Text("UpdateID"), generation ? generation : Text("0")}};
    SoapDocument response = BuildSoapResponse(kServiceType, search ? "SearchResponse" : "BrowseResponse", results, 4);
    if (!response) return UPNP_FAILED;
    LogAbout(connection->GetPeerSockAddr(), 5, nullptr, 0, "Send %s response:\n%s\n", action, XmlOutputText(response));
    connection->SendResponse(200, XmlOutputText(response), XmlOutputLength(response), UPNP_XML_CONTENT_TYPE, -1, -1,
                             nullptr, 0, false, false);
    return UPNP_OK;
}

// ---------------------------------------------------------------------------------------
// Media serving

namespace {

// Items carry a resource; containers, devices and unknown classes have nothing to serve.
bool IsServedClass(uint32_t code) { return UpnpClassIsItem(code); }

// Audio and video play as they arrive; everything else is fetched whole.
const char* TransferMode(uint32_t code, bool thumbnail) {
    // Relies on the audio and video class codes forming one unbroken range. A thumbnail is
    // Interactive even when its item is a video.
    return !thumbnail && code >= UPNP_CLASS_AUDIO_ITEM && code <= UPNP_CLASS_MUSIC_VIDEO_CLIP ? "Streaming"
                                                                                              : "Interactive";
}

int64_t TruncatedMs(double seconds) {
    // Fractions of a millisecond are cut towards zero: 1.2345 seconds gives 1234. A negative "not
    // given" time stays negative: -1 gives -1000.
    const double ms = seconds * 1000.0;
    // Beyond any real duration; keeps the conversion defined.
    if (ms >= 9.0e18) return INT64_MAX;
    if (ms <= -9.0e18) return INT64_MIN;
    return static_cast<int64_t>(ms);
}

}  // namespace

// Everything known about one media request, handed from step to step. The destructor releases
// source and item, so ServeMedia can return at any point.
struct CUpnpContentDirectory::MediaAnswer {
    IUpnpClientHandler* connection = nullptr;
    INetHttpMessage* request = nullptr;
    const char* method = "GET";
    const char* info = "N/A";
    MediaRequestTarget target;
    IUpnpContentDirectoryItem* item = nullptr;  // one reference
    INetStream* source = nullptr;               // one reference
    // When set, first and last are milliseconds; otherwise they are byte positions.
    bool timeMode = false;
    bool answered = false;  // an error status went out
    // Borrowed from the item, the thumbnail provider or the transcoding session.
    const char* mimeType = nullptr;
    HostBuffer<char> headers{nullptr, HostFree{}};
    // In byte mode, -1 in both fields means the whole source, without a range.
    int64_t first = -1;
    int64_t last = -1;

    ~MediaAnswer() {
        if (source) source->Release();
        if (item) item->Release();
    }
};

void CUpnpContentDirectory::MarkDatabaseChanged() {
    // The flag is set as well because emptying the caches does not reload the served folders; the
    // next SyncWithDatabase does that, even if SystemUpdateID still reads the same.
    m_itemCache.Flush();
    m_targets.Flush();
    m_changed.store(true);
}

// Which item changed does not matter: any change empties both caches.
void CUpnpContentDirectory::OnItemChanged(IUpnpContentDirectoryItem*, int32_t) { MarkDatabaseChanged(); }

void CUpnpContentDirectory::SyncWithDatabase() {
    // Change notices come after each commit, but SystemUpdateID reaches observers at
    // most once a second and bulk deletions send no item notice: the value itself is
    // compared, so no change goes unnoticed.
    HostBuffer<char> now = ReadSystemUpdateId(sizeof m_generation);
    // Keeps two requests from refreshing and storing m_generation at once. The database value was
    // read before the lock was taken.
    OsLockGuard guard(m_syncLock);
    // An id that could not be read counts as moved, so doubt leads to a refresh and not to old
    // data.
    const bool moved = !now || std::strcmp(now.get(), m_generation) != 0;
    // The exchange stands first so that it always runs and clears the flag. A notice that arrives
    // during the refresh sets it again, and the next request then refreshes once more.
    if (!m_changed.exchange(false) && !moved) return;
    m_itemCache.Flush();
    if (!m_servedFolders.Refresh(m_database)) {
        // m_generation keeps its old value and the flag goes back up, so the next request tries
        // again.
        m_changed.store(true);
        return;
    }
    std::snprintf(m_generation, sizeof m_generation, "%s", now ? now.get() : "");
}

IUpnpContentDirectoryItem* CUpnpContentDirectory::FindMediaItem(const MediaRequestTarget& target) {
    // The upper limit also protects the fixed buffer below.
    if (target.idLength == 0 || target.idLength > kMaxMediaIdLength) return nullptr;
    if (IUpnpContentDirectoryItem* cached = m_itemCache.Find(target.id, target.idLength)) return cached;
    char id[kMaxMediaIdLength + 1];
    // The id comes with a length and is not taken to be terminated, while the query needs a
    // terminated text.
    std::memcpy(id, target.id, target.idLength);
    id[target.idLength] = '\0';
    UpnpNameValuePair idFilter = {Text("@id"), id};
    HeldEnumerator found(m_database->Query(&idFilter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
    if (!found) return nullptr;
    IUpnpContentDirectoryItem* item = found->First();
    if (!item) return nullptr;
    // Only what may be served is kept: a container id costs a query each time.
    if (!IsServedClass(item->GetClassCode())) {
        // The reference from First belongs to this method until it is returned, so a refused item
        // has to be given back here.
        item->Release();
        return nullptr;
    }
    m_itemCache.Insert(target.id, target.idLength, item);
    return item;
}

// Needs connection and request to be set, which ServeMedia does before its first call. A message
// over 2047 characters is cut.
void CUpnpContentDirectory::LogMedia(MediaAnswer* answer, const char* format, ...) {
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    LogAbout(answer->connection->GetPeerSockAddr(), UPNP_LOG_INFO, nullptr, 0, "%s %s %s [%s]", answer->method,
             answer->request->GetUri(), line, answer->info);
}

void CUpnpContentDirectory::AnswerMediaStatus(MediaAnswer* answer, int32_t status) {
    SendStatusOnly(answer->connection, status);
    // Tells ServeMedia to stop, so that no second response follows on the same connection.
    answer->answered = true;
}

HostBuffer<char16_t> CUpnpContentDirectory::ServedRealPath(IUpnpContentDirectoryItem* item) {
    CFileSystemHelper helper(Memory().getApi);
    HostBuffer<char16_t> real = helper.ResolveRealPath(item->GetFilePath());
    // The check is made on the resolved path, so a link inside a served folder that leads outside
    // is refused. Callers see null both for this and for a path that does not resolve.
    if (real && !m_servedFolders.Contains(real.get())) real.reset();
    return real;
}

void CUpnpContentDirectory::OpenThumbnail(MediaAnswer* answer) {
    // Without a provider the request ends as a missing source.
    if (!m_thumbnailProvider) return;
    // Replaces the item's own type: the thumbnail of a video is described by the provider's type.
    answer->mimeType = m_thumbnailProvider->GetMimeType();
    answer->source = m_thumbnailProvider->OpenThumbnail(answer->item);
    if (!answer->source) {
        LogMedia(answer, "THUMBNAIL_NOT_FOUND");
        AnswerMediaStatus(answer, 404);
    }
}

void CUpnpContentDirectory::OpenTranscoded(MediaAnswer* answer, const TranscodeRequest& transcode) {
    // The cast turns a negative index into a huge one, so a single comparison covers both ends of
    // the list.
    if (!transcode.valid || static_cast<size_t>(transcode.transcoder) >= m_transcoders.size()) {
        LogMedia(answer, "TRANSCODER_NOT_FOUND");
        AnswerMediaStatus(answer, 400);
        return;
    }
    // The host's transcoder reads the file itself: the same places as for the file.
    HostBuffer<char16_t> path = ServedRealPath(answer->item);
    // No status is sent here; the source stays null and ServeMedia answers 404.
    if (!path) return;
    IUpnpTranscodingSession* session = nullptr;
    if (m_transcoders[transcode.transcoder]->OpenSession(path.get(), answer->item->GetMimeType(), transcode.format, 0,
                                                         &session) != 0 ||
        !session) {
        LogMedia(answer, "TRANSCODER_INIT_ERROR");
        AnswerMediaStatus(answer, 500);
        return;
    }
    // Stored before Start, so the session is released with the answer if starting fails.
    answer->source = session;
    INetHttpMessage* request = answer->request;
    const double seekStart = request->GetTimeSeekStart(), seekEnd = request->GetTimeSeekEnd();
    // Seek times are in seconds and negative when not given. The session then gets 0 as its start
    // and -1 as its end.
    if (session->Start(seekStart >= 0 ? TruncatedMs(seekStart) : 0, seekEnd >= 0 ? TruncatedMs(seekEnd) : -1) != 0) {
        LogMedia(answer, "TRANSCODER_START_ERROR");
        AnswerMediaStatus(answer, 500);
        return;
    }
    answer->timeMode = true;
    // The output has its own type; the file's type stays in place if the session names none.
    if (session->GetMimeType()) answer->mimeType = session->GetMimeType();
    answer->headers = MakeDlnaHeaderBlock(Memory(), session->GetDlnaProfile(), DlnaStreamKind::kTranscoded,
                                          TransferMode(answer->item->GetClassCode(), false));
    const int64_t duration = session->GetSize();
    // With a duration of 180000 ms, a start of 60.5 s and no end, first is 60500 and last is
    // -1000, which is below first and so becomes 180000. A start beyond the duration is moved back
    // to it. The test against 0 comes second, so first is not negative even if the duration is.
    int64_t first = TruncatedMs(seekStart), last = TruncatedMs(seekEnd);
    if (first > duration) first = duration;
    if (first < 0) first = 0;
    if (last < first || last > duration) last = duration;
    answer->first = first;
    answer->last = last;
}

void CUpnpContentDirectory::OpenFile(MediaAnswer* answer) {
    IUpnpDevice* owner = GetOwner();
    // The observer hears of the request before the path is resolved, so it is told even if the
    // file then cannot be opened.
    if (owner && owner->GetObserver())
        owner->GetObserver()->OnDeviceStateChanged(owner, UPNP_DEVICE_ITEM_STREAMED, answer->item, 4);
    // Only regular files whose real path lies in a served folder; the file opened is
    // the resolved one, so a link swapped in afterwards is not followed.
    HostBuffer<char16_t> path = ServedRealPath(answer->item);
    if (path) answer->source = NetOpenFileStream(Memory().getApi, path.get(), kFileBufferSize);
}

void CUpnpContentDirectory::SendMedia(MediaAnswer* answer) {
    INetHttpMessage* request = answer->request;
    // OpenTranscoded has already set the range and the headers in time mode.
    if (!answer->timeMode) {
        const int64_t size = answer->source->GetSize();
        int64_t first = request->GetRangeStart(), last = request->GetRangeEnd();
        // "bytes=-N": the last N bytes.
        const int64_t suffix = request->GetRangeSuffixLength();
        // For a source of 1000 bytes, "bytes=-200" gives 800 to 999. A suffix of 5000 is longer
        // than the source and gives 0 to 999, which then counts as the whole.
        if (suffix > 0) {
            first = suffix < size ? size - suffix : 0;
            last = size - 1;
        }
        const ByteRange range = ClampByteRange(first, last, size);
        // The whole source is a plain 200 without a Content-Range.
        const bool whole = range.first == 0 && range.last == size - 1;
        answer->first = whole ? -1 : range.first;
        answer->last = whole ? -1 : range.last;
        // Plain text and sources without a type go out without a DLNA header block.
        if (answer->mimeType && !IsPlainTextType(answer->mimeType)) {
            const bool thumbnail = answer->target.kind == MediaTargetKind::kThumbnail;
            answer->headers = MakeDlnaHeaderBlock(
                Memory(), FindDlnaAdditionalInfo(GetOwner(), answer->mimeType, "http-get"), DlnaStreamKind::kStored,
                TransferMode(answer->item->GetClassCode(), thumbnail));
        }
    }
    // HEAD goes the same way as GET with just a flag set, so the range and headers are worked out
    // alike for both.
    const int64_t sent = answer->connection->SendStream(answer->source, answer->timeMode, answer->first, answer->last,
                                                        request->GetMethod() == NET_HTTP_HEAD, answer->mimeType,
                                                        answer->headers.get());
    if (sent < 0) {
        LogMedia(answer, "ERROR(%" PRId64 ")", sent);
        AnswerMediaStatus(answer, 404);
    } else {
        LogMedia(answer, "%" PRId64, sent);
    }
}

int32_t CUpnpContentDirectory::ServeMedia(IUpnpClientHandler* connection, INetHttpMessage* request, const char*,
                                          uint32_t) {
    // kNotMediaPath means the path was not one of ours and nothing was sent. Once a path is
    // recognised the result is UPNP_OK, even when an error status was the answer.
    if (!connection || !request) return kNotMediaPath;
    const char* const* extra = m_contentPrefixes.data();
    MediaAnswer answer;
    answer.target = ParseMediaPath(request->GetPath(), kContentPrefix, kThumbnailPrefix, extra,
                                   m_contentPrefixes.size());
    if (answer.target.kind == MediaTargetKind::kNone) return kNotMediaPath;
    answer.connection = connection;
    answer.request = request;
    answer.method = request->GetMethod() == NET_HTTP_HEAD ? "HEAD" : "GET";
    if (request->GetUserAgent()) answer.info = request->GetUserAgent();

    // Comes before the lookup: otherwise a removed item could still come from the cache, or a path
    // be checked against an old folder list.
    SyncWithDatabase();
    answer.item = FindMediaItem(answer.target);
    if (!answer.item) {
        LogMedia(&answer, "MEDIA_NOT_FOUND");
        AnswerMediaStatus(&answer, 404);
        return UPNP_OK;
    }
    // A starting value that the thumbnail and transcoding steps may replace.
    answer.mimeType = answer.item->GetMimeType();
    if (answer.target.kind == MediaTargetKind::kThumbnail) {
        OpenThumbnail(&answer);
    } else {
        // A transcode query that is present but invalid gets 400 from OpenTranscoded; it does not
        // fall back to the stored file.
        const TranscodeRequest transcode = ParseTranscodeQuery(request->GetQuery());
        if (transcode.present)
            OpenTranscoded(&answer, transcode);
        else
            OpenFile(&answer);
    }
    if (answer.answered) return UPNP_OK;
    // A type with a control character would change the header block it goes into.
    if (!answer.source || !answer.source->IsOpen() || HasControlCharacter(answer.mimeType)) {
        // Collects the cases that sent no status of their own: no thumbnail provider, a path
        // outside the served folders, or a source that did not open.
        LogMedia(&answer, "ERROR(0)");
        AnswerMediaStatus(&answer, 404);
        return UPNP_OK;
    }
    SendMedia(&answer);
    return UPNP_OK;
}
