/*
 * Copies one HTTP resource from this machine into a file, on a detached thread. Start admits a
 * single whole copy and launches Run, which opens a ".part" file, lets Copy fetch the body into it
 * and then renames it or removes it. Copy reports failure as a text, and an empty text means
 * success all the way through Run. Progress, total and the stop request are atomics, since other
 * threads may use them while the copy runs.
 */
#include "CHostTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "INetHttpMessage.h"
#include "INetInterfaceList.h"
#include "INetSocket.h"
#include "NetAddress.h"
#include "core/base/AsciiCase.h"
#include "core/net/LocalNetwork.h"
#include "HostText.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::INetInterfaceList;
using Quorvan::Nevrasca::INetSocket;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Lets unique_ptr end a socket through Destroy on every return path of Copy. A unique_ptr does not
// call its deleter for NULL, so neither deleter here tests for it.
struct SocketCloser {
    void operator()(INetSocket* socket) const { socket->Destroy(); }
};
// Gives back the one reference the creating call returned, instead of deleting the object.
struct Released {
    template <class T>
    void operator()(T* object) const {
        object->Release();
    }
};

// The numeric text of a host without an IPv6 zone.
std::string WithoutZone(const char* host) {
    // "fe80::1%eth0" gives "fe80::1". Without a '%', find returns npos and substr keeps the whole
    // text.
    const std::string text = host;
    return text.substr(0, text.find('%'));
}

// write may take fewer bytes than asked, so the rest is offered again: of 16384 bytes, 10000 may
// go first and 6384 next. A signal's interruption is retried; any other error, or a write of
// nothing, fails.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// The notifier is kept as a plain pointer, so it must live until OnTransferFinished has returned.
CHostTransfer::CHostTransfer(UpnpGetApiFunc getApi, uint32_t id, std::string source, std::string path,
                             IUpnpTransferStatusNotifier* notifier)
    : m_getApi(getApi), m_id(id), m_source(std::move(source)), m_path(std::move(path)), m_notifier(notifier) {}

// A host that is not numeric is refused before anything else, so no name gets further. Loopback is
// accepted straight away; any other address must equal the text of one of the interfaces'
// addresses.
bool CHostTransfer::IsOwnHost(UpnpGetApiFunc getApi, const char* host) {
    if (!host || !NetIsNumericHost(host)) return false;
    alignas(8) unsigned char address[28] = {};
    // An IPv6 literal needs brackets to keep its colons apart from a port. The port 80 passed
    // below only completes the address and plays no part in the comparison.
    const std::string bracketed = NetIsIPv6Literal(host) ? "[" + std::string(host) + "]" : host;
    if (NetHostPortToAddress(bracketed.c_str(), static_cast<uint32_t>(bracketed.size()),
                             reinterpret_cast<sockaddr*>(address), 80, nullptr, nullptr) != 0)
        return false;
    if (IsLoopbackAddress(reinterpret_cast<const sockaddr*>(address))) return true;
    std::unique_ptr<INetInterfaceList, Released> list(NetCreateInterfaceList(getApi));
    // Without an interface list nothing can be confirmed, so the host counts as foreign.
    if (!list || list->Refresh(1) != 0) return false;
    const std::string wanted = WithoutZone(host);
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        const NetInterfaceEntry* entry = list->GetAt(i);
        char text[64];
        // Zones are dropped on both sides, and case is ignored because IPv6 text has hex letters:
        // "FE80::1" matches "fe80::1%eth0".
        if (entry && NetAddressToString(0, reinterpret_cast<const sockaddr*>(entry->address), text, sizeof text) == 0 &&
            AsciiEqualsNoCase(WithoutZone(text).c_str(), wanted.c_str()))
            return true;
    }
    return false;
}

// The exchange comes last in the condition, so a refused range does not use up the single start:
// Start(5, -1) fails and Start(0, -1) can still follow. A start that fails for want of a thread
// does use it up.
bool CHostTransfer::Start(int64_t offset, int64_t length) {
    // Whole copies only, and once.
    if (offset != 0 || length != -1 || m_started.exchange(true)) return false;
    // Set before the thread exists. Set afterwards, it could overwrite the false that a quick Run
    // has already stored.
    m_running = true;
    AddRef();  // the thread's, released after the end is told
    try {
        std::thread([this] { Run(); }).detach();
    } catch (...) {
        m_running = false;
        Release();
        return false;
    }
    return true;
}

// Runs on the copy's thread. The first failure is kept in why, and each later step runs only while
// why is empty.
void CHostTransfer::Run() {
    const std::string part = m_path + ".part";
    std::string why;
    // O_EXCL refuses a ".part" file that is already there. That case skips the unlink below, so a
    // file this copy did not make is left alone.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot make " + part;
    } else {
        why = Copy(fd);
        // close can report a write error that write did not, so it has to succeed before the file
        // gets its final name.
        if (close(fd) != 0 && why.empty()) why = "cannot write " + part;
        struct stat existing {};
        // lstat looks at the name itself, so even a link that points nowhere counts as existing.
        if (why.empty() && lstat(m_path.c_str(), &existing) == 0) why = m_path + " exists already";
        if (why.empty() && rename(part.c_str(), m_path.c_str()) != 0) why = "cannot name " + m_path;
        if (!why.empty()) unlink(part.c_str());
    }
    if (why.empty()) {
        // A body without a length is whole once the server ends it.
        m_total = m_transferred.load();
        std::printf("import %u: %lld bytes into %s\n", m_id, static_cast<long long>(m_transferred.load()),
                    m_path.c_str());
    } else {
        // Never to be read as complete.
        m_total = -1;
        std::printf("import %u failed: %s\n", m_id, why.c_str());
    }
    std::fflush(stdout);
    // The total and the running flag are final before the notifier is called, so a callback that
    // asks for them sees the end state. Release must come last, since it may delete this object.
    m_running = false;
    m_notifier->OnTransferFinished(m_id, nullptr, 0);
    Release();
}

// Checks the URL and its host before any socket is made, then sends one GET, reads up to the blank
// line after the header and streams the body into fd. Run owns fd and closes it.
std::string CHostTransfer::Copy(int fd) {
    char* path = nullptr;
    char* host = nullptr;
    char* scheme = nullptr;
    uint16_t port = 80;
    // Clients hand out paths as they are, blanks and all.
    const std::string url = EscapedUrl(m_source);
    const bool split = NetSplitUrl(url.c_str(), &path, &port, &host, &scheme, nullptr, nullptr, nullptr) == 0;
    // The parts are copied into strings first, so that the buffers can be freed once here, whether
    // or not the split worked; free accepts NULL.
    const std::string target = path ? path : "/", hostText = host ? host : "";
    const bool http = scheme && AsciiEqualsNoCase(scheme, "http");
    std::free(path);
    std::free(host);
    std::free(scheme);
    if (!split || !http) return "not an http URL";
    if (!IsOwnHost(m_getApi, hostText.c_str())) return "not a host of this machine: " + hostText;

    std::unique_ptr<INetSocket, SocketCloser> socket(NetCreateSocket(m_getApi));
    if (!socket) return "out of memory";
    if (socket->Open(hostText.c_str(), port, nullptr, 0, 0, 0, NET_PROTOCOL_TCP, NET_KIND_STREAM) != NET_RESULT_DONE ||
        socket->SetBlocking(kWaitSeconds) != NET_RESULT_DONE || socket->Connect(0) != NET_RESULT_DONE)
        return "no connection to " + hostText;
    const bool v6 = NetIsIPv6Literal(hostText.c_str());
    // The Host header carries an IPv6 address in brackets and without its zone: "fe80::1%eth0" on
    // port 8080 becomes "[fe80::1]:8080". "Connection: close" makes the server mark the end of a
    // body without a length by closing.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + (v6 ? "[" : "") + WithoutZone(hostText.c_str()) +
                                (v6 ? "]" : "") + ":" + std::to_string(port) +
                                "\r\nConnection: close\r\nUser-Agent: Quorvan Media Server\r\n\r\n";
    uint32_t sent = 0;
    if (socket->Send(request.data(), static_cast<uint32_t>(request.size()), &sent) != NET_RESULT_DONE ||
        sent != request.size())
        return "the request could not be sent";

    std::string head;
    size_t end = std::string::npos;
    char buffer[16384];
    // The search restarts at the beginning each time, so a blank line split between two reads is
    // found. The limit is tested before a read, so 16383 bytes may still grow by 16384 to 32767.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (m_stop) return "stopped";
        if (head.size() >= kHeaderLimit) return "the response header is too long";
        uint32_t got = 0;
        const int32_t rc = socket->Receive(buffer, sizeof buffer, &got, 0);
        if (rc != NET_RESULT_DONE) return "no answer";
        head.append(buffer, got);
    }
    std::unique_ptr<INetHttpMessage, Released> response(NetCreateHttpMessage(m_getApi));
    if (!response || response->Parse(head.data(), static_cast<uint32_t>(end + 4), 0) != 0)
        return "the response does not parse";
    if (response->GetStatusCode() != 200) return "HTTP status " + std::to_string(response->GetStatusCode());
    // The chunk size lines would otherwise be written into the file as if they were content.
    if (response->GetHeader("Transfer-Encoding")) return "a body in chunks is not taken";
    const bool sized = response->GetHeader("Content-Length") != nullptr;
    const int64_t length = sized ? response->GetContentLength() : -1;
    if (sized && (length < 0 || length > kMaxBytes)) return "the body is larger than " + std::to_string(kMaxBytes);
    m_total = length;

    // The last read may have brought body bytes too: with 1000 bytes in head and end at 296, 700
    // belong to the body. Bytes beyond a stated length are dropped.
    int64_t read = static_cast<int64_t>(head.size() - end - 4);
    if (sized && read > length) read = length;
    if (read > 0 && !WriteAll(fd, head.data() + end + 4, static_cast<size_t>(read))) return "cannot write the file";
    m_transferred = read;
    while (!sized || read < length) {
        if (m_stop) return "stopped";
        uint32_t got = 0;
        const int64_t left = sized ? length - read : static_cast<int64_t>(sizeof buffer);
        // Never asks for more than the body still holds: with 19300 bytes left it asks for 16384,
        // and once those have come, for 2916.
        const uint32_t want = left < static_cast<int64_t>(sizeof buffer) ? static_cast<uint32_t>(left) : sizeof buffer;
        const int32_t rc = socket->Receive(buffer, want, &got, 0);
        // Closing is the normal end of a body without a length, but an error when stated bytes are
        // still due.
        if (rc == NET_SOCKET_CLOSED) return sized ? "the body was cut short" : "";
        if (rc == NET_RESULT_NOTHING) return "no bytes for " + std::to_string(kWaitSeconds) + " s";
        if (rc != NET_RESULT_DONE) return "the connection failed";
        // Guards bodies without a length, as a stated length was checked above. It comes before
        // the write, so the file does not pass the limit.
        if (read + got > kMaxBytes) return "the body is larger than " + std::to_string(kMaxBytes);
        if (!WriteAll(fd, buffer, got)) return "cannot write the file";
        read += got;
        m_transferred = read;
    }
    return "";
}
