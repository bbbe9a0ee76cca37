#pragma once
// A small HTTP server made of the stack's connection handler, for real peers (curl,
// ffprobe, wrk): it serves files with byte ranges (suffix ranges too), fixed bodies,
// and echoes POST bodies at /echo. Listens on a numeric host and a free port.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "INetSocket.h"
#include "core/http/IUpnpClientOwner.h"

class HttpTestServer : public IUpnpClientOwner {
public:
    HttpTestServer() = default;
    ~HttpTestServer() override;

    // Call before Start.
    void AddFile(const std::string& urlPath, const std::string& filePath, const std::string& mimeType);
    void AddFixed(const std::string& urlPath, const std::string& body, const std::string& mimeType);

    bool Start(const char* host = "127.0.0.1");
    // Ends every connection and waits until all have reported their end.
    void Stop();
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    long Connections() const { return m_connections; }
    long RangedRequests() const { return m_rangedRequests; }

    void OnClientConnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*) override {}
    void OnClientDisconnected(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler) override;
    void OnDataRequest(const char16_t*, Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*) override {}
    bool RunRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*, CSocketThreadHelper*) override {
        return true;
    }
    bool OnHttpMessage(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* handler, const char* data,
                       uint32_t length) override;
    const char* GetServerString() override { return "Linux/6 UPnP/1.0 QvTest/1"; }
    uint32_t GetIdleTimeout() override { return 30; }

private:
    struct Entry {
        std::string filePath;  // empty for a fixed body
        std::string body;
        std::string mimeType;
    };

    void AcceptLoop();

    std::map<std::string, Entry> m_entries;
    Quorvan::Nevrasca::INetSocket* m_listener = nullptr;
    std::string m_host;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler*> m_handlers;
    std::atomic<long> m_connections{0};
    std::atomic<long> m_rangedRequests{0};
};
