/*
 * Implements the test doubles around a root device and a small HTTP client to talk to it. The
 * provider serves streams built from texts in memory, the observer and logger record what reaches
 * them under a lock, and the connection manager turns text records into the pointer-based
 * structures of the interface. A test typically makes a device with CreateOnLoopback, takes the
 * port it reports and sends requests there through HttpClient or HttpExchange.
 */
#include "support/DeviceDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/base/CNetRefCounted.h"

using Quorvan::Nevrasca::INetInterfaceList;
using Quorvan::Nevrasca::INetStream;
using namespace Quorvan::Nevrasca::UpnpStack;

TextStream::TextStream(std::string text, const char* mime, bool open)
    : MemoryStream(std::vector<uint8_t>(text.begin(), text.end()), u"/fake/stream") {
    SetMimeType(mime);
    SetOpen(open);
    SetModificationTime(1000000000);
}

int32_t TextStream::Release() {
    // The new count is kept in a local because the member is gone after the delete.
    const int32_t left = --m_count;
    if (left == 0) delete this;
    return left;
}

INetStream* FakeProvider::GetContentStream(const char* path, const char* clientInfo) {
    std::lock_guard<std::mutex> guard(m_lock);
    lastClientInfo = clientInfo ? clientInfo : "";
    auto it = m_content.find(path ? path : "");
    if (it == m_content.end()) return nullptr;
    // Each call makes a new stream whose single reference belongs to the caller.
    return new TextStream(it->second.first, it->second.second.c_str());
}

INetStream* FakeProvider::GetDescriptionTemplate(int32_t kind, const char* clientInfo) {
    std::lock_guard<std::mutex> guard(m_lock);
    lastClientInfo = clientInfo ? clientInfo : "";
    const std::string& text = kind == UPNP_TEMPLATE_DEVICE ? deviceTemplate : serviceTemplate;
    return text.empty() ? nullptr : new TextStream(text, "text/xml");
}

void FakeProvider::AddContent(const std::string& path, const std::string& text, const char* mime) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_content[path] = {text, mime ? mime : ""};
}

FakeConnectionManager::FakeConnectionManager(const std::vector<std::string>& records)
    : FakeServiceOf("urn:schemas-upnp-org:service:ConnectionManager:1",
                    "urn:upnp-org:serviceId:ConnectionManager", "/cm") {
    // Texts first (the records point into them, so the vector must not move afterwards).
    size_t texts = 0;
    // An upper bound: one text for the protocol and two for each format, of which there are at
    // most commas + 1. "p|a=1,b" has one comma and reserves 5, then uses 4: p, a, 1 and b. Short
    // strings keep their characters inside the string object, so a reallocation would leave the
    // records' pointers dangling.
    for (const std::string& r : records) texts += 1 + 2 * std::count(r.begin(), r.end(), ',') + 2;
    m_texts.reserve(texts);
    for (const std::string& r : records) {
        UpnpProtocolInfo info{};
        const size_t bar = r.find('|');
        m_texts.push_back(r.substr(0, bar));
        info.protocol = &m_texts.back()[0];
        std::vector<UpnpNameValuePair> formats;
        // Without a bar the whole record is the protocol, and starting at its end yields no
        // formats.
        size_t at = bar == std::string::npos ? r.size() : bar + 1;
        while (at < r.size()) {
            size_t comma = r.find(',', at);
            if (comma == std::string::npos) comma = r.size();
            const std::string item = r.substr(at, comma - at);
            const size_t eq = item.find('=');
            UpnpNameValuePair pair{};
            m_texts.push_back(item.substr(0, eq));
            pair.name = &m_texts.back()[0];
            // Without "=" the value stays null, which differs from the empty text that "a=" gives.
            if (eq != std::string::npos) {
                m_texts.push_back(item.substr(eq + 1));
                pair.value = &m_texts.back()[0];
            }
            formats.push_back(pair);
            // After the last item this steps past the end and stops the loop; a trailing comma
            // adds no empty format.
            at = comma + 1;
        }
        info.formatCount = static_cast<uint32_t>(formats.size());
        // The record holds a plain pointer to this array; the destructor frees it.
        info.formats = formats.empty() ? nullptr : new UpnpNameValuePair[formats.size()];
        std::copy(formats.begin(), formats.end(), info.formats);
        m_records.push_back(info);
    }
}

FakeConnectionManager::~FakeConnectionManager() {
    for (UpnpProtocolInfo& info : m_records) delete[] info.formats;
}

TestRootDevice::TestRootDevice(UpnpGetApiFunc getApi) : CUpnpDevice(getApi) {
    SetIdentity(kType, kUdn, kServer, UPNP_DEVICE_KIND_MEDIA_SERVER);
}

TestRootDevice* TestRootDevice::Create() { return NewHostObject<TestRootDevice>(nullptr, nullptr); }

TestRootDevice* TestRootDevice::CreateOnLoopback(FakeProvider& provider, INetInterfaceList& interfaces,
                                                 uint16_t* port) {
    provider.deviceTemplate = "<root/>";
    provider.serviceTemplate = "<s/>";
    TestRootDevice* device = Create();
    if (!device) return nullptr;
    device->SetInterfaceList(&interfaces);
    if (device->Init(0, "127.0.0.1", 1, "/description.xml", &provider) != 0) {
        // The caller gets only null on failure, so the device's reference has to be dropped here.
        device->Release();
        return nullptr;
    }
    *port = device->GetListenerPort(false);
    return device;
}

void RecordingObserver::OnDeviceStateChanged(IUpnpDevice*, int32_t code, void*, uint32_t) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_codes.push_back(code);
}

std::vector<int32_t> RecordingObserver::Codes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_codes;
}

void RecordingLogger::Log(void*, int32_t level, const void*, uint32_t, const char* format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    // Text beyond 8191 characters is cut off. Formatting happens before the lock is taken, so
    // threads wait only for the append.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::to_string(level) + " " + text);
}

std::vector<std::string> RecordingLogger::Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

HttpClient::HttpClient(uint16_t port, const char* host) {
    // A colon occurs in IPv6 texts but not in dotted IPv4 ones, so it picks the family.
    const bool v6 = std::strchr(host, ':') != nullptr;
    m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_storage address{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host, &a->sin6_addr);
        length = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, host, &a->sin_addr);
        length = sizeof(*a);
    }
    timeval limit{5, 0};
    // On Linux the send time-out also bounds connect; receiving is bounded by poll instead.
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(m_fd);
        // Marks the client as unconnected, which Send and both wait loops check, and keeps the
        // destructor from closing the descriptor twice.
        m_fd = -1;
    }
}

HttpClient::~HttpClient() {
    if (m_fd >= 0) close(m_fd);
}

bool HttpClient::Send(const std::string& text) {
    // A partial send counts as failure. MSG_NOSIGNAL turns a closed peer into an error instead of
    // a SIGPIPE that would end the test process.
    return m_fd >= 0 && send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string HttpClient::ReadResponse(bool head, int timeoutMs) {
    // Tells whether the buffer holds a whole response and sets its length: a header block ending
    // at 60 with Content-Length 5 needs 60 + 4 + 5 = 69 bytes.
    const auto complete = [&](size_t* total) {
        const size_t end = m_pending.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        size_t body = 0;
        std::string lower = m_pending.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const size_t cl = lower.find("content-length:");
        // A HEAD response may announce a length though no body follows. 15 is the length of
        // "content-length:", and stoul skips the space after it.
        if (!head && cl != std::string::npos) body = std::stoul(lower.substr(cl + 15));
        *total = end + 4 + body;
        return m_pending.size() >= *total;
    };
    size_t total = 0;
    // Each pass counts as 50 ms even when data arrives sooner, so 5000 allows at most 100 passes.
    for (int waited = 0; m_fd >= 0 && !complete(&total) && waited < timeoutMs; waited += 50) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    // After a time-out or a close, what did arrive stays buffered and the caller gets an empty
    // string.
    if (!complete(&total)) return std::string();
    std::string response = m_pending.substr(0, total);
    // Bytes after this response are left for the next call, so several responses can be read from
    // one connection.
    m_pending.erase(0, total);
    return response;
}

bool HttpClient::WaitClosed(int timeoutMs) {
    for (int waited = 0; m_fd >= 0 && waited < timeoutMs; waited += 50) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        // Data still arriving is thrown away; an end of stream or a receive error counts as
        // closed.
        if (n <= 0) return true;
    }
    return false;
}

std::string HttpExchange(uint16_t port, const std::string& request, bool head) {
    HttpClient client(port);
    if (!client.Send(request)) return std::string();
    return client.ReadResponse(head);
}
