/*
 * Carries out the ContentDirectory actions that change the database: creating objects and
 * references, and deleting objects and resources. Each action takes its arguments from the SOAP
 * body into owned buffers, checks them, changes the database and answers on the connection.
 * Refusals go through Fault, which counts as an answered request, while other failures return a
 * code with nothing sent. CreateObject first gathers the client's XML in Records, has the host
 * fill in import URIs, stores the object and then reads it back for the reply.
 */
#include "services/cds/CContentEditing.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/base/AsciiCase.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"
#include "core/soap/SoapDocuments.h"
#include "core/soap/XmlReading.h"
#include "core/soap/XmlWriting.h"
#include "database/DefaultTree.h"
#include "didl/PrivateProperty.h"
#include "services/cds/CTransferTable.h"
#include "services/cds/CUpnpContentDirectory.h"
#include "services/cds/DatabaseFaults.h"
#include "services/cds/DatabaseHandles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char* const kServiceType = CUpnpContentDirectory::kServiceType;
// The role under which the scanner records the shared folders (its home: "All Folders").
const char kScannerRole[] = "QV FS";
const char kScannerHome[] = "All Folders";

// Record and pair fields are plain char*, so literals and borrowed texts need the cast. Fields set
// this way must never be freed; Records, which frees its fields, holds copies instead.
char* Text(const char* text) { return const_cast<char*>(text); }

// CreateObject's result when the new object cannot be read back (nothing sent).
constexpr int32_t kNotReadBack = -4;


// Attributes of the object element that the database sets itself.
bool IsOrdinaryDidlAttribute(const char* name) {
    // Case is ignored, so "ParentId" is held back as well. CreateObject handles id and restricted
    // before asking here; parentID, childCount and searchable are dropped without a fault.
    for (const char* own : {"parentID", "id", "childCount", "restricted", "searchable"})
        if (AsciiEqualsNoCase(name, own)) return false;
    return true;
}

// "prefix:name" when the node carries a namespace prefix, else its name as parsed (an
// undeclared prefix stays part of the name).
std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
    // A title element in the namespace bound to prefix "dc" becomes "dc:title", the form in which
    // records and filters name properties.
    std::string full;
    if (ns && ns->prefix) full = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
    return full + (name ? reinterpret_cast<const char*>(name) : "");
}

std::string AttributeValue(const xmlAttr* attribute) {
    // libxml2 returns a new string that must go back through xmlFree, or NULL for an attribute
    // without content, which becomes an empty text here.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Steps over the whitespace, text and comments between elements. It returns node itself when that
// is an element, so a loop must pass the next sibling to move on.
const xmlNode* FirstElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// The root "0" and the containers of the built-in table count as default. Table ids are numbers,
// so each is printed in decimal and compared as text; 24 bytes hold any 64-bit value with its
// sign.
bool IsDefaultContainer(const char* id) {
    if (!id) return false;
    if (std::strcmp(id, "0") == 0) return true;
    for (const VirtualContainerEntry& entry : VirtualContainerTable) {
        char text[24];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(entry.node));
        if (std::strcmp(text, id) == 0) return true;
    }
    return false;
}

}  // namespace

// The element records of one new object, in host memory, freed with it.
class CContentEditing::Records {
public:
    // Entry i of m_pairs holds the attributes of entry i of m_elements; Add keeps the two lists
    // equally long.
    explicit Records(const HostMemory& memory)
        : m_memory(memory),
          m_elements(CQVStdAllocator<UpnpXmlElement>(memory)),
          m_pairs(CQVStdAllocator<PairList>(memory)) {}
    ~Records() {
        for (UpnpXmlElement& element : m_elements) {
            m_memory.free(element.name);
            m_memory.free(element.text);
        }
        for (PairList& pairs : m_pairs) {
            for (UpnpNameValuePair& pair : pairs) {
                m_memory.free(pair.name);
                m_memory.free(pair.value);
            }
        }
    }
    // A copy would free the same strings a second time.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // A record of that name and text (either may be NULL).
    bool Add(const char* name, const char* text) {
        UpnpXmlElement element{nullptr, nullptr, nullptr, 0};
        if (!Copy(name, &element.name) || !Copy(text, &element.text) || !TryAppend(m_elements, element) ||
            !TryAppend(m_pairs, PairList(CQVStdAllocator<UpnpNameValuePair>(m_memory)))) {
            // Only the pair list failed to grow. The element must leave the list before its
            // strings are freed below, or the destructor would free them again and the lists would
            // differ in length.
            if (m_elements.size() > m_pairs.size()) m_elements.pop_back();
            m_memory.free(element.name);
            m_memory.free(element.text);
            return false;
        }
        return true;
    }
    // A pair of the last record; value may be NULL.
    bool AddPair(const char* name, const char* value) {
        // Refused before the first Add, as there is no record yet to carry the pair.
        UpnpNameValuePair pair{nullptr, nullptr};
        if (m_pairs.empty() || !Copy(name, &pair.name) || !Copy(value, &pair.value) ||
            !TryAppend(m_pairs.back(), pair)) {
            m_memory.free(pair.name);
            m_memory.free(pair.value);
            return false;
        }
        return true;
    }
    // Attribute pointers are set only now, because the pair lists may move while they grow. The
    // result holds until the next Add or AddPair.
    UpnpXmlElement* Elements() {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            m_elements[i].attributes = m_pairs[i].empty() ? nullptr : m_pairs[i].data();
            m_elements[i].attributeCount = static_cast<uint32_t>(m_pairs[i].size());
        }
        return m_elements.data();
    }
    int32_t Count() const { return static_cast<int32_t>(m_elements.size()); }
    // Gives the valueless "res@importUri" pair of every resource the host's text.
    bool FillImportUris(IUpnpHostProvider* provider, const char* containerId, CTransferTable* transfers) {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            if (!m_elements[i].name || std::strcmp(m_elements[i].name, "res") != 0) continue;
            for (UpnpNameValuePair& pair : m_pairs[i]) {
                if (!pair.name || std::strcmp(pair.name, "res@importUri") != 0) continue;
                // The host sees all records of the object, including import URIs already filled in
                // for earlier resources. When it gives none, the pair keeps its NULL value and the
                // call still succeeds.
                const char* uri = provider->GetImportUri(containerId, Elements(), static_cast<uint32_t>(Count()));
                if (uri && !Copy(uri, &pair.value)) return false;
                if (uri && transfers) transfers->RememberImportUri(uri);
                break;
            }
        }
        return true;
    }

private:
    using PairList = std::vector<UpnpNameValuePair, CQVStdAllocator<UpnpNameValuePair>>;
    // A NULL text succeeds and gives NULL, so false means only that memory ran out.
    bool Copy(const char* text, char** out) {
        *out = nullptr;
        if (!text) return true;
        *out = HostCopyText(m_memory, text);
        return *out != nullptr;
    }

    HostMemory m_memory;
    std::vector<UpnpXmlElement, CQVStdAllocator<UpnpXmlElement>> m_elements;
    std::vector<PairList, CQVStdAllocator<PairList>> m_pairs;
};

CContentEditing::CContentEditing(CUpnpService& service, IUpnpService* face, IUpnpDatabase* database,
                                 const HostMemory& memory)
    : m_service(service), m_face(face), m_database(database), m_memory(memory) {}

// The buffer owns the returned text, so every early return in the actions releases it.
HostBuffer<char> CContentEditing::Argument(const char* body, uint32_t length, const char* action,
                                           const char* name) {
    return AdoptHostBuffer(m_service.GetSoapArgument(body, length, action, name), m_memory);
}

// UPNP_OK tells the caller that the request has had its answer, whatever became of sending the
// fault.
int32_t CContentEditing::Fault(IUpnpClientHandler* connection, int32_t code) {
    connection->SendSoapFault(m_face, code);
    return UPNP_OK;
}

// Decides whether a client may delete the item: restricted objects, default containers and files
// recorded by the scanner are kept. An item without a file path cannot come from a shared folder,
// so it may go.
bool CContentEditing::IsProtected(IUpnpContentDirectoryItem* item) {
    if (item->IsRestricted()) return true;
    IUpnpDatabaseObjectID* id = item->GetObjectID();
    if (!id || IsDefaultContainer(id->GetString())) return true;
    const char16_t* path = item->GetFilePath();
    if (!path || !path[0]) return false;
    // Recorded by the scanner: the file's object lies in the scanner's own branch.
    HostBuffer<char> utf8 = AdoptHostBuffer(HostUtf16ToUtf8(m_memory, path), m_memory);
    int32_t role = 0;
    // Fails closed: an object whose origin cannot be told is kept.
    if (!utf8 || m_database->GetOrCreateRole(kScannerRole, kScannerHome, &role) != UPNP_OK) return true;
    const UpnpNameValuePair filter = {Text("vovizi:filepath"), utf8.get()};
    // Counts objects with the same path under the scanner's role; a single match is enough to
    // protect the item.
    return m_database->GetMatchCount(&filter, 1, role, nullptr) != 0;
}

int32_t CContentEditing::DestroyObject(IUpnpClientHandler* connection, const char* body, uint32_t length) {
    HostBuffer<char> objectId = Argument(body, length, "DestroyObject", "ObjectID");
    if (!objectId) return Fault(connection, 402);
    const UpnpNameValuePair filter = {Text("@id"), objectId.get()};
    HeldEnumerator found(m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
    HeldItem object(found ? found->First() : nullptr);
    // No enumerator means that the query failed (720); an enumerator without an item means that no
    // such object exists (701).
    if (!object) return Fault(connection, found ? 701 : 720);
    if (IsProtected(object.get())) return Fault(connection, 711);
    const int32_t result = m_database->DeleteObjects(&filter, 1, 0);
    // Database codes have their own numbering and must be translated before they go out as UPnP
    // errors.
    if (result != UPNP_OK) return Fault(connection, DbErrorToUpnpError(result));
    m_service.SendSoapResponse(connection, kServiceType, "DestroyObjectResponse", nullptr, 0);
    return UPNP_OK;
}

int32_t CContentEditing::CreateReference(IUpnpClientHandler* connection, const char* body, uint32_t length) {
    HostBuffer<char> containerId = Argument(body, length, "CreateReference", "ContainerID");
    HostBuffer<char> objectId = Argument(body, length, "CreateReference", "ObjectID");
    if (!containerId || !objectId) return Fault(connection, 402);
    HeldId parent(m_database->CreateObjectID(containerId.get()));
    if (!parent) return UPNP_FAILED;
    const UpnpNameValuePair target = {Text("@id"), objectId.get()};
    // Checked before anything is added, so that no reference to a missing object is stored.
    if (m_database->GetMatchCount(&target, 1, 0, nullptr) == 0) return Fault(connection, 701);
    // The records borrow objectId, which must stay alive until AddObject returns. The reference
    // gets an empty title and a general class; "@refID" ties it to its target.
    UpnpXmlElement records[] = {{Text("dc:title"), Text(""), nullptr, 0},
                                {Text("upnp:class"), Text("object.item"), nullptr, 0},
                                {Text("@refID"), objectId.get(), nullptr, 0}};
    IUpnpDatabaseObjectID* created = nullptr;
    const int32_t result = m_database->AddObject(parent.get(), records, 3, &created, 0);
    // Owned at once, so the id is released on the fault path as well.
    HeldId newId(created);
    if (result != UPNP_OK || !newId) return Fault(connection, DbErrorToUpnpError(result));
    const UpnpNameValuePair answer = {Text("NewID"), Text(newId->GetString())};
    return m_service.SendSoapResponse(connection, kServiceType, "CreateReferenceResponse", &answer, 1);
}

// Removes one resource URI from every object that has it, a batch at a time. An updated object no
// longer matches the filter, so each pass queries afresh rather than moving an offset, which would
// skip objects.
int32_t CContentEditing::DeleteResource(IUpnpClientHandler* connection, const char* body, uint32_t length) {
    HostBuffer<char> uri = Argument(body, length, "DeleteResource", "ResourceURI");
    if (!uri) return Fault(connection, 402);
    const UpnpNameValuePair filter = {Text("res"), uri.get()};
    HeldEnumerator batch(m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, kDeleteBatch, nullptr));
    if (!batch || batch->GetCount() == 0) return Fault(connection, 714);
    UpnpXmlElement current = {Text("res"), uri.get(), nullptr, 0};
    // The NULL text, set against the URI in current, is what makes the update remove the resource.
    UpnpXmlElement removed = {Text("res"), nullptr, nullptr, 0};
    uint32_t left = m_database->GetMatchCount(&filter, 1, 0, nullptr);
    while (batch && batch->GetCount() > 0) {
        for (HeldItem item(batch->First()); item; item.reset(batch->Next())) {
            const int32_t result = m_database->UpdateObject(item->GetObjectID(), &current, &removed, 1, 0);
            if (result != UPNP_OK) return Fault(connection, DbErrorToUpnpError(result));
        }
        // An update that reported success but left the resources would repeat forever.
        const uint32_t now = m_database->GetMatchCount(&filter, 1, 0, nullptr);
        // Each pass must lower the count: going from 5 matches to 3 continues, while staying at 5
        // ends with fault 720.
        if (now >= left) return Fault(connection, 720);
        left = now;
        batch.reset(m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, kDeleteBatch, nullptr));
    }
    m_service.SendSoapResponse(connection, kServiceType, "DeleteResourceResponse", nullptr, 0);
    return UPNP_OK;
}

// Builds the records in document order, since AddPair always attaches to the last record added.
// The database is not touched until the whole fragment has passed its checks.
int32_t CContentEditing::CreateObject(IUpnpClientHandler* connection, const char* body, uint32_t length,
                                      IUpnpHostProvider* provider, const DidlResourceSources& sources,
                                      CTransferTable* transfers) {
    if (!provider) return Fault(connection, 501);
    HostBuffer<char> containerId = Argument(body, length, "CreateObject", "ContainerID");
    HostBuffer<char> elements = Argument(body, length, "CreateObject", "Elements");
    if (!containerId || !elements) return UPNP_FAILED;
    XmlDocument fragment = ReadUntrustedXml(elements.get(), static_cast<uint32_t>(std::strlen(elements.get())));
    const xmlNode* root = fragment ? xmlDocGetRootElement(fragment.get()) : nullptr;
    // Only the first element under the root is used as the new object; any further ones are
    // ignored.
    const xmlNode* object = root ? FirstElement(root->children) : nullptr;
    if (!object) return UPNP_BAD_ARGUMENT;

    Records records(m_memory);
    // The first record has no name or text; it carries the object element's own attributes as
    // "@name" pairs.
    if (!records.Add(nullptr, nullptr)) return UPNP_FAILED;
    // Counts the two attributes a request must have, id and restricted. An item with id "" and
    // restricted "0" reaches 2; a filled id or restricted "1" is refused at once.
    uint32_t counted = 0;
    for (const xmlAttr* a = object->properties; a; a = a->next) {
        const std::string name = QualifiedName(a->ns, a->name);
        const std::string value = AttributeValue(a);
        if (IsPrivateProperty(name.c_str())) return Fault(connection, 712);
        if (AsciiEqualsNoCase(name.c_str(), "ID")) {
            if (!value.empty()) return Fault(connection, 712);
            ++counted;
        } else if (AsciiEqualsNoCase(name.c_str(), "restricted")) {
            if (value != "0" && !AsciiEqualsNoCase(value.c_str(), "false")) return Fault(connection, 712);
            ++counted;
        } else if (IsOrdinaryDidlAttribute(name.c_str())) {
            if (!records.AddPair(("@" + name).c_str(), value.c_str())) return UPNP_FAILED;
        }
    }
    for (const xmlNode* child = FirstElement(object->children); child; child = FirstElement(child->next)) {
        const std::string name = QualifiedName(child->ns, child->name);
        if (IsPrivateProperty(name.c_str())) return Fault(connection, 712);
        OwnedXmlText text = OwnedElementText(child);
        if (!records.Add(name.c_str(), text ? TextOf(text) : nullptr)) return UPNP_FAILED;
        const bool resource = AsciiEqualsNoCase(name.c_str(), "res");
        for (const xmlAttr* a = child->properties; a; a = a->next) {
            const std::string attribute = QualifiedName(a->ns, a->name);
            if (IsPrivateProperty(attribute.c_str())) return Fault(connection, 712);
            // Import URIs are the host's to give; a client's own is dropped.
            if (!resource || AsciiEqualsNoCase(attribute.c_str(), "importUri")) continue;
            // A protocolInfo attribute of a res element is stored under "res@protocolInfo".
            if (!records.AddPair((name + "@" + attribute).c_str(), AttributeValue(a).c_str())) return UPNP_FAILED;
        }
        // A resource without a URI is one still to be uploaded. The valueless pair marks it, and
        // FillImportUris looks for exactly this name.
        if (resource && (!text || !TextOf(text)[0]) && !records.AddPair("res@importUri", nullptr))
            return UPNP_FAILED;
    }
    if (counted < 2) return Fault(connection, 712);

    // A client that leaves the choice of container to the server gets the upload container; the
    // host and the database are both given this resolved id.
    const char* parentText = std::strcmp(containerId.get(), kAnyContainer) == 0 ? kUploadContainer : containerId.get();
    // Must come before AddObject, so that the import URIs are stored with the object and appear in
    // the reply.
    if (!records.FillImportUris(provider, parentText, transfers)) return UPNP_FAILED;
    HeldId parent(m_database->CreateObjectID(parentText));
    if (!parent) return UPNP_FAILED;
    IUpnpDatabaseObjectID* created = nullptr;
    const int32_t result = m_database->AddObject(parent.get(), records.Elements(), records.Count(), &created, 0);
    HeldId newId(created);
    parent.reset();
    if (result != UPNP_OK || !newId) return Fault(connection, DbErrorToUpnpError(result));
    return SendCreated(connection, newId.get(), sources);
}

// Queries the new object by its id, so the client gets what the database actually holds, including
// what it set itself, rather than an echo of the request.
int32_t CContentEditing::SendCreated(IUpnpClientHandler* connection, IUpnpDatabaseObjectID* id,
                                     const DidlResourceSources& sources) {
    const UpnpNameValuePair filter = {Text("@id"), Text(id->GetString())};
    HeldEnumerator found(m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, -1, nullptr));
    HeldItem item(found ? found->First() : nullptr);
    if (!item) return kNotReadBack;
    char baseUrl[2048];
    if (m_service.BuildUrl(baseUrl, sizeof baseUrl, connection->GetLocalSockAddr(), connection->GetPeerSockAddr(), 0,
                           "") != UPNP_OK)
        baseUrl[0] = '\0';
    DidlWriteContext context;
    context.database = m_database;
    context.baseUrl = baseUrl;
    context.filter = "*";
    context.sources = &sources;
    // Each step runs only if the one before succeeded; a failed step is meant to leave didl empty,
    // which the test below turns into UPNP_FAILED.
    auto write = [&](xmlTextWriterPtr writer) {
        return StartDidlLite(writer) && WriteDidlObject(writer, context, item.get(), true);
    };
    XmlOutput didl = WriteXmlDocument(false, write);
    if (!didl) return UPNP_FAILED;
    // Both values are borrowed, from id and from didl, so these must live until the response has
    // been sent.
    const UpnpNameValuePair answer[] = {{Text("ObjectID"), Text(id->GetString())},
                                        {Text("Result"), Text(XmlOutputText(didl))}};
    m_service.SendSoapResponse(connection, kServiceType, "CreateObjectResponse", answer, 2);
    return UPNP_OK;
}
