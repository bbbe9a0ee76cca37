/*
 * Serves registered files and fixed bodies over HTTP through the stack's own connection handler.
 * One thread accepts connections and gives each socket to a handler, which calls back with each
 * request in OnHttpMessage and with its end in OnClientDisconnected. The entry map is read without
 * a lock, so it must be filled before Start. The handler list is shared between the accepting
 * thread, the callbacks and Stop, and m_lock guards it.
 */
#include "support/HttpTestServer.h"

#include <algorithm>

#include "INetHttpMessage.h"
#include "INetStream.h"
#include "core/http/CUpnpClientHandler.h"
#include "core/http/HttpStatusResponse.h"
#include "core/http/TcpListener.h"
#include "support/LoopbackSockets.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetSocket;
using Quorvan::Nevrasca::INetStream;
using Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler;

namespace {
constexpr int32_t kBacklog = 1024;
}  // namespace

HttpTestServer::~HttpTestServer() { Stop(); }

void HttpTestServer::AddFile(const std::string& urlPath, const std::string& filePath,
                             const std::string& mimeType) {
    // A later entry for the same path replaces the earlier one. An empty filePath marks a fixed
    // body.
    m_entries[urlPath] = Entry{filePath, "", mimeType};
}

void HttpTestServer::AddFixed(const std::string& urlPath, const std::string& body,
                              const std::string& mimeType) {
    m_entries[urlPath] = Entry{"", body, mimeType};
}

std::string HttpTestServer::Url(const std::string& path) const {
    const bool v6 = m_host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port) + path;
}

bool HttpTestServer::Start(const char* host) {
    m_host = host;
    m_listener = OpenTcpListener(nullptr, host, 0, false, kBacklog);
    if (!m_listener) return false;
    m_port = LocalPort(m_listener);
    m_stopping = false;
    m_acceptor = std::thread(&HttpTestServer::AcceptLoop, this);
    return true;
}

void HttpTestServer::AcceptLoop() {
    while (!m_stopping) {
        // The short wait bounds how long Stop has to wait for the join: m_stopping is looked at
        // again after 100 ms at the latest.
        if (m_listener->WaitReady(false, 100) != NET_RESULT_DONE) continue;
        unsigned char peer[128], local[128];
        uint32_t peerLength = sizeof peer, localLength = sizeof local;
        const int handle = m_listener->Accept(peer, &peerLength, local, &localLength);
        if (handle == NET_INVALID_HANDLE) continue;
        INetSocket* socket = NetCreateSocket(nullptr);
        if (!socket) continue;
        if (socket->Attach(handle, peer, peerLength, local, localLength, 1, 1, NET_PROTOCOL_TCP,
                           NET_KIND_STREAM) != NET_RESULT_DONE) {
            socket->Destroy();
            continue;
        }
        socket->SetBlocking(0);
        IUpnpClientHandler* handler = CreateUpnpClientHandler(nullptr, socket, this);
        if (!handler) {
            socket->Destroy();
            continue;
        }
        ++m_connections;
        // Held from the insertion until Start has returned, so a connection that ends at once is
        // found in the list by OnClientDisconnected, and pop_back removes this very handler.
        std::lock_guard<std::mutex> lock(m_lock);
        m_handlers.push_back(handler);
        if (handler->Start() != 0) {
            m_handlers.pop_back();
            handler->Release();
        }
    }
}

void HttpTestServer::Stop() {
    if (!m_listener) return;
    m_stopping = true;
    // The acceptor uses m_listener and adds handlers, so it must be gone before the list is
    // emptied and the listener destroyed.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::unique_lock<std::mutex> lock(m_lock);
    for (IUpnpClientHandler* handler : m_handlers) handler->Stop();
    // Waiting gives up the lock, which OnClientDisconnected needs to take its handler off the
    // list.
    m_changed.wait(lock, [this] { return m_handlers.empty(); });
    lock.unlock();
    m_listener->Destroy();
    m_listener = nullptr;
}

void HttpTestServer::OnClientDisconnected(IUpnpClientHandler* handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    // A handler no longer listed has already been released here, so a second report must not
    // release it again.
    if (it == m_handlers.end()) return;
    m_handlers.erase(it);
    handler->Release();
    m_changed.notify_all();
}

bool HttpTestServer::OnHttpMessage(IUpnpClientHandler* handler, const char* data, uint32_t length) {
    INetHttpMessage* request = NetCreateHttpMessage(nullptr);
    if (!request) return false;
    if (request->Parse(data, length, 0) != 0 || !request->GetPath()) {
        SendStatusOnly(handler, 400);
        request->Release();
        return true;
    }
    handler->SetCloseAfterResponse(!request->IsKeepAlive());
    const int32_t method = request->GetMethod();
    const auto found = m_entries.find(request->GetPath());

    if (method == NET_HTTP_POST && std::string(request->GetPath()) == "/echo") {
        uint32_t bodyLength = 0;
        char* body = handler->ReadBody(data, length, &bodyLength);
        if (body)
            handler->SendResponse(200, body, bodyLength, "application/octet-stream", -1, -1, nullptr, 0, false, false);
        else
            SendStatusOnly(handler, 400);
        handler->FreeBody(body);
    } else if ((method != NET_HTTP_GET && method != NET_HTTP_HEAD) || found == m_entries.end()) {
        SendStatusOnly(handler, 404);
    } else if (found->second.filePath.empty()) {
        const std::string& body = found->second.body;
        // HEAD passes no data but still the full size, so the length given is the one GET would
        // have.
        handler->SendResponse(200, method == NET_HTTP_GET ? body.data() : nullptr,
                              static_cast<int64_t>(body.size()), found->second.mimeType.c_str(), -1, -1,
                              nullptr, 0, false, false);
    } else {
        // Each byte becomes one UTF-16 unit, which fits ASCII paths.
        const std::u16string path(found->second.filePath.begin(), found->second.filePath.end());
        INetStream* stream = NetOpenFileStream(nullptr, path.c_str(), 1 << 20);
        int64_t sent = -1;
        if (stream) {
            // The clamping of the root device, plus suffix ranges ("bytes=-500").
            const int64_t last = stream->GetSize() - 1;
            int64_t start = request->GetRangeStart(), end = request->GetRangeEnd();
            const int64_t suffix = request->GetRangeSuffixLength();
            if (suffix > 0) {
                // For 1000 bytes, a suffix of 500 gives 500 to 999; a suffix of 2000 is held at 0
                // and gives the whole file.
                start = std::max<int64_t>(0, last + 1 - suffix);
                end = last;
            }
            // Counted before the clamping, so a start beyond the end counts as well, while
            // "bytes=0-99" does not.
            if (start > 0 || suffix > 0) ++m_rangedRequests;
            if (start > last) start = last;
            if (start < 0) start = 0;
            // An end before the start or past the file becomes the last byte. For an empty file
            // last is -1, which leaves start at 0 and end at -1.
            if (end < start || end > last) end = last;
            sent = handler->SendStream(stream, false, start, end, method == NET_HTTP_HEAD,
                                       found->second.mimeType.c_str(), nullptr);
            stream->Release();
        }
        // Still -1 when the file could not be opened, so that case and a failed SendStream both
        // answer 404.
        if (sent < 0) SendStatusOnly(handler, 404);
    }
    request->Release();
    return true;
}
