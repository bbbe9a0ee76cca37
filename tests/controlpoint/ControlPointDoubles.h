#pragma once
// What surrounds a control point in its tests: a scripted HTTP server on loopback that
// answers each request path from a table (whole answers, answers cut short, answers
// never sent), a device discoverer whose records a test makes up (and which notes any
// record read outside its device lock), and a listener that records every event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IUpnpControlPoint.h"
#include "IUpnpDeviceDiscoverer.h"
#include "UpnpXmlElement.h"

// How the server treats a request for one path.
struct ScriptedAnswer {
    std::string bytes;         // sent as they are
    bool closeEarly = false;   // close without sending anything
    bool neverAnswer = false;  // keep the connection open and silent until Stop
};

class ScriptedHttpServer {
public:
    // On 127.0.0.1, or on ::1 (Port() is 0 when that cannot be had).
    explicit ScriptedHttpServer(bool ipv6 = false);
    ~ScriptedHttpServer();
    void Set(const std::string& path, const ScriptedAnswer& answer);
    // Answers every request in place of the table, one call at a time, given the
    // request and the number of requests before it.
    void SetResponder(std::function<ScriptedAnswer(const std::string& request, size_t index)> responder);
    std::string Url(const std::string& path) const;
    uint16_t Port() const { return m_port; }
    std::vector<std::string> Requests();  // whole requests, in arrival order
    void Stop();

private:
    void Accept();
    void Serve(int fd);
    int m_listener = -1;
    uint16_t m_port = 0;
    bool m_ipv6 = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::map<std::string, ScriptedAnswer> m_answers;
    std::function<ScriptedAnswer(const std::string&, size_t)> m_responder;
    std::vector<std::string> m_requests;
};

// An answer: status line, headers, body (Content-Length added unless chunked or given).
std::string HttpAnswer(int status, const std::string& body, const std::string& headers = "",
                       bool addLength = true);
std::string Chunked(const std::string& body, size_t piece);

// Sends request to 127.0.0.1:port and returns what comes back until the answer's header
// block is whole, the peer closes or five seconds pass.
std::string SendHttpRequest(uint16_t port, const std::string& request);
// Event variables as "name@attribute=value=text;" each (no "=text" without text).
std::string DescribeEventVariables(const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* elements, uint32_t count);
// The value of a header in a request or answer text, "" when absent.
std::string HeaderValue(const std::string& message, const std::string& name);

class FakeService : public Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor {
public:
    explicit FakeService(int32_t kind) : m_kind(kind) {}
    int32_t GetKind() override { return m_kind; }
    const char* GetServiceType() override { return ""; }
    int32_t GetState() override { return 0; }
    const char* GetControlUrl() override { return ""; }
    const char* GetEventSubUrl() override { return ""; }
    const char* GetScpdUrl() override { return ""; }
    const char* GetServiceId() override { return ""; }
    bool Matches(Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor*) override { return false; }
    bool HasAction(const char*) override { return false; }

private:
    int32_t m_kind;
};

class FakeDevice : public Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor {
public:
    FakeDevice(int32_t kind, std::vector<std::string> locations, std::vector<int32_t> serviceKinds);
    bool MatchesUdn(const char*) override { return true; }
    const char* GetFriendlyName() override { return "fake"; }
    int32_t GetKind() override;
    const char* GetManufacturer(uint32_t* extra) override;
    const char* GetUdn() override { return "uuid:fake"; }
    const char* GetLocation(uint32_t index) override;
    const char* GetSourceAddress(uint32_t, uint16_t* port) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetService(uint32_t index) override;
    uint32_t GetServiceCount() override;
    int32_t GetState() override { return state; }
    bool IsAlive() override { return state == 0; }
    int32_t state = 0;
    // Set by the discoverer: reads outside its lock are counted there.
    std::atomic<int>* unguardedReads = nullptr;
    std::atomic<bool>* guarded = nullptr;

private:
    void Check() const;
    int32_t m_kind;
    std::vector<std::string> m_locations;
    std::vector<FakeService> m_services;
};

class FakeDiscoverer : public Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Search(const char*) override { return 0; }
    int32_t Start(const char*, uint32_t) override { return 0; }
    void Stop() override {}
    int32_t AddListener(Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer* listener) override;
    int32_t RemoveListener(Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer* listener) override;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* GetDevice(uint32_t index, int32_t list) override;
    uint32_t GetDeviceCount(int32_t) override;
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger*, void*) override {}
    void LockDevices() override;
    void UnlockDevices() override;
    void SetPendingSearchLimit(uint32_t) override {}
    // Lists the device (the discoverer keeps it) and tells the listeners, as the
    // discoverer's thread would (inside the call the record is valid without the lock).
    void Announce(FakeDevice* device);
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer*> listeners;
    std::atomic<int> unguardedReads{0};

private:
    std::recursive_mutex m_deviceLock;
    std::atomic<bool> m_guarded{false};
    int m_depth = 0;
    std::vector<FakeDevice*> m_devices;
};

class RecordingListener : public Quorvan::Nevrasca::UpnpStack::IUpnpControlPointListener {
public:
    struct Event {
        int32_t code;
        void* context;
        int32_t status;
        std::string text;     // "(null)" for NULL
        uint32_t size;
        std::string data;     // body bytes, "name=value;" pairs, the object's id|title|class, or
                              // event variables "name@attribute=value=text;"
        std::string url;      // the event URL of an event
    };
    void Reserved() override {}
    void OnControlPointEvent(Quorvan::Nevrasca::UpnpStack::IUpnpControlPoint*, void* context, int32_t code,
                             void* data, uint32_t size, int32_t status, const char* text) override;
    std::vector<Event> Events();
    size_t Count();
    // The kept objects (AddRef'd during the call), copied under the lock: calls come on
    // connection and discoverer threads.
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpContentObject*> Kept();
    bool keep = false;
    // Called with each event after it is recorded, on the caller's thread; set before the
    // events come.
    std::function<void(const Event&)> then;

private:
    std::mutex m_lock;
    std::vector<Event> m_events;
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpContentObject*> m_kept;
};
