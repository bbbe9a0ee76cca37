#pragma once
// Stand-ins for what surrounds a root device in tests: the host's provider, streams,
// observer and logger, services (a ConnectionManager among them), a device with a
// made-up identity, and a plain HTTP client over loopback.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpDevice.h"
#include "core/device/CUpnpDevice.h"
#include "core/description/CUpnpServiceDescriptor.h"
#include "support/MemoryStream.h"

// A reference-counted stream over a text; deletes itself at its last Release.
class TextStream : public MemoryStream {
public:
    TextStream(std::string text, const char* mime, bool open = true);
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override;

private:
    std::atomic<int32_t> m_count{1};
};

// Templates and content from memory. Lives on the test's stack; counts are kept.
class FakeProvider : public Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    Quorvan::Nevrasca::INetStream* GetContentStream(const char* path, const char* clientInfo) override;
    Quorvan::Nevrasca::INetStream* GetDescriptionTemplate(int32_t kind, const char* clientInfo) override;

    void AddContent(const std::string& path, const std::string& text, const char* mime);

    std::atomic<int32_t> refs{1};
    std::string deviceTemplate;    // empty: none
    std::string serviceTemplate;   // empty: none
    std::string lastClientInfo;

private:
    std::mutex m_lock;
    std::map<std::string, std::pair<std::string, std::string>> m_content;
};

// A service whose answers the test chooses; records what reached it.
template <class Face>
class FakeServiceOf : public CUpnpServiceDescriptor, public Face {
public:
    FakeServiceOf(const char* type, const char* id, const char* base) : CUpnpServiceDescriptor(nullptr) {
        SetType(type, static_cast<int32_t>(std::char_traits<char>::length(type)));
        SetServiceId(id);
        const std::string b(base ? base : "");
        if (base) {
            SetControlUrl((b + "/control").c_str());
            SetEventSubUrl((b + "/event").c_str());
            StoreScpdUrl((b + "/scpd.xml").c_str());
        }
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t Init(const char*, const char*, const char*,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider*) override { return 0; }
    int32_t Start() override {
        SetState(Quorvan::Nevrasca::UpnpStack::UPNP_STATE_ALIVE);
        return 0;
    }
    void Stop() override {
        ++stops;
        SetState(Quorvan::Nevrasca::UpnpStack::UPNP_STATE_GONE);
    }
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                          const char* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        requests.emplace_back(data, length);
        if (answer.empty() || !connection) return result;
        connection->SendResponse(200, answer.data(), static_cast<int64_t>(answer.size()), "text/plain", -1,
                                 -1, nullptr, 0, false, false);
        return 0;
    }
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetDescriptor() override { return this; }
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger*, void*) override {}
    const char* GetErrorDescription(int32_t) override { return "Fake Error"; }
    int32_t SetOption(uint32_t, const void*, uint32_t) override { return -3; }

    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return requests;
    }

    std::atomic<int32_t> refs{1};
    std::atomic<int32_t> stops{0};
    int32_t result = -3;  // what HandleRequest returns when it does not answer
    std::string answer;   // a body to answer with (200 text/plain); empty: no answer

private:
    std::mutex m_lock;
    std::vector<std::string> requests;
};

using FakeService = FakeServiceOf<Quorvan::Nevrasca::UpnpStack::IUpnpService>;

// A ConnectionManager with protocol records "protocol|mime=info,mime=info" (a mime
// without "=" has no information).
class FakeConnectionManager : public FakeServiceOf<Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager> {
public:
    explicit FakeConnectionManager(const std::vector<std::string>& records);
    ~FakeConnectionManager() override;
    int32_t AddProtocolInfo(const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo*) override { return -1; }
    const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* GetProtocolInfo(uint32_t index) override {
        return index < m_records.size() ? &m_records[index] : nullptr;
    }
    uint32_t GetProtocolInfoCount() override { return static_cast<uint32_t>(m_records.size()); }

private:
    std::vector<Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo> m_records;
    std::vector<std::string> m_texts;  // every text the records point at
};

// A root device of a made-up type; Release it.
class TestRootDevice : public CUpnpDevice {
public:
    static constexpr const char* kType = "urn:schemas-upnp-org:device:MediaServer:1";
    static constexpr const char* kUdn = "1ce6a023-e2cc-43bc-80c0-0123456789ab";
    static constexpr const char* kServer = "Linux/6, UPnP/1.0, Test Server/1";

    explicit TestRootDevice(UpnpGetApiFunc getApi);
    static TestRootDevice* Create();
    // A device initialised on 127.0.0.1 and a free port over the given interfaces, with
    // minimal templates set in the provider; *port gets the IPv4 listener's port. NULL
    // when it cannot be made or initialised.
    static TestRootDevice* CreateOnLoopback(FakeProvider& provider,
                                            Quorvan::Nevrasca::INetInterfaceList& interfaces,
                                            uint16_t* port);
    int32_t GetConsumerType() override { return Quorvan::Nevrasca::UpnpStack::UPNP_CONSUMER_ROOT_DEVICE; }
    using CAddressDiscoverer::SetInterfaceList;
    // The device's services, not those of its record.
    using CUpnpDeviceServiceFace::GetService;
    using CUpnpDeviceServiceFace::GetServiceCount;
};

class RecordingObserver : public Quorvan::Nevrasca::UpnpStack::IUpnpDeviceObserver {
public:
    void OnDeviceStateChanged(Quorvan::Nevrasca::UpnpStack::IUpnpDevice*, int32_t code, void*,
                              uint32_t) override;
    std::vector<int32_t> Codes();

private:
    std::mutex m_lock;
    std::vector<int32_t> m_codes;
};

class RecordingLogger : public Quorvan::Nevrasca::UpnpStack::IUpnpLogger {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    void Log(void* context, int32_t level, const void* data, uint32_t dataLength, const char* format,
             ...) override;
    std::vector<std::string> Lines();  // "level text"

    std::atomic<int32_t> refs{1};

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A blocking TCP client over loopback for a test's requests. Every wait is bounded.
class HttpClient {
public:
    explicit HttpClient(uint16_t port, const char* host = "127.0.0.1");
    ~HttpClient();
    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& text);
    // One response: the header block and its Content-Length body (HEAD: none). Empty on
    // time-out.
    std::string ReadResponse(bool head = false, int timeoutMs = 5000);
    // True when the server closes the connection within the time.
    bool WaitClosed(int timeoutMs = 5000);

private:
    int m_fd = -1;
    std::string m_pending;
};

// One request on a new connection; the response, or empty.
std::string HttpExchange(uint16_t port, const std::string& request, bool head = false);
