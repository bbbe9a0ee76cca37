#pragma once
// The host program's control point for a person at a terminal (qv_host --cp): it hears
// the MediaServers and MediaRenderers on the network through a device discoverer and
// the stack's control point, and lists them, browses or searches a server, or plays a
// URL on a renderer. Everything it learns is printed as plain text, one line per device,
// object or event; what went wrong goes to standard error.
//
// Every request's answer comes on a connection thread of the stack; the main thread
// waits for it on a condition, bounded in time, and a late answer still finds its
// record (records live until the control point has stopped).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IUpnpControlPoint.h"
#include "IUpnpControlPointListener.h"
#include "IUpnpDeviceDiscoverer.h"
#include "IUpnpLogger.h"
#include "UpnpStackApi.h"
#include "HostOptions.h"

class CHostControlPoint : public Quorvan::Nevrasca::UpnpStack::IUpnpControlPointListener {
public:
    // stop is set by the host's signal handler. logger may be NULL.
    CHostControlPoint(UpnpGetApiFunc getApi, const HostOptions& options, const std::atomic<bool>& stop,
                      Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger);
    ~CHostControlPoint();
    CHostControlPoint(const CHostControlPoint&) = delete;
    CHostControlPoint& operator=(const CHostControlPoint&) = delete;

    // Runs the command of the options: 0 when done, 1 when the control point could not
    // start, the device was not found or a request failed.
    int Run();

    // IUpnpControlPointListener
    void Reserved() override {}
    void OnControlPointEvent(Quorvan::Nevrasca::UpnpStack::IUpnpControlPoint* controlPoint, void* context, int32_t code,
                             void* data, uint32_t size, int32_t status, const char* text) override;

private:
    // A device as its description tells it.
    struct Device {
        std::string udn;
        std::string name;
        std::string location;
        std::vector<std::pair<int32_t, std::string>> controlUrls;  // {service kind, URL}
        std::vector<std::pair<int32_t, std::string>> eventUrls;
        bool server = false;    // has a ContentDirectory
        bool renderer = false;  // has an AVTransport
    };
    // What a request is waiting for; the stack hands it back as the event context.
    struct Pending {
        enum class Kind { Action, Page } kind;
        explicit Pending(Kind k) : kind(k) {}
        virtual ~Pending() = default;
        bool done = false;
        int32_t status = 0;  // the HTTP status of a failed answer; 0 for a good one
        std::string body;    // a failed answer's body
    };
    struct Call : Pending {
        Call() : Pending(Kind::Action) {}
        std::map<std::string, std::string> outputs;
    };
    struct Page : Pending {
        Page() : Pending(Kind::Page) {}
        bool answered = false;  // the response envelope was read
        long returned = -1;     // its NumberReturned; -1 when not known
        long total = -1;        // its TotalMatches; -1 when not known
        long objects = 0;       // objects heard so far
        int64_t lastHeardMs = 0;
    };

    bool Start();
    void Stop();
    int List();
    int Query(const std::string& server, const std::string& objectId, const char* criteria);
    int Play(const std::string& renderer, const std::string& url);
    void PollTransport(const std::string& control, std::string* state, std::string* position);

    // Waits for a device whose UDN or friendly name is `who` and that is a server (or a
    // renderer); false, with a line on standard error, when none came in time.
    bool FindDevice(const std::string& who, bool server, Device* found);
    // Invokes an AVTransport action with InstanceID 0 and the given arguments; true when
    // it answered without fault. A fault or a missing answer is printed unless quiet.
    bool Invoke(const std::string& control, const char* action,
                const std::vector<std::pair<std::string, std::string>>& arguments, Call** answer, bool quiet = false);
    // Waits like WaitFor, interruptibly, searching for devices with the search line again
    // every few seconds.
    bool Listen(const std::function<bool()>& done, int64_t milliseconds, const char* searchLine);
    // Waits until done() holds, the time is up or (when interruptible) a stop signal came.
    bool WaitFor(const std::function<bool()>& done, int64_t milliseconds, bool interruptible);
    template <typename T>
    T* Keep(std::unique_ptr<T> record);

    void OnDevice(void* descriptor);
    void OnObject(void* context, void* object);
    void OnAnswer(void* context, void* data, uint32_t size, int32_t status);
    void OnResult(void* context, void* data, uint32_t size);
    void OnEvent(void* context, void* data, uint32_t size);
    void Print(const std::string& line);

    UpnpGetApiFunc m_getApi;
    const HostOptions& m_options;
    const std::atomic<bool>& m_stop;
    Quorvan::Nevrasca::UpnpStack::IUpnpLogger* m_logger;
    Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* m_discoverer = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpControlPoint* m_controlPoint = nullptr;

    std::mutex m_lock;  // everything below; never held while calling into the stack
    std::condition_variable m_changed;
    std::map<std::string, Device> m_devices;         // by UDN, as their descriptions came
    std::map<std::string, std::string> m_locations;  // UDN -> LOCATION the discoverer heard
    std::vector<std::unique_ptr<Pending>> m_pending;
    std::string m_eventUrl;  // the AVTransport event URL subscribed to
    int m_eventsHeard = 0;           // LastChange events of m_eventUrl so far
    std::string m_eventState;        // the last TransportState they told
    bool m_listing = false;  // print each new device as it comes
    std::mutex m_printLock;
};
