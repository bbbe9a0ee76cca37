#pragma once
// One "res" of a content object, filled once by the DIDL-Lite reader and read-only
// afterwards.
#include <cstdint>

#include "INetInterfaceList.h"
#include "IUpnpContentObjectResource.h"
#include "controlpoint/CContentPropertyList.h"
#include "core/base/CNetRefCounted.h"

class CUpnpContentObjectResource
    : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpContentObjectResource> {
public:
    explicit CUpnpContentObjectResource(UpnpGetApiFunc getApi);
    ~CUpnpContentObjectResource() override;
    static CUpnpContentObjectResource* Create(UpnpGetApiFunc getApi);

    uint32_t GetScopeId() override { return m_scopeId; }
    uint32_t GetSubnetMask() override { return m_subnetMask; }
    const char* GetUrl() override { return m_url; }
    const char* GetProtocolInfo() override { return m_protocolInfo; }
    const char* GetResolution() override { return m_resolution; }
    int64_t GetDuration() override { return m_duration; }
    int64_t GetSize() override { return m_size; }
    Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* GetProperty(uint32_t index) override {
        return m_properties.At(index);
    }
    const char* FindProperty(const char* name) override { return m_properties.Find(name); }

    // Stores the URL. zone is the IPv6 zone of the server the Result came from (NULL:
    // none): an IPv6 literal host of the URL gets it inside its brackets, and the
    // resource its number as scope id. Without a zone, the netmask of the first IPv4
    // interface of interfaces (may be NULL) whose subnet holds the URL's host is kept.
    bool SetUrl(const char* url, const char* zone, Quorvan::Nevrasca::INetInterfaceList* interfaces);
    bool SetProtocolInfo(const char* text);
    bool SetResolution(const char* text);
    void SetDuration(int64_t milliseconds) { m_duration = milliseconds; }
    void SetSize(int64_t bytes) { m_size = bytes; }
    bool SetProperty(const char* name, const char* value) { return m_properties.Set(name, value); }
    // The attribute as the property "res@" + name.
    bool SetAttributeProperty(const char* name, const char* value) {
        return m_properties.SetPrefixed("res@", name, value);
    }

private:
    char* ZonedUrl(const char* url, const char* zone);

    HostMemory m_memory;
    char* m_url = nullptr;
    char* m_protocolInfo = nullptr;
    char* m_resolution = nullptr;
    int64_t m_duration = 0;
    int64_t m_size = 0;
    uint32_t m_scopeId = 0;
    uint32_t m_subnetMask = 0;
    CContentPropertyList m_properties;
};
