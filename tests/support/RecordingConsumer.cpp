/*
 * Turns each discoverer callback into a plain record of copied strings and numbers and appends it
 * under a lock. Tests read the records through copies, so callbacks may go on arriving while a
 * test looks at them.
 */
#include "support/RecordingConsumer.h"


using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
std::string Text(const char* text) { return text ? text : ""; }
}  // namespace

void RecordingConsumer::OnSearchRequest(const char* address, uint16_t port, const char* searchTarget,
                                        const UpnpSearchRequest* request) {
    // A null request leaves its two fields empty and 0, and null texts become empty strings.
    Search search{Text(address), port, Text(searchTarget), request ? request->searchTarget : "",
                  request ? request->port : uint16_t{0}};
    std::lock_guard<std::mutex> guard(m_lock);
    m_searches.push_back(search);
}

void RecordingConsumer::OnDeviceNotification(int32_t otherKind, IUpnpDeviceDescriptor* device) {
    // Everything is read from the device before the lock is taken, so no device or service method
    // runs while it is held.
    News news{otherKind, device->GetState(), device->GetKind(), Text(device->GetUdn()),
              Text(device->GetFriendlyName()), {}};
    for (uint32_t i = 0; i < device->GetServiceCount(); ++i) {
        IUpnpServiceDescriptor* service = device->GetService(i);
        news.services.emplace_back(Text(service->GetServiceType()), service->GetState());
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_news.push_back(news);
}

std::vector<RecordingConsumer::Search> RecordingConsumer::Searches() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_searches;
}

std::vector<RecordingConsumer::News> RecordingConsumer::Heard() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_news;
}

// Counts over a snapshot, so searches arriving meanwhile are left out.
size_t RecordingConsumer::CountSearches(const std::string& searchTarget) {
    size_t count = 0;
    for (const Search& search : Searches()) count += search.searchTarget == searchTarget;
    return count;
}
