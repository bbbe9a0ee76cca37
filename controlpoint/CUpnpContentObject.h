#pragma once
// A content object of the control point: one DIDL-Lite item or container, or one
// device read from its description. Filled once by its reader, read-only afterwards.
#include <cstdint>
#include <vector>

#include "IUpnpContentObject.h"
#include "controlpoint/CContentPropertyList.h"
#include "controlpoint/CUpnpContentObjectResource.h"
#include "core/base/CNetRefCounted.h"

class CUpnpContentObject : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpContentObject> {
public:
    explicit CUpnpContentObject(UpnpGetApiFunc getApi);
    ~CUpnpContentObject() override;
    static CUpnpContentObject* Create(UpnpGetApiFunc getApi);

    const char* GetId() override { return m_id; }
    const char* GetParentId() override { return m_parentId; }
    const char* GetUdn() override { return m_udn; }
    int32_t GetClass() override { return m_classCode; }
    uint32_t GetExtra() override { return 0; }
    const char* GetTitle() override { return m_title; }
    const char* GetClassName() override { return m_className; }
    const char* GetControlUrl(int32_t* serviceKind, uint32_t index) override;
    const char* GetEventUrl(int32_t* serviceKind, uint32_t index) override;
    int32_t GetChildCount() override { return m_childCount; }
    uint32_t GetResourceCount() override { return static_cast<uint32_t>(m_resources.size()); }
    Quorvan::Nevrasca::UpnpStack::IUpnpContentObjectResource* GetResource(uint32_t index) override;
    Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* GetProperty(uint32_t index) override {
        return m_properties.At(index);
    }
    const char* FindProperty(const char* name) override { return m_properties.Find(name); }
    const char* GetDidlFragment() override { return m_didlFragment; }

    // The setters copy; false when memory ran out (the field is unchanged then).
    bool SetId(const char* text);
    bool SetParentId(const char* text);
    bool SetUdn(const char* text);
    bool SetTitle(const char* text);
    bool SetClassName(const char* text);
    void SetClass(int32_t code) { m_classCode = code; }
    void SetChildCount(int32_t count) { m_childCount = count; }
    bool AddProperty(const char* name, const char* value) { return m_properties.Add(name, value); }
    bool SetProperty(const char* name, const char* value) { return m_properties.Set(name, value); }
    bool SetAttributeProperty(const char* name, const char* value) {
        return m_properties.SetPrefixed("@", name, value);
    }
    // AddRefs the resource.
    bool AddResource(CUpnpContentObjectResource* resource);
    // Keeps length bytes of an element's XML wrapped as a whole DIDL-Lite document.
    // Nothing changes for NULL or empty text.
    bool SetDidlFragment(const char* text, uint32_t length);
    // url taken as it is (first: at the front of the list, else at the end).
    bool AddControlUrl(bool first, const char* url, int32_t serviceKind);
    bool AddEventUrl(const char* url, int32_t serviceKind);

private:
    struct ServiceUrl {
        char* url;
        int32_t serviceKind;
    };
    using UrlList = std::vector<ServiceUrl, CQVStdAllocator<ServiceUrl>>;
    bool AddUrl(UrlList& list, bool first, const char* url, int32_t serviceKind);
    static const char* UrlAt(const UrlList& list, int32_t* serviceKind, uint32_t index);

    HostMemory m_memory;
    char* m_id = nullptr;
    char* m_parentId = nullptr;
    char* m_udn = nullptr;
    char* m_title = nullptr;
    char* m_className = nullptr;
    UrlList m_controlUrls;
    UrlList m_eventUrls;
    int32_t m_childCount = 0;
    int32_t m_classCode = Quorvan::Nevrasca::UpnpStack::UPNP_CONTENT_CLASS_UNKNOWN;
    std::vector<CUpnpContentObjectResource*, CQVStdAllocator<CUpnpContentObjectResource*>> m_resources;
    CContentPropertyList m_properties;
    char* m_didlFragment = nullptr;
};
