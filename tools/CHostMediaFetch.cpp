/*
 * Reads a media URL at a limited rate on a detached thread and discards the bytes. Start makes a
 * Run and hands it to Fetch; Transfer then connects, sends the request, reads the header and paces
 * the body. The lock guards the current run, the run numbers and the thread count, while a run's
 * atomics carry the stop flag, position and size between threads. The text returned by each step
 * is the failure reason, and Fetch passes it to the listener unless the run was stopped.
 */
#include "CHostMediaFetch.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "INetHttpMessage.h"
#include "INetSocket.h"
#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/platform/OsPrimitives.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;

namespace {

// With these two deleters, every early return in Transfer and ReadHead gives its socket or message
// back in the way its interface asks for.
struct SocketCloser {
    void operator()(INetSocket* socket) const { socket->Destroy(); }
};
struct MessageRelease {
    void operator()(INetHttpMessage* message) const { message->Release(); }
};

// The steady clock keeps the pace unaffected by changes to the system time.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// free accepts null, so this also fits a URL of which only some parts were filled in.
CHostMediaFetch::UrlParts::~UrlParts() {
    std::free(path);
    std::free(host);
    std::free(scheme);
}

// A rate below 1 becomes 1; at zero the allowance in ReadBody would never grow.
CHostMediaFetch::CHostMediaFetch(UpnpGetApiFunc getApi, IListener* listener, int64_t bytesPerSecond)
    : m_getApi(getApi), m_listener(listener), m_bytesPerSecond(bytesPerSecond > 0 ? bytesPerSecond : 1) {}

// The detached threads use this object, so it must outlive them. The listener must not destroy the
// fetch from OnFetchEnded: that thread is still counted, and the wait would never end.
CHostMediaFetch::~CHostMediaFetch() {
    Stop();
    std::unique_lock<std::mutex> guard(m_lock);
    m_ended.wait(guard, [this] { return m_threads == 0; });
}

uint64_t CHostMediaFetch::Start(const std::string& url, int64_t offset) {
    auto run = std::make_shared<Run>();
    run->url = url;
    run->position = offset > 0 ? offset : 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The old run only gets its flag set; its thread holds its own reference to the Run and
        // finishes alongside the new one.
        if (m_current) m_current->stop = true;
        run->number = ++m_lastRun;
        m_current = run;
        // Counted before the thread exists, so that the destructor cannot miss one that has yet to
        // begin.
        ++m_threads;
    }
    // Detached: a stopped run ends by itself within a second; the destructor waits for it.
    std::thread([this, run] { Fetch(run); }).detach();
    return run->number;
}

void CHostMediaFetch::Stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_current) m_current->stop = true;
    // From here Position gives 0 and Size gives -1. A run that ends by itself stays current, and
    // its last figures remain readable.
    m_current.reset();
}

int64_t CHostMediaFetch::Position() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current ? m_current->position.load() : 0;
}

int64_t CHostMediaFetch::Size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current ? m_current->size.load() : -1;
}

void CHostMediaFetch::Fetch(std::shared_ptr<Run> run) {
    const std::string why = Transfer(*run);
    if (!run->stop) m_listener->OnFetchEnded(run->number, !why.empty(), why);
    std::lock_guard<std::mutex> guard(m_lock);
    // The count drops after the listener has returned, so the destructor waits for the callback
    // too. Notifying under the lock keeps the condition from being destroyed during the call.
    --m_threads;
    m_ended.notify_all();
}

std::string CHostMediaFetch::Transfer(Run& run) {
    UrlParts url;
    if (NetSplitUrl(run.url.c_str(), &url.path, &url.port, &url.host, &url.scheme, nullptr, nullptr, nullptr) != 0)
        return "not a URL";
    if (!url.scheme || !AsciiEqualsNoCase(url.scheme, "http")) return "not an http URL";
    std::unique_ptr<INetSocket, SocketCloser> socket(NetCreateSocket(m_getApi));
    if (!socket) return "out of memory";
    // The stack's sockets take numeric hosts only, which is what control points hand out.
    if (socket->Open(url.host, url.port, nullptr, 0, 0, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM) != NET_RESULT_DONE ||
        socket->SetBlocking(1) != NET_RESULT_DONE || socket->Connect(kConnectWaitMs) != NET_RESULT_DONE)
        return "no connection to " + std::string(url.host);
    const int64_t offset = run.position;
    const std::string request = Request(url, offset);
    uint32_t sent = 0;
    if (socket->Send(request.data(), static_cast<uint32_t>(request.size()), &sent) != NET_RESULT_DONE ||
        sent != request.size())
        return "the request could not be sent";
    Body body;
    std::string why = ReadHead(*socket, run, offset, &body);
    // ReadHead also returns empty when stopped, with the Body not filled in, hence the second
    // test.
    return why.empty() && !run.stop ? ReadBody(*socket, run, body) : why;
}

std::string CHostMediaFetch::Request(const UrlParts& url, int64_t offset) {
    // A colon in the host means IPv6, which needs brackets before the port: "::1" with port 8080
    // gives "Host: [::1]:8080".
    const bool v6 = std::strchr(url.host, ':') != nullptr;
    std::string request = std::string("GET ") + url.path + " HTTP/1.1\r\nHost: " + (v6 ? "[" : "") + url.host +
                          (v6 ? "]" : "") + ":" + std::to_string(url.port) +
                          "\r\nConnection: close\r\nUser-Agent: Quorvan Media Renderer\r\n";
    // Offset 1000 asks for "bytes=1000-", from there to the end.
    if (offset > 0) request += "Range: bytes=" + std::to_string(offset) + "-\r\n";
    return request + "\r\n";
}

std::string CHostMediaFetch::ReadHead(INetSocket& socket, Run& run, int64_t offset, Body* body) {
    // The header block, and whatever body bytes came with it.
    std::string head;
    size_t end = std::string::npos;
    char buffer[kReadSize];
    // Searches the whole text again after each read, so a blank line split across two reads is
    // found.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (run.stop) return "";
        // Tested before a read, so the text can reach 16383 + 8192 = 24575 bytes, and is still
        // accepted if the blank line is in it.
        if (head.size() >= kHeaderLimit) return "the response header is too long";
        uint32_t got = 0;
        const int32_t rc = socket.Receive(buffer, sizeof buffer, &got, 0);
        if (rc == NET_RESULT_DONE) head.append(buffer, got);
        else if (rc != NET_RESULT_NOTHING) return "the server closed the connection";
    }
    std::unique_ptr<INetHttpMessage, MessageRelease> response(NetCreateHttpMessage(m_getApi));
    if (!response || response->Parse(head.data(), static_cast<uint32_t>(end + 4), 0) != 0)
        return "the response does not parse";
    const int32_t status = response->GetStatusCode();
    if (status != 200 && status != 206) return "HTTP status " + std::to_string(status);
    // A server that ignores the range sends the entity from its start.
    body->start = status == 206 ? offset : 0;
    body->sized = response->GetHeader("Content-Length") != nullptr;
    body->length = body->sized ? response->GetContentLength() : -1;
    run.size = body->sized ? body->start + body->length : -1;
    // With 300 bytes received and the blank line found at 246, 300 - 246 - 4 = 50 bytes already
    // belong to the body.
    body->read = static_cast<int64_t>(head.size() - end - 4);
    run.position = body->start + body->read;
    return "";
}

std::string CHostMediaFetch::ReadBody(INetSocket& socket, Run& run, Body body) {
    char buffer[kReadSize];
    const int64_t started = NowMs();
    while (!run.stop && (!body.sized || body.read < body.length)) {
        // Read no further than the stream's pace allows by now.
        const int64_t allowed = (NowMs() - started) * m_bytesPerSecond / 1000 + m_bytesPerSecond / 10 - body.read;
        if (allowed <= 0) {
            OsSleep(kPaceWaitMs);
            continue;
        }
        uint32_t got = 0;
        const uint32_t want = allowed < static_cast<int64_t>(sizeof buffer) ? static_cast<uint32_t>(allowed)
                                                                             : static_cast<uint32_t>(sizeof buffer);
        const int32_t rc = socket.Receive(buffer, want, &got, 0);
        if (rc == NET_RESULT_DONE) {
            body.read += got;
            run.position = body.start + body.read;
        } else if (rc == NET_SOCKET_CLOSED) {
            // Without a Content-Length, the closed connection is what marks the end of the body.
            return body.sized ? "the entity was cut short" : "";
        } else if (rc != NET_RESULT_NOTHING) {
            return "the connection failed";
        }
    }
    return "";
}
