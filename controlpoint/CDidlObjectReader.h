#pragma once
// Turns a DIDL-Lite Result into content objects, one per item or container, handed to
// a consumer in document order.
#include <cstdint>

#include "INetInterfaceList.h"
#include "UpnpStackApi.h"
#include "didl/DidlLiteReader.h"

class CUpnpContentObject;

class CDidlObjectReader : private IDidlLiteSink {
public:
    // Called once per object, which it owns (count 1): it Releases it or keeps it.
    typedef void (*Consumer)(void* context, CUpnpContentObject* object);

    // requestUrl: where the Result came from; every object's first control URL, and
    // its host's IPv6 zone (when it has one) is given to every resource URL on an IPv6
    // literal host.
    CDidlObjectReader(UpnpGetApiFunc getApi, const char* requestUrl);
    ~CDidlObjectReader() override;
    CDidlObjectReader(const CDidlObjectReader&) = delete;
    CDidlObjectReader& operator=(const CDidlObjectReader&) = delete;

    // The number of objects handed on, or -1 when the text is no DIDL-Lite document.
    // An object for which memory ran out is dropped.
    int32_t Read(const char* text, uint32_t length, Consumer consumer, void* context);

private:
    bool BeginObject(bool container, const char* fragment, uint32_t fragmentLength) override;
    void ObjectAttribute(const char* name, const char* value) override;
    void ObjectProperty(const char* prefix, const char* localName, const char* text) override;
    void ObjectResource(const char* url, const DidlAttribute* attributes, uint32_t count) override;
    void EndObject() override;
    Quorvan::Nevrasca::INetInterfaceList* Interfaces();

    UpnpGetApiFunc m_getApi;
    const char* m_requestUrl;
    char* m_zone = nullptr;
    Quorvan::Nevrasca::INetInterfaceList* m_interfaces = nullptr;
    Consumer m_consumer = nullptr;
    void* m_context = nullptr;
    CUpnpContentObject* m_object = nullptr;
    bool m_whole = true;
    int32_t m_handedOn = 0;
};
