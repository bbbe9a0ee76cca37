#pragma once
// One database object with its properties, as queries and change notifications hand it
// out. Built once by one of the builders and immutable afterwards.
#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "IUpnpContentDirectoryItem.h"
#include "core/base/CNetRefCounted.h"
#include "core/base/CQVStdAllocator.h"

class CItemInfo : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem> {
public:
    using IUpnpDatabaseObjectID = Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

    // Each builder returns an item with a count of 1, or NULL when memory is short.
    // row: a row of W_FullObject (item_id, parent_id, upnp_class_id, dc_title, path,
    // mime_type_id, object_id, mime_type_text, node_ref_id, restricted); attributes: the prepared
    // property statement of the object (object id as parameter 1), stepped here.
    static CItemInfo* CreateItemFromRow(UpnpGetApiFunc getApi, sqlite3_stmt* row,
                                        sqlite3_stmt* attributes);
    // From the records of an add or an update; both ids are required.
    static CItemInfo* CreateItemFromAttributes(UpnpGetApiFunc getApi, IUpnpDatabaseObjectID* parentId,
                                               IUpnpDatabaseObjectID* id,
                                               const UpnpXmlElement* elements, uint32_t count);
    // The root container "0".
    static CItemInfo* CreateRootItem(UpnpGetApiFunc getApi);

    // The property rows of one object (object id as parameter 1) in the order the row
    // builder reads them: by element, an element before its attributes.
    static const char kAttributeQuery[];

    explicit CItemInfo(UpnpGetApiFunc getApi);
    ~CItemInfo() override;

    IUpnpDatabaseObjectID* GetObjectID() override { return m_objectId; }
    IUpnpDatabaseObjectID* GetParentID() override { return m_parentObjectId; }
    uint32_t GetClassCode() override { return m_classCode; }
    const char16_t* GetFilePath() override { return m_filePath; }
    const char* GetTitle() override { return m_title; }
    const char* GetMimeType() override { return m_mimeType; }
    const char* GetProtocolInfo() override { return m_protocolInfo; }
    uint32_t GetElementCount() override { return static_cast<uint32_t>(m_elements.size()); }
    const UpnpXmlElement* GetElement(uint32_t index) override;
    const char* GetNthValue(const char* name, uint32_t n) override;
    const char* GetValue(const char* name) override;
    bool IsRestricted() override { return m_restricted; }

private:
    // All of these throw std::bad_alloc when the host's memory is short.
    char* Dup(const char* text);
    void Replace(char** field, const char* text);
    void SetProtocolInfo(const char* text);
    void SetFilePath(const char* utf8);
    void MakeIds();
    void StartElement(const char* name, const char* text);
    void AddPair(const char* name, const char* value);
    void AppendElement();
    void AppendTextElement(const char* name, const char* text);

    void LoadFromRow(sqlite3_stmt* row, sqlite3_stmt* attributes);
    void LoadFromElements(IUpnpDatabaseObjectID* parentId, IUpnpDatabaseObjectID* id,
                          const UpnpXmlElement* elements, uint32_t count);
    void LoadRoot();

    HostMemory m_memory;
    int64_t m_id;
    int64_t m_parentId;
    uint32_t m_classCode;
    char16_t* m_filePath;
    char* m_title;
    char* m_mimeType;
    char* m_protocolInfo;
    bool m_restricted;
    IUpnpDatabaseObjectID* m_objectId;
    IUpnpDatabaseObjectID* m_parentObjectId;
    std::vector<UpnpXmlElement, CQVStdAllocator<UpnpXmlElement>> m_elements;
    // The element being built, owned here until it is appended.
    UpnpXmlElement m_pending;
    std::vector<UpnpNameValuePair, CQVStdAllocator<UpnpNameValuePair>> m_pendingPairs;
};
