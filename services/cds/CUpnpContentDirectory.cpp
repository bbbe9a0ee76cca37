#include "services/cds/CUpnpContentDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/base/HostStrings.h"
#include "core/base/UpnpResult.h"
#include "core/soap/SoapDocuments.h"
#include "core/soap/XmlReading.h"
#include "didl/DidlLiteWriter.h"
#include "services/framework/CheckedServiceFactory.h"
#include "services/framework/SoapActionNames.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char* const kActionNames[] = {"GetSearchCapabilities", "GetSortCapabilities", "GetSystemUpdateID", "Browse",
                                    "Search", "CreateObject", "DestroyObject", "UpdateObject", "ImportResource",
                                    "ExportResource", "StopTransferResource", "GetTransferProgress",
                                    "DeleteResource", "CreateReference"};
static_assert(sizeof kActionNames / sizeof kActionNames[0] == CUpnpContentDirectory::kOtherAction,
              "one name per action index");

const char kDefaultSort[] = "+upnp:class";

char* Text(const char* text) { return const_cast<char*>(text); }

// Keeps a new reference in *held (the old one released); -1 for NULL.
template <class Face>
int32_t HoldReference(Face** held, Face* offered) {
    if (!offered) return UPNP_FAILED;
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
    if (!text) return fallback;
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value <= 0) return 0;
    return value > INT32_MAX || errno == ERANGE ? INT32_MAX : static_cast<int32_t>(value);
}

// The arguments of one Browse or Search, as texts of the request document (freed with
// it).
struct QueryArguments {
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
    return element;
}

void ReadArguments(const xmlNode* action, QueryArguments* arguments) {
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

struct EnumeratorRelease {
    void operator()(IUpnpContentDirectoryItemEnumerator* items) const { items->Release(); }
};
using HeldEnumerator = std::unique_ptr<IUpnpContentDirectoryItemEnumerator, EnumeratorRelease>;
struct ItemRelease {
    void operator()(IUpnpContentDirectoryItem* item) const { item->Release(); }
};
using HeldItem = std::unique_ptr<IUpnpContentDirectoryItem, ItemRelease>;

}  // namespace

CUpnpContentDirectory::CUpnpContentDirectory(UpnpGetApiFunc getApi, IUpnpDevice* owner, IUpnpDatabase* database)
    : CUpnpServiceOf(getApi, owner),
      m_transcoders(CQVStdAllocator<IUpnpTranscoder*>(Memory())),
      m_database(database),
      m_contentPrefixes(CQVStdAllocator<char*>(Memory())) {
    if (m_database) m_database->AddRef();
}

CUpnpContentDirectory::~CUpnpContentDirectory() {
    // First, so that no change notice reaches a service being taken apart.
    if (m_database && m_observing) m_database->RemoveObserver(this);
    Stop();
    if (m_thumbnailProvider) m_thumbnailProvider->Release();
    if (m_resourceProvider) m_resourceProvider->Release();
    for (IUpnpTranscoder* transcoder : m_transcoders) transcoder->Release();
    for (char* prefix : m_contentPrefixes) Memory().free(prefix);
    if (m_database) m_database->Release();
}

QV_UPNP_EXPORT IUpnpContentDirectory* GetUpnpContentDirectoryService(UpnpGetApiFunc getApi, IUpnpDevice* device,
                                                                     IUpnpDatabase* database) {
    if (!database) return nullptr;
    return CreateServiceFace<CUpnpContentDirectory>(getApi, device, database);
}

bool CUpnpContentDirectory::InitServiceStrings() {
    if (!m_database) return false;
    if (!m_observing) {
        m_database->AddObserver(this);
        m_observing = true;
    }
    return StoreServiceStrings(*this, kServiceType, kServiceId);
}

uint32_t CUpnpContentDirectory::GetActionIndex(const char* soapAction) {
    return SoapActionIndex(SoapActionName(soapAction, kServiceType), kActionNames, kOtherAction, kOtherAction);
}

const char* CUpnpContentDirectory::GetErrorDescription(int32_t code) {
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
    return HoldReference(&m_thumbnailProvider, provider);
}

int32_t CUpnpContentDirectory::SetResourceProvider(IUpnpResourceProvider* provider) {
    return HoldReference(&m_resourceProvider, provider);
}

int32_t CUpnpContentDirectory::AddTranscoder(IUpnpTranscoder* transcoder) {
    if (!transcoder || !TryAppend(m_transcoders, transcoder)) return UPNP_FAILED;
    transcoder->AddRef();
    return UPNP_OK;
}

void CUpnpContentDirectory::AddContentPrefix(const char* prefix) {
    if (!prefix) return;
    const size_t length = strnlen(prefix, kMaxContentPrefix + 1);
    if (length > kMaxContentPrefix) return;
    HostAppendText(Memory(), m_contentPrefixes, prefix, length);  // without memory the prefix is not kept
}

// ---------------------------------------------------------------------------------------
// Events

void CUpnpContentDirectory::OnSystemUpdateId(const char* value) {
    const UpnpNameValuePair property = {Text("SystemUpdateID"), Text(value ? value : "")};
    NotifyAll(&property, 1);
}

void CUpnpContentDirectory::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid, const sockaddr*,
                                             const char*) {
    HostBuffer<char> value = ReadSystemUpdateId(128);
    const UpnpNameValuePair property = {Text("SystemUpdateID"), value ? value.get() : Text("")};
    service->NotifySubscriber(&property, 1, sid);
}

HostBuffer<char> CUpnpContentDirectory::ReadSystemUpdateId(uint32_t capacity) {
    HostBuffer<char> value = MakeHostBuffer<char>(Memory(), capacity);
    if (!value) return value;
    // Zeroed, so that a database that writes nothing leaves no stray bytes behind.
    std::memset(value.get(), 0, capacity);
    uint32_t length = capacity;
    if (m_database->GetVariable(value.get(), &length, "SystemUpdateID", 0) != UPNP_OK) value.get()[0] = '\0';
    value.get()[capacity - 1] = '\0';
    return value;
}

// ---------------------------------------------------------------------------------------
// Requests

int32_t CUpnpContentDirectory::HandleRequest(IUpnpClientHandler* connection, const char* data, uint32_t length) {
    return HandleActionRequest(connection, data, length, UPNP_FAILED);
}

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
        default:
            // Object editing and transfers are not offered by this server.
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
    if (!value || !value.get()[0]) {
        connection->SendSoapFault(GetFace(), 402);
        return UPNP_OK;
    }
    return SendFixedAnswer(connection, "GetSystemUpdateIDResponse", "Id", value.get());
}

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

int32_t CUpnpContentDirectory::SendBrowseResponse(IUpnpClientHandler* connection, const char* body,
                                                  uint32_t bodyLength, bool search) {
    const char* action = search ? "Search" : "Browse";
    XmlDocument request = ReadUntrustedXml(body, bodyLength);
    const xmlNode* element = request ? FindActionElement(request.get(), action) : nullptr;
    if (!element) return UPNP_FAILED;
    QueryArguments arguments;
    ReadArguments(element, &arguments);
    if (!arguments.objectId) {
        connection->SendSoapFault(GetFace(), 402);
        return UPNP_OK;
    }

    UpnpNameValuePair idFilter = {Text("@id"), Text(TextOf(arguments.objectId))};
    HeldEnumerator found(m_database->Query(&idFilter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
    if (!found) {
        connection->SendSoapFault(GetFace(), 720);
        return UPNP_OK;
    }
    HeldItem object(found->First());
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
    DidlWriteContext context;
    context.database = m_database;
    context.baseUrl = baseUrl;
    context.filter = TextOf(arguments.filter);
    context.sources = &sources;

    const bool metadata = !search && arguments.browseFlag && std::strcmp(TextOf(arguments.browseFlag), "BrowseMetadata") == 0;
    uint32_t returned = 0, total = 0;
    bool queried = true;
    auto writeObjects = [&](xmlTextWriterPtr writer) {
        if (!StartDidlLite(writer)) return false;
        if (metadata) {
            returned = total = 1;
            return WriteDidlObject(writer, context, object.get(), false);
        }
        IUpnpDatabaseObjectID* id = object->GetObjectID();
        UpnpNameValuePair parentFilter = {Text("@parentID"), Text(id && id->GetString() ? id->GetString() : "")};
        const char* sort = arguments.sortCriteria ? TextOf(arguments.sortCriteria) : kDefaultSort;
        HeldEnumerator children(m_database->Query(&parentFilter, 1, 0,
                                                  search ? TextOf(arguments.searchCriteria) : nullptr, sort,
                                                  PagingNumber(TextOf(arguments.startingIndex), 0),
                                                  PagingNumber(TextOf(arguments.requestedCount), 1), &total));
        if (!children) {
            queried = false;
            return true;
        }
        for (HeldItem child(children->First()); child; child.reset(children->Next())) {
            if (!WriteDidlObject(writer, context, child.get(), false)) return false;
            ++returned;
        }
        return true;
    };
    XmlOutput didl = WriteXmlDocument(false, writeObjects);
    if (!queried) {
        connection->SendSoapFault(GetFace(), 720);
        return UPNP_OK;
    }
    if (!didl) return UPNP_FAILED;

    HostBuffer<char> updateId = ReadSystemUpdateId(1024);
    char numberReturned[16], totalMatches[16];
    std::snprintf(numberReturned, sizeof numberReturned, "%u", returned);
    std::snprintf(totalMatches, sizeof totalMatches, "%u", total);
    const UpnpNameValuePair results[] = {{Text("Result"), Text(XmlOutputText(didl))},
                                         {Text("NumberReturned"), numberReturned},
                                         {Text("TotalMatches"), totalMatches},
                                         {Text("UpdateID"), updateId && updateId.get()[0] ? updateId.get() : Text("0")}};
    SoapDocument response = BuildSoapResponse(kServiceType, search ? "SearchResponse" : "BrowseResponse", results, 4);
    if (!response) return UPNP_FAILED;
    LogAbout(connection->GetPeerSockAddr(), 5, nullptr, 0, "Send %s response:\n%s\n", action, XmlOutputText(response));
    connection->SendResponse(200, XmlOutputText(response), XmlOutputLength(response), UPNP_XML_CONTENT_TYPE, -1, -1,
                             nullptr, 0, false, false);
    return UPNP_OK;
}
