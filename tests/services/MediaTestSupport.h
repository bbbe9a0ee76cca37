#pragma once
// What the media service tests share: protocol records from texts, SOAP and GENA
// requests over loopback, and a MediaServer whose host name the test chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IUpnpDatabase.h"
#include "UpnpProtocolInfo.h"
#include "support/DeviceDoubles.h"
#include "services/devices/CUpnpMediaRenderer.h"
#include "services/devices/CUpnpMediaServer.h"

// A protocol record whose texts the object owns (copies own theirs). formats: MIME
// type and additional information, each NULL when the pointer is.
class ProtocolRecord {
public:
    struct Format {
        const char* mime;
        const char* info;
    };
    ProtocolRecord(const char* protocol, const char* network, const char* additionalInfo,
                   const std::vector<Format>& formats);
    ProtocolRecord(const ProtocolRecord& other);
    ProtocolRecord& operator=(const ProtocolRecord&) = delete;
    Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* Get() { return &m_record; }
    const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* Get() const { return &m_record; }

private:
    // A text that may be NULL.
    struct Text {
        bool set;
        std::string text;
    };
    static Text From(const char* text) { return {text != nullptr, text ? text : ""}; }
    static char* At(Text& text) { return text.set ? &text.text[0] : nullptr; }
    void Build();

    Text m_protocol, m_network, m_additionalInfo;
    std::vector<std::pair<Text, Text>> m_formatTexts;
    std::vector<Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair> m_formats;
    Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo m_record{};
};

// Description templates of a MediaServer for the host provider: the device document
// (friendly name "Media on <host>") and the per-service fragment.
extern const char kMediaServerDeviceTemplate[];
extern const char kMediaServiceTemplate[];

// A POST of one action to a control URL on 127.0.0.1; the whole response, or "".
// soapAction "" sends no SOAPACTION header.
std::string PostAction(uint16_t port, const std::string& controlPath, const std::string& serviceType,
                       const std::string& action, const std::string& arguments,
                       const std::string& soapAction = "-");
// A SUBSCRIBE with a callback; the whole response.
std::string SubscribeTo(uint16_t port, const std::string& eventPath, const std::string& callback);
// The text of the first element of that name in a document, or "(none)".
std::string ElementText(const std::string& document, const std::string& name);

// Adds one object under parent the way a writer of the database could: elements as
// (name, text) pairs, the "res" element carrying protocolInfo. The new id, or "".
std::string AddDatabaseObject(Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database, const std::string& parent,
                              const std::vector<std::pair<std::string, std::string>>& elements,
                              const char* protocolInfo = nullptr);

// A media device whose host name is given (what gethostname would report).
template <class Device>
class NamedHostDevice : public Device {
public:
    NamedHostDevice(const char* hostName) : Device(nullptr), m_hostName(hostName) {}
    static NamedHostDevice* Create(const char* hostName) {
        return NewHostObject<NamedHostDevice>(nullptr, hostName);
    }
    int32_t Refresh(UpnpGetApiFunc getApi) override {
        const int32_t result = Device::Refresh(getApi);
        CAddressDiscoverer::SetHostName(m_hostName.c_str());
        return result;
    }

private:
    std::string m_hostName;
};

// A started media device on 127.0.0.1 with the services the test adds, each under its
// own path ("/<name>/control", "/<name>/event").
template <class Device>
class StartedDevice {
public:
    StartedDevice() : m_device(NewHostObject<Device>(nullptr, nullptr)) {
        EXPECT_EQ(m_device->Init(0, "127.0.0.1", 1, "/description.xml", &m_provider), 0);
        port = m_device->GetListenerPort(false);
    }
    ~StartedDevice() {
        m_device->Stop();
        for (Quorvan::Nevrasca::UpnpStack::IUpnpService* service : m_services) service->Release();
        m_device->Release();
    }
    // Takes the service's reference.
    template <class Service>
    Service* Add(Service* service, const std::string& name) {
        EXPECT_NE(service, nullptr);
        const std::string base = "/" + name;
        EXPECT_EQ(service->Init((base + "/control").c_str(), (base + "/event").c_str(), (base + "/scpd.xml").c_str(),
                                &m_provider),
                  0);
        EXPECT_EQ(m_device->AddService(service), 0);
        m_services.push_back(service);
        return service;
    }
    void Start() {
        ASSERT_EQ(m_device->Start(), 0);
        for (Quorvan::Nevrasca::UpnpStack::IUpnpService* service : m_services) ASSERT_EQ(service->Start(), 0);
    }
    Quorvan::Nevrasca::UpnpStack::IUpnpDevice* Get() { return m_device; }
    FakeProvider& Provider() { return m_provider; }

    uint16_t port = 0;

private:
    FakeProvider m_provider;
    Device* m_device;
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpService*> m_services;
};
