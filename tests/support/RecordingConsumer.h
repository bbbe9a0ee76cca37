#pragma once
// A discoverer listener for tests: keeps what it is told, and lets a test wait for it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IUpnpFlowConsumer.h"

class RecordingConsumer : public Quorvan::Nevrasca::UpnpStack::IUpnpFlowConsumer {
public:
    struct Search {
        std::string address;
        uint16_t port;
        std::string searchTarget;
        std::string requestTarget;  // the request copy's own fields
        uint16_t requestPort;
    };
    // A device record as it read during the call.
    struct News {
        int32_t otherKind;
        int32_t state;
        int32_t kind;
        std::string udn;
        std::string friendlyName;
        std::vector<std::pair<std::string, int32_t>> services;  // type and state
    };

    explicit RecordingConsumer(int32_t type) : m_type(type) {}

    int32_t GetConsumerType() override { return m_type; }
    void OnSearchRequest(const char* address, uint16_t port, const char* searchTarget,
                         const Quorvan::Nevrasca::UpnpStack::UpnpSearchRequest* request) override;
    void OnDeviceNotification(int32_t otherKind,
                              Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDescriptor* device) override;

    std::vector<Search> Searches();
    std::vector<News> Heard();
    // Searches for one target.
    size_t CountSearches(const std::string& searchTarget);

private:
    int32_t m_type;
    std::mutex m_lock;
    std::vector<Search> m_searches;
    std::vector<News> m_news;
};
