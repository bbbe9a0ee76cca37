/*
 * Stands in for the parts around an eventing UPnP service: the service's own hooks, a client
 * connection, a subscriber that receives NOTIFY requests, and a whole device on loopback. SendGena
 * runs one subscription request directly against a service and hands back what the fake connection
 * recorded. NotifyReceiver takes real connections on its own thread and shares finished requests
 * with the test under a lock.
 */
#include "support/ServiceDoubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "INetHttpMessage.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetHttpMessage;

// The sid is recorded even when initialValue is empty and no event goes out. The lock is dropped
// before NotifySubscriber, so that call runs without it.
void TestService::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid, const sockaddr*,
                                   const char*) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_initialSids.push_back(sid);
    }
    if (initialValue.empty()) return;
    const UpnpNameValuePair property = {const_cast<char*>("Counter"), const_cast<char*>(initialValue.c_str())};
    service->NotifySubscriber(&property, 1, sid);
}

std::vector<std::string> TestService::InitialSids() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_initialSids;
}

FakeConnection::FakeConnection(const std::string& peer, const std::string& local)
    : m_peer(MakeAddress(peer, 40000)), m_local(MakeAddress(local, 8080)), m_peerText(peer) {}

const char* FakeConnection::GetClientInfo(int32_t* kind) {
    if (kind) *kind = UPNP_CLIENT_OTHER;
    return nullptr;
}

int32_t FakeConnection::GetUserData(uintptr_t* out) {
    if (!out) return -1;
    *out = 0;
    return 0;
}

int32_t FakeConnection::SendResponse(int32_t s, const void*, int64_t, const char*, int64_t, int64_t,
                                     const char* extraHeaders, int64_t, bool, bool) {
    status = s;
    headers = extraHeaders ? extraHeaders : "";
    ++responses;
    // Runs inside the service's own call, after the answer is recorded, so a test can act while
    // the subscription is still being handled.
    if (whileAnswering) whileAnswering();
    return 0;
}

std::string GenaAnswer::Sid() const {
    const size_t at = headers.find("SID: ");
    if (at == std::string::npos) return "";
    // For "SID: uuid:1\r\n" the line ends at 11, so 11 - 0 - 5 = 6 characters are taken.
    return headers.substr(at + 5, headers.find("\r\n", at) - at - 5);
}

// The request must parse, be handled with result 0 and be answered exactly once. The connection
// lives on this stack and is gone after the return.
GenaAnswer SendGena(CUpnpService& service, const std::string& request, const std::string& peer,
                    const std::string& local, const std::function<void()>& whileAnswering) {
    FakeConnection connection(peer, local);
    connection.whileAnswering = whileAnswering;
    INetHttpMessage* message = NetCreateHttpMessage(nullptr);
    EXPECT_EQ(message->Parse(request.data(), static_cast<uint32_t>(request.size()), 0), 0) << request;
    EXPECT_EQ(service.HandleEventSubscription(&connection, message, request.data(),
                                              static_cast<uint32_t>(request.size())),
              0);
    message->Release();
    EXPECT_EQ(connection.responses, 1);
    return {connection.status, connection.headers};
}

NotifyReceiver::NotifyReceiver(int replyDelayMs, bool ipv6) : m_replyDelayMs(replyDelayMs), m_ipv6(ipv6) {
    m_listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The IPv6 structure is large enough for either family; size tells the socket calls how much
    // of it counts.
    sockaddr_in6 address = MakeAddress(ipv6 ? "::1" : "127.0.0.1", 0);
    socklen_t size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_listener, 256) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "no NOTIFY listener";
        return;
    }
    m_port = ntohs(address.sin6_port);  // at the same place in both families
    // Started last, once the listener and port are set. After a failed setup there is no thread,
    // which the destructor allows for.
    m_thread = std::thread([this] { Run(); });
}

NotifyReceiver::~NotifyReceiver() {
    m_stop = true;
    // Run uses the listener until it returns, so the join comes before the close.
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
}

std::string NotifyReceiver::Callback(const std::string& path) const {
    return std::string(m_ipv6 ? "<http://[::1]:" : "<http://127.0.0.1:") + std::to_string(m_port) + path + ">";
}

// On a timeout it returns what has come so far, which may be fewer than count; it may also return
// more.
std::vector<std::string> NotifyReceiver::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
    return m_requests;
}

// Serves all clients from one thread. A request is complete once its headers and announced body
// are in; it is then recorded at once and answered after the delay, so a slow reply holds up no
// other client. Each connection gives one recorded request at most.
void NotifyReceiver::Run() {
    struct Client {
        int fd;
        std::string data;
        long long answerAt;  // 0: request not complete yet
        bool answered;
    };
    std::vector<Client> clients;
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        // The 5 ms limit lets due replies go out and m_stop be noticed while no socket has
        // anything to say.
        poll(fds.data(), fds.size(), 5);
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back({fd, "", 0, false});
        }
        m_maxOpen = std::max<int>(m_maxOpen, static_cast<int>(clients.size()));
        for (size_t i = 0; i < clients.size();) {
            Client& c = clients[i];
            bool closed = false;
            short revents = 0;
            // Matched by descriptor, because erasing a client shifts the indexes. A client
            // accepted in this round is not in fds yet and keeps revents at 0.
            for (size_t f = 1; f < fds.size(); ++f)
                if (fds[f].fd == c.fd) revents = fds[f].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[8192];
                const ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) c.data.append(buffer, static_cast<size_t>(got));
                else if (got == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
            }
            const size_t end = c.data.find("\r\n\r\n");
            if (!c.answerAt && end != std::string::npos) {
                const size_t body = std::strtoul(HeaderOf(c.data, "Content-Length").c_str(), nullptr, 10);
                // With the blank line found at 120 and a Content-Length of 30, 154 bytes are
                // needed. A missing header reads as 0.
                if (c.data.size() >= end + 4 + body) {
                    c.answerAt = now() + m_replyDelayMs;
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_requests.push_back(c.data);
                    m_changed.notify_all();
                }
            }
            if (c.answerAt && !c.answered && now() >= c.answerAt) {
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                // The closing zero byte is left out, and MSG_NOSIGNAL turns a vanished peer into
                // an error instead of a SIGPIPE.
                send(c.fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
                c.answered = true;
            }
            if (closed) {
                close(c.fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (const Client& c : clients) close(c.fd);
}

// The name must match in case and follow a line break, so the tail of a longer header name is not
// taken for it.
std::string HeaderOf(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    return message.substr(begin, message.find("\r\n", begin) - begin);
}

std::string BodyOf(const std::string& message) {
    const size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? "" : message.substr(end + 4);
}

// Stops at the first step that fails and leaves what was made in the members, where Stop can
// release it.
bool EchoDeviceOnLoopback::Start() {
    device = TestRootDevice::CreateOnLoopback(provider, interfaces, &port);
    if (!device) return false;
    service = TestService::Create(device);
    if (!service || service->Init("/test/control", "/test/event", "/test/scpd.xml", &provider) != 0) return false;
    service->SetInterfaceList(&interfaces);
    return device->AddService(service) == 0 && device->Start() == 0 && service->Start() == 0;
}

// Clearing the pointers makes a second call do nothing.
void EchoDeviceOnLoopback::Stop() {
    if (device) device->Stop();
    if (service) service->Release();
    if (device) device->Release();
    service = nullptr;
    device = nullptr;
}

// The arguments go in unescaped and must already be XML. The length is taken from the finished
// body, and SOAPACTION names the same service type as the body's namespace.
std::string EchoDeviceOnLoopback::ActionRequest(const std::string& action, const std::string& arguments) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:" + action + " xmlns:u=\"" + TestService::kType + "\">" + arguments + "</u:" + action +
        "></s:Body></s:Envelope>";
    return "POST /test/control HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml\r\n"
           "SOAPACTION: \"" + std::string(TestService::kType) + "#" + action +
           "\"\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string EchoDeviceOnLoopback::Post(const std::string& action, const std::string& arguments) {
    return HttpExchange(port, ActionRequest(action, arguments));
}
