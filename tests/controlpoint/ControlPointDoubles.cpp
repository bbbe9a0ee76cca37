/*
 * Stands in for the network peers, devices and listener around a control point, so that a test can
 * script what they do and inspect what they saw. The HTTP server runs one accepting thread and one
 * thread per connection; each stores the request it read, picks an answer and sends, withholds or
 * drops it. The fake discoverer hands out made-up devices, and both share a flag that shows
 * whether record reads happen under the device lock. Control point events are flattened to text as
 * they arrive, because threads other than the test's may deliver them and their data is only
 * borrowed. One mutex guards the server's tables and another the recorded events, and tests get
 * copies of both.
 */
#include "ControlPointDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "IUpnpContentObject.h"
#include "UpnpNameValuePair.h"
#include "UpnpXmlElement.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
// Every wait of the server is bounded.
constexpr int kPollMs = 50;
constexpr int kRequestWaitMs = 5000;

// A request without a length is whole at its blank line; otherwise the body must be there too.
// With the blank line found at 60 and "Content-Length: 10", that takes 60 + 4 + 10 = 74 bytes. The
// name is matched case-sensitively, and a match beyond the blank line is body text and ignored.
bool RequestComplete(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t at = text.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    return text.size() >= end + 4 + std::stoul(text.substr(at + 16));
}
// Appends what fd receives to text until done() says so, the peer closes, or
// kRequestWaitMs pass without a byte.
void ReceiveUntil(int fd, std::string& text, const std::function<bool()>& done) {
    char buffer[4096];
    // Only polls that find nothing add to waited, and arriving bytes do not reset it, so 100 such
    // polls in total end the wait. done() is asked again after each poll, which lets a stop flag
    // end the wait early.
    for (int waited = 0; !done() && waited < kRequestWaitMs;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            waited += kPollMs;
            continue;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

// Each line in headers must bring its own "\r\n", since the length line or the blank line follows
// directly. HttpAnswer(404, "") gives "HTTP/1.1 404 Error\r\nContent-Length: 0\r\n\r\n".
std::string HttpAnswer(int status, const std::string& body, const std::string& headers, bool addLength) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Error") + "\r\n" + headers;
    if (addLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// piece is the loop's step and must be above zero. "hello" in pieces of 2 becomes chunks of 2, 2
// and 1 bytes, each with its size in hex before it, then the zero chunk that ends the body. An
// empty body gives just that last chunk.
std::string Chunked(const std::string& body, size_t piece) {
    std::string text;
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        text += size + part + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// A failed connect or a request sent only in part gives "". Body bytes are returned only as far as
// they came along with the end of the header block.
std::string SendHttpRequest(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        ReceiveUntil(fd, answer, [&] { return answer.find("\r\n\r\n") != std::string::npos; });
    }
    if (fd >= 0) close(fd);
    return answer;
}

// An element InstanceID with the attribute val=0 and no text becomes "InstanceID@val=0;". Null
// elements give "", but attribute names and values must not be null.
std::string DescribeEventVariables(const UpnpXmlElement* elements, uint32_t count) {
    std::string text;
    for (uint32_t i = 0; elements && i < count; ++i) {
        const UpnpXmlElement& e = elements[i];
        text += e.name ? e.name : "(null)";
        for (uint32_t a = 0; a < e.attributeCount; ++a)
            text += std::string("@") + e.attributes[a].name + "=" + e.attributes[a].value;
        if (e.text) text += std::string("=") + e.text;
        text += ";";
    }
    return text;
}

std::string HeaderValue(const std::string& message, const std::string& name) {
    // The leading line break keeps a name from matching the tail of a longer header name. In
    // "HTTP/1.1 200 OK\r\nSID: a\r\n\r\n" the key is found at 15 and the blank line at 23, so the
    // value is the one character at 22. The match is case-sensitive.
    const std::string key = "\r\n" + name + ": ";
    const size_t end = message.find("\r\n\r\n");
    const size_t at = message.find(key);
    if (at == std::string::npos || at >= end) return "";
    const size_t from = at + key.size();
    return message.substr(from, message.find("\r\n", from) - from);
}

ScriptedHttpServer::ScriptedHttpServer(bool ipv6) : m_ipv6(ipv6) {
    m_listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr* address = ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address4);
    socklen_t length = ipv6 ? sizeof address6 : sizeof address4;
    // The port in the address is still zero, so the kernel picks a free one and getsockname reads
    // it back. On failure no thread starts and m_port stays 0; Stop still closes the socket.
    if (m_listener < 0 || bind(m_listener, address, length) != 0 || listen(m_listener, 64) != 0 ||
        getsockname(m_listener, address, &length) != 0)
        return;
    m_port = ntohs(ipv6 ? address6.sin6_port : address4.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

// May be called again: the second call finds no thread to join and no socket to close. The
// acceptor is joined first, so no worker can be added once the list is taken.
void ScriptedHttpServer::Stop() {
    m_stopping = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Workers take m_lock in Serve, so joining them while holding it would deadlock.
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) worker.join();
    if (m_listener >= 0) close(m_listener);
    m_listener = -1;
}

void ScriptedHttpServer::Set(const std::string& path, const ScriptedAnswer& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers[path] = answer;
}

// An empty function brings the table back into use.
void ScriptedHttpServer::SetResponder(std::function<ScriptedAnswer(const std::string&, size_t)> responder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_responder = std::move(responder);
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return (m_ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

std::vector<std::string> ScriptedHttpServer::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void ScriptedHttpServer::Accept() {
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        // The short poll lets the loop notice m_stopping even when no client connects.
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void ScriptedHttpServer::Serve(int fd) {
    std::string request;
    ReceiveUntil(fd, request, [&] { return RequestComplete(request) || m_stopping; });
    char buffer[4096];
    const size_t space = request.find(' ');
    const size_t space2 = space == std::string::npos ? space : request.find(' ', space + 1);
    // "GET /a HTTP/1.1" has spaces at 3 and 6, which gives "/a". Without two spaces the path is
    // empty.
    const std::string path = space2 == std::string::npos ? "" : request.substr(space + 1, space2 - space - 1);
    ScriptedAnswer answer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        auto it = m_answers.find(path);
        // The request is already stored, so the first one has index 0. The responder runs under
        // m_lock and must not call Set, SetResponder or Requests on this server, which would lock
        // it again.
        if (m_responder) answer = m_responder(request, m_requests.size() - 1);
        else if (it != m_answers.end()) answer = it->second;
        else answer.bytes = HttpAnswer(404, "");
    }
    // neverAnswer wins over closeEarly when both are set. Whatever the client still sends is read
    // and dropped.
    if (answer.neverAnswer) {
        while (!m_stopping) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;  // the client left
        }
    } else if (!answer.closeEarly) {
        send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        // Ends the sending side only: the client sees the end of the answer, while its own close
        // can still be received here.
        shutdown(fd, SHUT_WR);
        // Wait for the client to close, so it reads everything first.
        for (int waited = 0; waited < kRequestWaitMs && !m_stopping; waited += kPollMs) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
    close(fd);
}

FakeDevice::FakeDevice(int32_t kind, std::vector<std::string> locations, std::vector<int32_t> serviceKinds)
    : m_kind(kind), m_locations(std::move(locations)) {
    // The list does not change after this, so the pointers GetService returns stay valid as long
    // as the device lives.
    for (int32_t k : serviceKinds) m_services.emplace_back(k);
}

// Counts nothing until Announce has set both pointers, so a test can read a device freely before
// announcing it.
void FakeDevice::Check() const {
    if (guarded && !*guarded && unguardedReads) ++*unguardedReads;
}

int32_t FakeDevice::GetKind() {
    Check();
    return m_kind;
}

const char* FakeDevice::GetManufacturer(uint32_t* extra) {
    if (extra) *extra = 0;
    return "fake";
}

const char* FakeDevice::GetLocation(uint32_t index) {
    Check();
    return index < m_locations.size() ? m_locations[index].c_str() : nullptr;
}

const char* FakeDevice::GetSourceAddress(uint32_t, uint16_t* port) {
    if (port) *port = 0;
    return nullptr;
}

IUpnpServiceDescriptor* FakeDevice::GetService(uint32_t index) {
    Check();
    return index < m_services.size() ? &m_services[index] : nullptr;
}

uint32_t FakeDevice::GetServiceCount() {
    Check();
    return static_cast<uint32_t>(m_services.size());
}

int32_t FakeDiscoverer::AddListener(IUpnpFlowConsumer* listener) {
    if (!listener) return -2;
    listeners.push_back(listener);
    return 0;
}

// Drops every entry of that listener, even if it was added twice.
int32_t FakeDiscoverer::RemoveListener(IUpnpFlowConsumer* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    return 0;
}

IUpnpDeviceDescriptor* FakeDiscoverer::GetDevice(uint32_t index, int32_t) {
    if (!m_guarded) ++unguardedReads;
    return index < m_devices.size() ? m_devices[index] : nullptr;
}

uint32_t FakeDiscoverer::GetDeviceCount(int32_t) { return static_cast<uint32_t>(m_devices.size()); }

void FakeDiscoverer::LockDevices() {
    m_deviceLock.lock();
    ++m_depth;
    m_guarded = true;
}

void FakeDiscoverer::UnlockDevices() {
    // The lock is recursive: after two locks the first unlock leaves the depth at 1 and the flag
    // set. The flag is cleared before the mutex is released, or it could wipe out what the next
    // owner has just set.
    if (--m_depth == 0) m_guarded = false;
    m_deviceLock.unlock();
}

// The device is not owned and must outlive its use here. Announcing it again notifies the
// listeners again but does not list it twice.
void FakeDiscoverer::Announce(FakeDevice* device) {
    device->unguardedReads = &unguardedReads;
    device->guarded = &m_guarded;
    {
        std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
        if (std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end()) m_devices.push_back(device);
    }
    // Valid during the call, as the real discoverer promises.
    m_guarded = true;
    // Runs over the list itself, so a listener must not add or remove listeners during the call.
    for (IUpnpFlowConsumer* listener : listeners) listener->OnDeviceNotification(0, device);
    m_guarded = false;
}

// The event code, and for actions the status, decides what data points to and whether size counts
// pairs, elements or bytes. A successful action brings name and value pairs, a failed one raw body
// bytes, so the status 0 case must be tested before the plain action case.
void RecordingListener::OnControlPointEvent(IUpnpControlPoint*, void* context, int32_t code, void* data,
                                            uint32_t size, int32_t status, const char* text) {
    Event event{code, context, status, text ? text : "(null)", size, "", ""};
    if (code == UPNP_CP_EVENT_OBJECT && data) {
        auto* object = static_cast<IUpnpContentObject*>(data);
        auto s = [](const char* t) { return std::string(t ? t : "(null)"); };
        event.data = s(object->GetId()) + "|" + s(object->GetTitle()) + "|" + std::to_string(object->GetClass());
        if (keep) {
            // The reference keeps the object alive after the call; whoever takes it from Kept()
            // must release it once.
            object->AddRef();
            std::lock_guard<std::mutex> guard(m_lock);
            m_kept.push_back(object);
        }
    } else if ((code == UPNP_CP_EVENT_ACTION && status == 0) || code == UPNP_CP_EVENT_BROWSE_RESULT ||
               code == UPNP_CP_EVENT_SEARCH_RESULT) {
        const auto* pairs = static_cast<const UpnpNameValuePair*>(data);
        for (uint32_t i = 0; pairs && i < size; ++i)
            event.data += std::string(pairs[i].name ? pairs[i].name : "(null)") + "=" +
                          (pairs[i].value ? pairs[i].value : "(null)") + ";";
    } else if (code == UPNP_CP_EVENT_ACTION && data) {
        event.data.assign(static_cast<const char*>(data), size);
    } else if (code == UPNP_CP_EVENT_NOTIFY) {
        // For this code the context carries the event URL as a string.
        event.url = context ? static_cast<const char*>(context) : "(null)";
        event.data = DescribeEventVariables(static_cast<const UpnpXmlElement*>(data), size);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    // Called after the lock is released, so the callback may itself use Events() or Count().
    if (then) then(event);
}

std::vector<IUpnpContentObject*> RecordingListener::Kept() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_kept;
}

// Events are only ever appended, so a Count() taken earlier still marks the same position in a
// later copy.
std::vector<RecordingListener::Event> RecordingListener::Events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

size_t RecordingListener::Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events.size();
}
