// The HTTP connection over real loopback sockets, with a fake owner: what reaches the
// owner and when, bodies read through the connection, the client scans, and the exact
// bytes of responses and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "INetStream.h"
#include "core/http/CUpnpClientHandler.h"
#include "core/http/ClientIdentity.h"
#include "core/platform/OsPrimitives.h"
#include "support/LoopbackSockets.h"
#include "support/WaitUntil.h"

using Quorvan::Nevrasca::INetSocket;
using Quorvan::Nevrasca::INetStream;
using Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler;

namespace {

using MessageFn = std::function<bool(IUpnpClientHandler*, const char*, uint32_t)>;

// Turns the owner's callbacks into a history of short strings, written on the connection's thread
// and read or waited for on the test's. The hooks let a test decide what happens inside a callback
// without deriving another class.
class FakeOwner : public IUpnpClientOwner {
public:
    // Both hooks are read without the lock, so a test sets them before it starts the connection.
    // An empty hook counts as a plain true.
    MessageFn onMessage;
    std::function<bool(IUpnpClientHandler*)> onRun;
    // Far longer than the 5 s waits in these tests, so the idle limit plays no part unless a case
    // lowers it.
    uint32_t idleSeconds = 60;

    void OnClientConnected(IUpnpClientHandler*) override { Record("connected"); }
    void OnClientDisconnected(IUpnpClientHandler*) override { Record("disconnected"); }
    void OnDataRequest(const char16_t*, IUpnpClientHandler*) override { Record("data"); }
    bool RunRequest(IUpnpClientHandler* handler, CSocketThreadHelper*) override {
        Record("run");
        // The event is recorded before the hook decides, so a refused connection still shows "run"
        // in its history.
        return onRun ? onRun(handler) : true;
    }
    // The bytes are stored first, then the hook runs, and "message" is recorded last. A test that
    // has waited for "message" therefore knows that the hook has returned and that whatever it
    // wrote can be read.
    bool OnHttpMessage(IUpnpClientHandler* handler, const char* data, uint32_t length) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Copied by length, not as a C string, so the test can compare the exact bytes after
            // the callback has returned.
            messages.emplace_back(data, length);
        }
        // Called without the lock: a hook can spend a long time in ReadBody or SendResponse, and
        // other threads must still be able to use WaitFor and Events meanwhile.
        const bool keep = onMessage ? onMessage(handler, data, length) : true;
        Record("message");
        return keep;
    }
    const char* GetServerString() override { return "Linux/6 UPnP/1.0 Test/1"; }
    uint32_t GetIdleTimeout() override { return idleSeconds; }

    // Waits until `event` has been recorded `count` times.
    bool WaitFor(const std::string& event, size_t count = 1, int ms = 5000) {
        // The predicate counts over the whole history, so an event that came before the call
        // satisfies it at once and no wakeup can be missed. More events than asked for also pass;
        // a test that needs an exact number counts in Events().
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return static_cast<size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
    std::vector<std::string> Events() {
        // The copy is made under the lock, so the caller can compare it while the connection's
        // thread goes on recording.
        std::lock_guard<std::mutex> lock(m_lock);
        return events;
    }

    std::vector<std::string> events;
    std::vector<std::string> messages;

private:
    void Record(const char* event) {
        std::lock_guard<std::mutex> lock(m_lock);
        events.emplace_back(event);
        // Notifies all waiters, since threads may be waiting for different events and each has to
        // check its own condition.
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// The handler's socket, passed through, counting closes and noting the thread of each.
class CountingSocket final : public INetSocket {
public:
    // Kept outside the socket because the tests read the counts after the connection has ended.
    // Atomic because the closing thread and the test thread both touch them.
    struct Counts {
        std::atomic<int> closes{0};
        std::atomic<bool> foreignClose{false};  // closed on another thread than its owner's
        std::atomic<std::thread::id> owner{};    // the thread that calls OnHttpMessage
    };
    CountingSocket(INetSocket* inner, Counts* counts) : m_inner(inner), m_counts(counts) {}
    // Passes the call on before deleting itself, so the wrapper has to be on the heap and must not
    // be used after this. The inner socket goes with it.
    void Destroy() override {
        m_inner->Destroy();
        delete this;
    }
    int32_t Close() override {
        ++m_counts->closes;
        // A default id means that no test has named an owner thread, and then the thread check is
        // skipped while closes are still counted.
        const std::thread::id owner = m_counts->owner;
        if (owner != std::thread::id() && std::this_thread::get_id() != owner)
            m_counts->foreignClose = true;
        return m_inner->Close();
    }
    int32_t Open(const char* a, uint16_t b, const char* c, uint16_t d, int32_t e, int32_t f, int32_t g,
                 int32_t h) override {
        // From here on the calls pass straight through with their results, so the handler behaves
        // as it would on the bare socket.
        return m_inner->Open(a, b, c, d, e, f, g, h);
    }
    int32_t Attach(int a, const void* b, uint32_t c, const void* d, uint32_t e, int32_t f, int32_t g, int32_t h,
                   int32_t i) override {
        return m_inner->Attach(a, b, c, d, e, f, g, h, i);
    }
    int32_t Connect(uint32_t t) override { return m_inner->Connect(t); }
    int32_t Receive(void* b, uint32_t s, uint32_t* r, int32_t f) override { return m_inner->Receive(b, s, r, f); }
    int32_t ReceiveFrom(void* b, uint32_t s, uint32_t* r, int32_t f, sockaddr* a, uint32_t n) override {
        return m_inner->ReceiveFrom(b, s, r, f, a, n);
    }
    int32_t WaitReady(bool w, uint32_t t) override { return m_inner->WaitReady(w, t); }
    int32_t Send(const void* d, uint32_t l, uint32_t* s) override { return m_inner->Send(d, l, s); }
    int32_t SendTo(const void* d, uint32_t l, uint32_t* s) override { return m_inner->SendTo(d, l, s); }
    int Accept(void* p, uint32_t* pl, void* l, uint32_t* ll) override { return m_inner->Accept(p, pl, l, ll); }
    int32_t Listen(int32_t b) override { return m_inner->Listen(b); }
    int32_t Bind() override { return m_inner->Bind(); }
    int32_t SetOption(int32_t l, int32_t n, int32_t v, uint32_t s) override { return m_inner->SetOption(l, n, v, s); }
    int32_t PrepareBind() override { return m_inner->PrepareBind(); }
    int32_t PrepareConnect(int32_t b) override { return m_inner->PrepareConnect(b); }
    int32_t GetState() override { return m_inner->GetState(); }
    int32_t SetBlocking(int32_t m) override { return m_inner->SetBlocking(m); }
    int GetHandle() override { return m_inner->GetHandle(); }
    const sockaddr* GetLocalAddress() override { return m_inner->GetLocalAddress(); }
    const sockaddr* GetRemoteAddress() override { return m_inner->GetRemoteAddress(); }
    int32_t SetFamily(int32_t f) override { return m_inner->SetFamily(f); }
    int32_t JoinGroup(const char* g, const char* i) override { return m_inner->JoinGroup(g, i); }
    int32_t LeaveGroup(const char* g, const char* i) override { return m_inner->LeaveGroup(g, i); }

private:
    INetSocket* m_inner;
    Counts* m_counts;
};

// One handler over the accepted side of a loopback pair; the test speaks through the
// client side.
class Connection {
public:
    // Leaves handler null when the pair or the handler cannot be made; Start then returns false
    // and the destructor does nothing. The short default wait keeps the tests quick, and the host
    // picks the address family.
    explicit Connection(uint32_t waitMs = 100, uint32_t bufferSize = CUpnpClientHandler::kReceiveBufferSize,
                        const char* host = "127.0.0.1") {
        if (!MakeLoopbackPair(m_pair, host)) return;
        // This limit is what ends the client-side reads below when the handler neither sends nor
        // closes.
        m_pair.client->SetBlocking(5);
        auto* counted = new CountingSocket(m_pair.server, &socketCounts);
        // The cast to the concrete class gives the tests SetReceiveLimits and SetDeadlines, which
        // they call on the handler directly.
        handler = static_cast<CUpnpClientHandler*>(CreateUpnpClientHandler(nullptr, counted, &owner));
        if (!handler) {
            // Deletes just the wrapper and not through Destroy: the inner socket still belongs to
            // the pair here.
            delete counted;
            return;
        }
        m_pair.server = nullptr;  // the handler owns it now
        handler->SetReceiveLimits(waitMs, bufferSize);
    }
    // The order matters. Stop ends the connection, the wait lets its thread make the last
    // callback, and then the reference is dropped. The thread reports into owner and socketCounts,
    // which are destroyed right after this body, so leaving without the wait could let it use dead
    // members.
    ~Connection() {
        if (!handler) return;
        handler->Stop();
        // A connection that was not started has no thread to report "disconnected", and waiting
        // for it would run into the timeout.
        if (m_started) {
            EXPECT_TRUE(owner.WaitFor("disconnected"));
        }
        handler->Release();
    }
    // Remembers success for the destructor. A second Start made through handler directly, as one
    // test does, leaves m_started alone.
    bool Start() { return m_started = handler && handler->Start() == 0; }

    // Sends until all the text is gone, since one send may take just a part. For 10 bytes of which
    // the first send takes 4, the next starts at offset 4 with 6 left.
    bool Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            uint32_t sent = 0;
            // A send that reports trouble but moved some bytes still counts as progress; failure
            // is reported when nothing moved.
            if (m_pair.client->Send(text.data() + done, static_cast<uint32_t>(text.size() - done), &sent) !=
                    NET_RESULT_DONE &&
                sent == 0)
                return false;
            done += sent;
        }
        return true;
    }
    void CloseClient() { m_pair.client->Close(); }
    // What one receive brings (waits up to 5 s).
    std::string ReadSome() {
        char buffer[4096];
        uint32_t got = 0;
        // An error, a close and a timeout all come out as an empty string.
        if (m_pair.client->Receive(buffer, sizeof buffer, &got, 0) != NET_RESULT_DONE) return "";
        return std::string(buffer, got);
    }

    // Everything until the handler's side closes (or 5 s pass without data).
    std::string ReadAll() {
        std::string out;
        char buffer[65536];
        for (;;) {
            uint32_t got = 0;
            // The result does not tell a close from a silence, so tests that depend on the close
            // also wait for "disconnected" or look for the closing response.
            if (m_pair.client->Receive(buffer, sizeof buffer, &got, 0) != NET_RESULT_DONE) return out;
            out.append(buffer, got);
        }
    }
    // One response: its header block and Content-Length bytes.
    std::string ReadResponse() {
        std::string out;
        char buffer[65536];
        // npos stands for a length not known yet, which keeps the loop reading until the header
        // block is complete.
        size_t want = std::string::npos;
        while (out.size() < want) {
            uint32_t got = 0;
            // Returns what has arrived so far; the caller's search for the expected text then
            // fails and shows it.
            if (m_pair.client->Receive(buffer, sizeof buffer, &got, 0) != NET_RESULT_DONE) break;
            out.append(buffer, got);
            const size_t end = out.find("\r\n\r\n");
            // The length is worked out once, from the first header block. For a header whose blank
            // line starts at 200 and a Content-Length of 5, want becomes 200 + 4 + 5 = 209.
            // Without a Content-Length the response ends at its blank line.
            if (end != std::string::npos && want == std::string::npos) {
                std::smatch m;
                const std::string head = out.substr(0, end);
                const size_t length =
                    std::regex_search(head, m, std::regex("Content-Length: (\\d+)")) ? std::stoul(m[1]) : 0;
                want = end + 4 + length;
            }
        }
        // Bytes of a following response that came in the same receive would be included, so
        // callers read each response before sending the next request.
        return out;
    }
    uint16_t ClientPort() { return LocalPort(m_pair.client); }

    // The socket and the handler hold pointers to these two, so they have to outlive the
    // connection's thread.
    CountingSocket::Counts socketCounts;
    FakeOwner owner;
    CUpnpClientHandler* handler = nullptr;

private:
    LoopbackPair m_pair;
    bool m_started = false;
};

// A complete request without a body: the blank line alone makes it a whole message.
const char kGet[] = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";

// Has the shape of MessageFn, so it can serve as the hook itself. The two -1 values mean no range,
// and the hook's result is whether the response was sent.
bool AnswerHello(IUpnpClientHandler* h, const char*, uint32_t) {
    return h->SendResponse(200, "hello", 5, "text/plain", -1, -1, nullptr, 0, false, false) == 0;
}

// Dates taken from the clock differ between runs. The patterns stop at the carriage return, so the
// line ends and the order of the lines are still compared.
std::string MaskDates(std::string text) {
    text = std::regex_replace(text, std::regex("DATE: [^\r]*"), "DATE: *");
    return std::regex_replace(text, std::regex("LAST-MODIFIED: [^\r]*"), "LAST-MODIFIED: *");
}

// A real file for the stream tests, removed with the object. Streams opened from it should be
// released before that.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& content) {
        static int serial = 0;
        // The process id keeps test processes running side by side apart, and the serial keeps
        // files within one process apart.
        path = std::filesystem::temp_directory_path() /
               ("qv_handler_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".bin");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone opens it for reading.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path); }
    INetStream* Open() {
        const std::string text = path.string();
        // Widens byte by byte, which relies on the temporary path being plain ASCII.
        const std::u16string wide(text.begin(), text.end());
        // The caller owns the returned stream and releases it.
        return NetOpenFileStream(nullptr, wide.c_str(), 0);
    }
};

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // Stepping by 7 visits all 26 letters before repeating, and i / 26 shifts each following run
    // by one: byte 0 is 'a', byte 1 is 'h', byte 26 is 'b'. The text repeats after 676 bytes, so a
    // range read from a slightly wrong offset does not match.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

}  // namespace

TEST(ClientHandler, KeepAliveRequestsReachTheOwnerWholeAndInOrder) {
    Connection c;
    c.owner.onMessage = AnswerHello;
    ASSERT_TRUE(c.Start());
    // The first request trickles in; the handler waits for the whole header block.
    const std::string first = "GET /first HTTP/1.1\r\nHost: x\r\nUser-Agent: Probe/1\r\n\r\n";
    // The 53 bytes go out as five pieces of 9 and one of 8, so line ends and header names are cut
    // at arbitrary places. The pauses make it likely that the handler receives them separately.
    for (size_t i = 0; i < first.size(); i += 9) {
        ASSERT_TRUE(c.Write(first.substr(i, 9)));
        OsSleep(5);
    }
    EXPECT_NE(c.ReadResponse().find("\r\n\r\nhello"), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        // Reading each answer before the next request shows that the same connection is still
        // usable after a response.
        ASSERT_TRUE(c.Write(kGet));
        EXPECT_NE(c.ReadResponse().find("Connection: Keep-Alive\r\n"), std::string::npos);
    }
    // The client can have the answer before the hook returns and "message" is recorded, so the
    // history is not complete until this wait ends.
    ASSERT_TRUE(c.owner.WaitFor("message", 3));
    const std::vector<std::string> events = c.owner.Events();
    // "run" and "connected" appear once for three messages: they belong to the connection, not to
    // the request.
    EXPECT_EQ(events, (std::vector<std::string>{"run", "connected", "message", "message", "message"}));
    // The owner got the first request in one call, with every byte, although it arrived in pieces.
    EXPECT_EQ(c.owner.messages[0], first);
}

TEST(ClientHandler, PeerAddressAndPortOfBothFamilies) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        Connection c(100, CUpnpClientHandler::kReceiveBufferSize, host);
        // Stops here if the loopback pair could not be made for this family, since the next line
        // uses the handler.
        ASSERT_NE(c.handler, nullptr);
        EXPECT_STREQ(c.handler->GetPeerAddress(), "");  // not before the thread runs
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(kGet));
        // The addresses become known on the connection's thread, so they are compared after it has
        // handed over a message.
        ASSERT_TRUE(c.owner.WaitFor("message"));
        EXPECT_STREQ(c.handler->GetPeerAddress(), host);
        // Compared with the port the client's own socket reports, which would show swapped byte
        // order or the wrong end of the connection.
        EXPECT_EQ(c.handler->GetPeerPort(), c.ClientPort());
        EXPECT_NE(c.handler->GetPeerSockAddr(), nullptr);
        EXPECT_NE(c.handler->GetLocalSockAddr(), nullptr);
    }
}

TEST(ClientHandler, ClosesAfterTheResponseWhenAsked) {
    Connection c;
    c.owner.onMessage = [](IUpnpClientHandler* h, const char* d, uint32_t n) {
        // Set before the response is sent because the header itself announces it, as the check for
        // "Connection: Close" below shows.
        h->SetCloseAfterResponse(true);
        return AnswerHello(h, d, n);
    };
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Write(kGet));
    const std::string all = c.ReadAll();  // ends only because the handler closed
    EXPECT_NE(all.find("Connection: Close\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 5), "hello");
    // The close seen by the peer and the report to the owner are separate events, so both are
    // checked.
    EXPECT_TRUE(c.owner.WaitFor("disconnected"));
}

// Cases in which no complete header block arrives. The oversized ones send about 420 bytes with no
// blank line into a 256-byte buffer; a request is answered with 431, while something that begins
// as a response is dropped without an answer.
TEST(ClientHandler, EndsAndReportsWithoutAMessage) {
    struct Case {
        const char* name;
        uint32_t waitMs;
        uint32_t bufferSize;
        uint32_t idleSeconds;
        bool runResult;
        std::string sent;
        std::string answer;  // what the peer reads before the close
    } cases[] = {
        // The production receive wait: the idle limit ends the connection, not the wait.
        {"idle", CUpnpClientHandler::kReceiveWaitMs, CUpnpClientHandler::kReceiveBufferSize, 1, true, "", ""},
        {"header larger than the buffer", 50, 256, 60, true, "GET / HTTP/1.1\r\nX: " + std::string(400, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"response header larger than the buffer", 50, 256, 60, true,
         "HTTP/1.1 200 OK\r\nX: " + std::string(400, 'a'), ""},
        {"RunRequest refuses", 50, CUpnpClientHandler::kReceiveBufferSize, 60, false, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c(k.waitMs, k.bufferSize);
        c.owner.idleSeconds = k.idleSeconds;
        // The hook captures the case by reference, which holds because the connection is destroyed
        // at the end of each round, before the table.
        c.owner.onRun = [&](IUpnpClientHandler*) { return k.runResult; };
        ASSERT_TRUE(c.Start());
        if (!k.sent.empty()) {
            ASSERT_TRUE(c.Write(k.sent));
        }
        const std::string answer = c.ReadAll();
        // Compares just the start of the answer. With an empty expected text this comparison
        // proves nothing, so the branch below checks that the peer read no bytes at all.
        EXPECT_EQ(answer.substr(0, k.answer.size()), k.answer);
        if (!k.answer.empty()) {
            EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer, "");
        }
        EXPECT_TRUE(c.owner.WaitFor("disconnected"));
        const std::vector<std::string> events = c.owner.Events();
        // "connected" is missing as well as "message": it is not reported until a whole header has
        // come in.
        EXPECT_EQ(events, (std::vector<std::string>{"run", "disconnected"}));
        EXPECT_EQ(c.handler->Start(), -6);  // a connection runs once
    }
}

// A peer that keeps sending, but too slowly, is ended at the deadline of what it sends:
// bytes that trickle in do not keep a header or a body alive; a body at a fair rate is
// taken whole however long it takes.
TEST(ClientHandler, DeadlinesEndRequestsThatTrickle) {
    // Announces a body of 400 bytes and sends none of it, so the handler hands over the message
    // and ReadBody has to wait for the paced pieces.
    const std::string post = "POST /c HTTP/1.1\r\nContent-Length: 400\r\n\r\n";
    struct Case {
        const char* name;
        std::string head;    // sent at once
        std::string paced;   // then a piece every 20 ms
        // At one byte per 20 ms, 400 bytes take about 8 s, far past the 200 ms limits and past the
        // 5 s that WaitFor allows. At 40 bytes a piece the body is done after ten pieces, roughly
        // 200 ms.
        size_t piece;
        // The huge rate adds practically nothing to the body's time limit for 400 bytes; the low
        // one gives the steady sender enough room to finish.
        uint32_t bodyMinRate;
        bool bodyWhole;      // ReadBody gives the whole body
        bool ended;          // the connection ends at a deadline
    } cases[] = {
        {"header a byte at a time", "", "GET /a HTTP/1.1\r\nHost: x\r\nX: " + std::string(400, 'x'), 1, 1, false, true},
        {"body a byte at a time", post, std::string(400, 'b'), 1, 1000000, false, true},
        {"body at a fair rate", post, std::string(400, 'b'), 40, 100, true, false},
    };
    const uint32_t headerMs = 200, bodyMs = 200;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c(CUpnpClientHandler::kReceiveWaitMs);
        // Has to come before Start, since the time limits count from the start of the connection.
        c.handler->SetDeadlines(headerMs, bodyMs, k.bodyMinRate);
        std::atomic<int> bodies{0};
        c.owner.onMessage = [&](IUpnpClientHandler* h, const char* d, uint32_t n) {
            uint32_t length = 0;
            // Blocks on the connection's thread while the pacer sends. A body cut off by the
            // deadline fails the length check and is not counted.
            char* body = h->ReadBody(d, n, &length);
            if (body && length == 400) ++bodies;
            h->FreeBody(body);
            return true;
        };
        // Taken before the connection starts, whose deadlines count from its own start on
        // a millisecond clock (so up to 1 ms less than they say).
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(k.head));
        std::atomic<bool> done{false};
        // Runs on its own thread because this one has to wait for the outcome while the bytes are
        // still trickling in.
        std::thread pacer([&] {
            for (size_t i = 0; i < k.paced.size() && !done; i += k.piece) {
                // A failed write means the handler's side has closed, which is the expected end of
                // the slow cases.
                if (!c.Write(k.paced.substr(i, k.piece))) break;
                OsSleep(20);
            }
        });
        if (k.ended) {
            EXPECT_TRUE(c.owner.WaitFor("disconnected"));
            // Guards against an end that comes too early: at least 200 - 1 = 199 ms must have
            // passed, so the connection was not dropped at the first slow byte.
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(std::min(headerMs, bodyMs) - 1));
        } else {
            EXPECT_TRUE(c.owner.WaitFor("message"));
        }
        // Set before the join, or the pacer might go on through its remaining pieces. The join has
        // to come before the connection leaves scope, because the pacer writes through it.
        done = true;
        pacer.join();
        // Zero covers two situations: the slow header never reaches the hook, and the slow body
        // reaches it but is not delivered whole.
        EXPECT_EQ(bodies, k.bodyWhole ? 1 : 0);
    }
}

// A host that answers from a thread of its own, holding a reference, late: whatever the
// peer and the device do meanwhile, the connection ends once and its socket is closed
// once, by the connection's own thread.
TEST(ClientHandler, LateAnswersEndTheConnectionOnceAndCloseTheSocketOnce) {
    using Results = std::vector<int32_t>;
    // 8 MiB is more than the sockets are expected to buffer, so the send is still under way when
    // the peer closes.
    const std::string big(8 << 20, 'b');
    const auto answer = [](IUpnpClientHandler* h, const std::string& body) {
        return h->SendResponse(200, body.data(), static_cast<int64_t>(body.size()), "text/plain", -1, -1, nullptr, 0,
                               false, false);
    };
    struct Case {
        const char* name;
        // The host part runs on a thread of its own while the peer part runs on the test's thread,
        // so that neither can hold up the other.
        std::function<Results(Connection&, IUpnpClientHandler*)> host;
        std::function<std::string(Connection&)> peer;
        Results results;
        size_t responses;  // status lines the peer reads
    } cases[] = {
        {"the peer closes while the host answers",
         [&](Connection&, IUpnpClientHandler* h) { return Results{answer(h, big)}; },
         [](Connection& c) {
             // Waits for the first bytes, which proves that the answer has begun and gives the one
             // status line expected, and then closes in the middle of the body. The blocked send
             // has to fail with -1.
             std::string some = c.ReadSome();
             c.CloseClient();
             return some;
         },
         {-1}, 1},
        {"the host answers twice",
         [&](Connection&, IUpnpClientHandler* h) {
             // The first answer ends the connection, so the second must be refused and must not
             // appear at the peer.
             h->SetCloseAfterResponse(true);
             const int32_t first = answer(h, "hello");
             return Results{first, answer(h, "again")};
         },
         [](Connection& c) { return c.ReadAll(); }, {0, -1}, 1},
        {"the host answers after Stop",
         [&](Connection& c, IUpnpClientHandler* h) {
             h->Stop();
             // Without this wait the answer could race with the ending connection; with it, the
             // answer surely comes after the end.
             EXPECT_TRUE(c.owner.WaitFor("disconnected"));
             return Results{answer(h, "late")};
         },
         [](Connection& c) { return c.ReadAll(); }, {-1}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c(CUpnpClientHandler::kReceiveWaitMs);
        std::atomic<IUpnpClientHandler*> handed{nullptr};
        c.owner.onMessage = [&](IUpnpClientHandler* h, const char*, uint32_t) {
            // The hook runs on the connection's thread, so this names the one thread that may
            // close the socket from now on.
            c.socketCounts.owner = std::this_thread::get_id();
            h->AddRef();  // as a host that answers later does
            // Published after AddRef: as soon as the pointer is visible, the host thread may use
            // it and release it.
            handed = h;
            return true;
        };
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(kGet));
        ASSERT_TRUE(WaitUntil([&] { return handed.load() != nullptr; }));
        Results results;
        std::thread host([&] {
            results = k.host(c, handed);
            // Gives back the reference taken in the hook, from the host's thread and possibly
            // after the connection has ended.
            handed.load()->Release();
        });
        const std::string seen = k.peer(c);
        // The join makes the results written by the host thread readable here.
        host.join();
        EXPECT_EQ(results, k.results);
        size_t lines = 0;
        // The bodies contain no status line text, so each match is the start of a response. A
        // second one would mean that a refused answer still reached the peer.
        for (size_t at = seen.find("HTTP/1.1 "); at != std::string::npos; at = seen.find("HTTP/1.1 ", at + 1)) ++lines;
        EXPECT_EQ(lines, k.responses) << seen.substr(0, 200);
        ASSERT_TRUE(c.owner.WaitFor("disconnected"));
        const std::vector<std::string> events = c.owner.Events();
        // WaitFor accepts one or more, so the exact number is checked here.
        EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected"), 1);
        EXPECT_EQ(c.socketCounts.closes, 1);
        EXPECT_FALSE(c.socketCounts.foreignClose);
    }
}

// Two host threads answer the same connection at once: each answer goes out whole.
TEST(ClientHandler, AnswersFromTwoThreadsGoOutWhole) {
    Connection c(CUpnpClientHandler::kReceiveWaitMs);
    std::atomic<IUpnpClientHandler*> handed{nullptr};
    c.owner.onMessage = [&](IUpnpClientHandler* h, const char*, uint32_t) {
        // No extra reference is taken: the Connection holds one, and both answering threads are
        // joined before it is destroyed.
        handed = h;
        return true;
    };
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Write(kGet));
    ASSERT_TRUE(WaitUntil([&] { return handed.load() != nullptr; }));
    // Large enough that an answer is unlikely to go out in a single send, which gives the two
    // threads a real chance to mix their bytes.
    const size_t size = 512 * 1024;
    // Each body repeats one letter, so a single byte from the other answer stands out.
    const std::string bodies[] = {std::string(size, 'x'), std::string(size, 'y')};
    std::atomic<int> sent{0};
    const auto answer = [&](const std::string& body) {
        if (handed.load()->SendResponse(200, body.data(), static_cast<int64_t>(body.size()), "text/plain", -1, -1,
                                        nullptr, 0, false, false) == 0)
            ++sent;
    };
    // The answers are started from a helper thread so that the test thread can read at the same
    // time; otherwise the senders could fill the socket and wait for a reader that has not begun.
    std::thread stopper([&] {
        std::thread a(answer, std::cref(bodies[0])), b(answer, std::cref(bodies[1]));
        a.join();
        b.join();
        // Both answers are complete at this point, so the stop cuts nothing off. ReadAll needs it,
        // since these keep-alive responses do not close the connection.
        handed.load()->Stop();  // the peer reads until the connection ends
    });
    const std::string all = c.ReadAll();
    stopper.join();
    EXPECT_EQ(sent, 2);
    std::string seenBodies;
    size_t at = 0;
    for (int i = 0; i < 2; ++i) {
        // Each round finds the next blank line, takes exactly one body after it and moves on. If
        // the second header had landed inside the first body, the body check would fail.
        const size_t end = all.find("\r\n\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string body = all.substr(end + 4, size);
        ASSERT_EQ(body.size(), size);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "answers interleaved";
        seenBodies += body[0];
        at = end + 4 + size;
    }
    // Nothing may follow the second body, neither stray bytes nor a repeated part.
    EXPECT_EQ(at, all.size());
    // Either thread may go first, so the letters are sorted before they are compared.
    std::sort(seenBodies.begin(), seenBodies.end());
    EXPECT_EQ(seenBodies, "xy");
}

TEST(ClientHandler, StopEndsAWaitingConnection) {
    // The 30 s receive wait is longer than the 5 s allowed below, so the test passes only if Stop
    // interrupts the wait.
    Connection c(30000);
    ASSERT_TRUE(c.Start());
    // Makes sure that the thread is running, so that Stop is tried on a live connection and not on
    // one still starting.
    ASSERT_TRUE(c.owner.WaitFor("run"));
    c.handler->Stop();
    EXPECT_TRUE(c.owner.WaitFor("disconnected"));
}

TEST(ClientHandler, UserDataKeepsAPointer) {
    // Not started: the user data needs no thread, and the destructor then skips its wait.
    Connection c;
    uintptr_t out = 0;
    // Without a place to store the value the call reports -1.
    EXPECT_EQ(c.handler->GetUserData(nullptr), -1);
    EXPECT_EQ(c.handler->SetUserData(reinterpret_cast<uintptr_t>(&c)), 0);
    EXPECT_EQ(c.handler->GetUserData(&out), 0);
    EXPECT_EQ(out, reinterpret_cast<uintptr_t>(&c));
}

// The table fixes which header wins: the client info header before User-Agent, Server before
// User-Agent, and the later of two User-Agent lines. Names match in either case and leading spaces
// of the value are dropped.
TEST(ClientHandler, ClientKindAndInfoFromTheFirstMessage) {
    struct Case {
        std::string request;
        // 0 means that no known token was found. When the tokens for 1 and 2 are both present, 1
        // wins, even though the casing of the other is unusual.
        int32_t kind;
        const char* info;
    } cases[] = {
        {"GET / HTTP/1.1\r\nUser-Agent: UA/1\r\nX-AV-Client-Info: av=5.0; cn=\"Sony\"\r\n\r\n", 0,
         "av=5.0; cn=\"Sony\""},
        {"GET / HTTP/1.1\r\nUser-Agent:   Only/2.0\r\n\r\n", 0, "Only/2.0"},
        {"GET / HTTP/1.1\r\nServer: Srv/1\r\nUser-Agent: UA/1\r\n\r\n", 0, "Srv/1"},
        {"GET / HTTP/1.1\r\nUser-Agent: first\r\nuser-agent: second\r\n\r\n", 0, "second"},
        {"GET / HTTP/1.1\r\nUser-Agent: my xbox 360\r\n\r\n", 2, "my xbox 360"},
        {"GET / HTTP/1.1\r\nUser-Agent: PLAYSTATION 3 XBox\r\n\r\n", 1, "PLAYSTATION 3 XBox"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, nullptr},
        // Tokens cut off by the end of what arrived count for nothing.
        {"POST / HTTP/1.1\r\nContent-Length: 13\r\n\r\nXBo User-Agent", 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        Connection c;
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(k.request));
        // The second request is sent after the first has been handed over, so the two cannot
        // arrive as one message and be scanned together.
        ASSERT_TRUE(c.owner.WaitFor("message"));
        // A later message changes nothing.
        ASSERT_TRUE(c.Write("GET / HTTP/1.1\r\nUser-Agent: PLAYSTATION 3\r\n\r\n"));
        ASSERT_TRUE(c.owner.WaitFor("message", 2));
        // Starts at a value that no case expects, so a kind that is not filled in fails the
        // comparison.
        int32_t kind = -1;
        const char* info = c.handler->GetClientInfo(&kind);
        EXPECT_EQ(kind, k.kind);
        if (k.info) {
            EXPECT_STREQ(info, k.info);
        } else {
            EXPECT_EQ(info, nullptr);
        }
    }
}

TEST(ClientHandler, ReadBodyTakesEveryBodyForm) {
    std::string ones;
    // Each chunk takes 6 bytes on the wire for one byte of body: 120,000 bytes plus the 5-byte end
    // for 20,000 bytes of content.
    for (int i = 0; i < 20000; ++i) ones += "1\r\nx\r\n";
    ones += "0\r\n\r\n";
    // The size limits are tried one past the edge: hexadecimal 1000001 and decimal 16777217 are
    // both 16 MiB + 1. The 17-digit chunk size is 2^64 + 1, which would come out as 1 if it
    // wrapped in 64 bits.
    struct Case {
        const char* name;
        std::string first;               // sent at once: the message as handed over
        std::vector<std::string> later;  // sent after the handler has the message
        bool closeAfter;
        const char* body;  // NULL: ReadBody gives NULL
        // With a null body and a length above zero, the expected body is that many 'x' characters;
        // with both empty, ReadBody must give NULL.
        size_t bodyLength;
    } cases[] = {
        {"content-length split", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", {"45", "6789"}, false,
         "0123456789", 10},
        {"chunked, extensions and trailers",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;name=v\r\nWiki\r\n5 ; q\r\npe",
         {"dia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nExpires: never\r\nX-T: 1\r\n\r\n"}, false,
         "Wikipedia in\r\n\r\nchunks.", 23},
        {"one chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", {}, false, "abcd", 4},
        {"20000 one-byte chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", {ones}, false,
         nullptr, 20000},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", {}, false,
         nullptr, 0},
        {"chunk beyond 16 MiB", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", {}, false,
         nullptr, 0},
        {"chunk size that would wrap", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000001\r\n",
         {}, false, nullptr, 0},
        {"content-length beyond 16 MiB", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\nabc", {}, false,
         nullptr, 0},
        {"content cut short by the close", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01", {"234"}, true,
         nullptr, 0},
        {"response read to the close", "HTTP/1.1 200 OK\r\nServer: s\r\n\r\nabc", {"def", "ghi"}, true,
         "abcdefghi", 9},
        {"request without a length has none", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", {}, false, nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Long enough to bridge the pauses between the later pieces.
        Connection c(2000);
        std::mutex lock;
        bool read = false, isNull = true;
        std::string body;
        uint32_t bodyLength = 0;
        c.owner.onMessage = [&](IUpnpClientHandler* h, const char* data, uint32_t length) {
            // A value no case expects, which shows that ReadBody sets the length to 0 even when it
            // gives NULL.
            uint32_t n = 12345;
            char* got = h->ReadBody(data, length, &n);
            std::lock_guard<std::mutex> guard(lock);
            read = true;
            isNull = got == nullptr;
            if (got) {
                // The body is followed by a zero that its length does not count, so it can also be
                // used as a C string.
                EXPECT_EQ(got[n], '\0');
                body.assign(got, n);
            }
            bodyLength = n;
            // Called for NULL too, and after the contents have been copied out.
            h->FreeBody(got);
            return true;
        };
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(k.first));
        // Gives the handler time to hand over the first part alone, so that ReadBody has to fetch
        // the rest from the socket.
        OsSleep(30);
        for (const std::string& piece : k.later) {
            ASSERT_TRUE(c.Write(piece));
            OsSleep(20);
        }
        // The close means different things: it completes a response that has no length, but cuts
        // short a request that announced 10 bytes and sent 5.
        if (k.closeAfter) c.CloseClient();
        ASSERT_TRUE(c.owner.WaitFor("message"));
        std::lock_guard<std::mutex> guard(lock);
        // Tells a hook that ran and got NULL from one that did not run.
        ASSERT_TRUE(read);
        if (k.body) {
            EXPECT_FALSE(isNull);
            EXPECT_EQ(body, k.body);
        } else if (k.bodyLength) {
            EXPECT_FALSE(isNull);
            EXPECT_EQ(body, std::string(k.bodyLength, 'x'));
        } else {
            EXPECT_TRUE(isNull);
        }
        EXPECT_EQ(bodyLength, k.bodyLength);
    }
}

TEST(ClientHandler, ResponseHeaderBlocks) {
    // Longer than the pattern's period, and the tests read it at offsets 0 and 900, where the text
    // differs.
    const std::string content = Pattern(1000);
    TempFile file(content);
    const std::string server = "Server: Linux/6 UPnP/1.0 Test/1\r\n";
    // Expected in each response that has a content type; the short header, sent with a null
    // content type, leaves it out.
    const std::string noCache =
        "Pragma: no-cache\r\nExpires: 0\r\nCache-Control: no-cache, no-store, must-revalidate, max-age=0, "
        "proxy-revalidate, no-transform, private\r\n";
    // Written out in full so that the expected Content-Length is computed from this text and not
    // typed by hand.
    const std::string fault =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/"
        "soap/encoding/\" xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>"
        "s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-"
        "org:control-1-0\"><errorCode>401</errorCode><errorDescription>Invalid Action</errorDescription>"
        "</UPnPError></detail></s:Fault></s:Body></s:Envelope>\n";
    const int64_t nov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    using Action = std::function<void(IUpnpClientHandler*)>;
    struct Case {
        const char* name;
        Action action;
        std::string expected;  // DATE (and LAST-MODIFIED of "now") masked
    } cases[] = {
        {"200 SOAP XML carries EXT",
         [](IUpnpClientHandler* h) {
             // An XML answer carries EXT and no LAST-MODIFIED, unlike the plain text and video
             // cases below.
             EXPECT_EQ(h->SendResponse(200, "<x>10b</x>", 10, UPNP_XML_CONTENT_TYPE, -1, -1, nullptr, 0, false, false), 0);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nDATE: *\r\nEXT: \r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache + "Content-Length: 10\r\nAccept-Ranges: bytes\r\n\r\n<x>10b</x>"},
        {"200 with a modification date",
         [&](IUpnpClientHandler* h) {
             // The extra line comes without a line end and the header still closes properly; the
             // short-header case shows that lines which already have one do not get a second.
             EXPECT_EQ(h->SendResponse(200, "ok", 2, "text/plain", -1, -1, "X-A: 1", nov1994, false, false), 0);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDATE: *\r\nLAST-MODIFIED: Sun, 06 Nov 1994 08:49:37 GMT\r\n" +
             server + "Connection: Keep-Alive\r\n" + noCache +
             "Content-Length: 2\r\nAccept-Ranges: bytes\r\nX-A: 1\r\n\r\nok"},
        {"206 header for a byte range",
         [](IUpnpClientHandler* h) {
             // With null data just the header goes out. The length is that of the range, 199 - 100
             // + 1 = 100, while 1000 appears as the total in Content-Range.
             EXPECT_EQ(h->SendResponse(206, nullptr, 1000, "video/mpeg", 100, 199, nullptr, 0, false, false), 0);
         },
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mpeg\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache +
             "Content-Length: 100\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 100-199/1000\r\n\r\n"},
        {"404 without an entity says Content-Length 0",
         [](IUpnpClientHandler* h) {
             EXPECT_EQ(h->SendResponse(404, nullptr, 0, "text/plain", -1, -1, nullptr, 0, false, false), 0);
         },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache + "Content-Length: 0\r\n\r\n"},
        {"short header with the caller's lines",
         [](IUpnpClientHandler* h) {
             // A null content type selects the short form, without a date, caching lines or
             // Accept-Ranges.
             EXPECT_EQ(h->SendResponse(200, nullptr, 0, nullptr, -1, -1, "SID: uuid:1\r\nTIMEOUT: Second-1800\r\n", 0,
                                       false, false),
                       0);
         },
         "HTTP/1.1 200 OK\r\n" + server +
             "Connection: Keep-Alive\r\nContent-Length: 0\r\nSID: uuid:1\r\nTIMEOUT: Second-1800\r\n\r\n"},
        {"time-seek answer",
         [&](IUpnpClientHandler* h) {
             // Here the numbers are milliseconds: 5000 becomes 5.000 and 60000 becomes 60.000. No
             // Content-Length is given, because times do not say how many bytes follow.
             EXPECT_EQ(h->SendResponse(200, nullptr, 60000, "video/mpeg", 5000, 60000, nullptr, nov1994, true, true), 0);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nDATE: *\r\nLAST-MODIFIED: Sun, 06 Nov 1994 08:49:37 GMT\r\n" +
             server + "Connection: Keep-Alive\r\n" + noCache +
             "availableSeekRange.dlna.org: 1 npt=0.000-60.000\r\nX-AvailableSeekRange: 1 npt=0.000-60.000\r\n"
             "TimeSeekRange.dlna.org: npt=5.000-60.000/60.000\r\n\r\n"},
        {"stream range clamped to the source",
         [&](IUpnpClientHandler* h) {
             INetStream* s = file.Open();
             // The source has 1000 bytes, so the end 5000 is pulled back to 999 and 999 - 900 + 1
             // = 100 bytes are sent. The result is the number of body bytes.
             EXPECT_EQ(h->SendStream(s, false, 900, 5000, false, "application/octet-stream", nullptr), 100);
             // The stream still belongs to the caller after sending.
             s->Release();
         },
         "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" +
             server + "Connection: Keep-Alive\r\n" + noCache +
             "Content-Length: 100\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 900-999/1000\r\n\r\n" +
             content.substr(900)},
        {"stream of the whole range is 200 with its Content-Range",
         [&](IUpnpClientHandler* h) {
             INetStream* s = file.Open();
             // A range that covers the whole source gets status 200 instead of 206 but keeps its
             // Content-Range.
             EXPECT_EQ(h->SendStream(s, false, 0, 999, false, "video/mpeg", "transferMode.dlna.org: Streaming\r\n"),
                       1000);
             s->Release();
         },
         "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache +
             "Content-Length: 1000\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 0-999/1000\r\n"
             "transferMode.dlna.org: Streaming\r\n\r\n" +
             content},
        {"stream without a start is sent whole",
         [&](IUpnpClientHandler* h) {
             INetStream* s = file.Open();
             // A negative start means no range at all, so the end is ignored and Content-Range is
             // left out.
             EXPECT_EQ(h->SendStream(s, false, -1, 999, false, "video/mpeg", nullptr), 1000);
             s->Release();
         },
         "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache + "Content-Length: 1000\r\nAccept-Ranges: bytes\r\n\r\n" + content},
        {"HEAD of a stream: the same header, no body",
         [&](IUpnpClientHandler* h) {
             INetStream* s = file.Open();
             // The header describes the 100 bytes of the range, while the result is 0 because no
             // body follows.
             EXPECT_EQ(h->SendStream(s, false, 100, 199, true, "video/mpeg", nullptr), 0);
             s->Release();
         },
         "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mpeg\r\nDATE: *\r\nLAST-MODIFIED: *\r\n" + server +
             "Connection: Keep-Alive\r\n" + noCache +
             "Content-Length: 100\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 100-199/1000\r\n\r\n"},
        {"SOAP fault",
         [](IUpnpClientHandler* h) { EXPECT_EQ(h->SendSoapFault(nullptr, 401), 0); },
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nDATE: *\r\nEXT: \r\n" +
             server + "Connection: Keep-Alive\r\n" + noCache + "Content-Length: " + std::to_string(fault.size()) +
             "\r\nAccept-Ranges: bytes\r\n\r\n" + fault},
        {"refused before anything is sent",
         [](IUpnpClientHandler* h) {
             const std::string huge = "X-Big: " + std::string(17000, 'b') + "\r\n";
             // In turn: a blank line that would end the header early, a bare line feed, a line
             // without a colon, and a line that by itself exceeds the 16 KiB header limit.
             const char* extras[] = {"X-A: 1\r\n\r\nHTTP/1.1 200 OK\r\n", "X-A: 1\nX-B: 2\r\n", "no colon\r\n",
                                     huge.c_str()};
             for (const char* extra : extras)
                 EXPECT_EQ(h->SendResponse(200, "x", 1, "text/plain", -1, -1, extra, 0, false, false), -1);
             // The content type is held to the same rule as the extra lines: a line break inside
             // it would add a header.
             EXPECT_EQ(h->SendResponse(200, "x", 1, "text/plain\r\nSet-Cookie: a=b", -1, -1, nullptr, 0, false, false),
                       -1);
             // Refused because of the status code alone; the other arguments are those of an
             // ordinary answer.
             EXPECT_EQ(h->SendResponse(299, "x", 1, "text/plain", -1, -1, nullptr, 0, false, false), -1);
             EXPECT_EQ(h->SendResponse(200, "x", 1, "text/plain", -1, -1, nullptr, 0, false, true), -1);
         },
         ""},
    };
    // The short closing answer that follows each case. Since the full text is compared, bytes
    // leaked by a refused call, or a body sent where none belongs, would appear in front of it.
    const std::string closing = "HTTP/1.1 200 OK\r\n" + server + "Connection: Close\r\nContent-Length: 0\r\n\r\n";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        c.owner.onMessage = [&](IUpnpClientHandler* h, const char*, uint32_t) {
            k.action(h);
            // A last short answer that closes: the test reads up to the close.
            h->SetCloseAfterResponse(true);
            h->SendResponse(200, nullptr, 0, nullptr, -1, -1, nullptr, 0, false, false);
            return true;
        };
        ASSERT_TRUE(c.Start());
        ASSERT_TRUE(c.Write(kGet));
        std::string expected = k.expected;
        // An expected text with a fixed modification date is left alone, because masking would
        // hide the very value under test.
        if (expected.find("LAST-MODIFIED: Sun") == std::string::npos) expected = MaskDates(expected);
        std::string got = c.ReadAll();
        got = std::regex_replace(got, std::regex("DATE: [^\r]*"), "DATE: *");
        // Masked just when the expected text has the star, so a fixed date is compared to the
        // second.
        if (expected.find("LAST-MODIFIED: *") != std::string::npos) got = MaskDates(got);
        EXPECT_EQ(got, expected + closing);
    }
}

TEST(ClientHandler, StreamsThatCannotBeSent) {
    TempFile empty("");
    // Reports a size of 10 but is not open, so the refusal can come only from the open check and
    // not from an empty source.
    struct ClosedStream : INetStream {
        bool Seek(int64_t) override { return false; }
        int64_t Tell() override { return 0; }
        const char16_t* GetPath() override { return nullptr; }
        int64_t GetSize() override { return 10; }
        bool Read(void*, uint32_t, uint32_t*) override { return false; }
        bool IsOpen() override { return false; }
        int64_t GetModificationTime() override { return 0; }
        const char* GetMimeType(int32_t) override { return nullptr; }
        // The object lives on the stack, so the reference calls do no counting and must not delete
        // it.
        int32_t AddRef() override { return 1; }
        int32_t Release() override { return 1; }
    } closed;
    Connection c;
    int64_t results[3] = {};
    c.owner.onMessage = [&](IUpnpClientHandler* h, const char*, uint32_t) {
        INetStream* zero = empty.Open();
        results[0] = h->SendStream(&closed, false, 0, 9, false, "video/mpeg", nullptr);
        // An empty source has its own result, -2, apart from the -1 for a closed or null stream.
        results[1] = h->SendStream(zero, false, 0, 9, false, "video/mpeg", nullptr);
        results[2] = h->SendStream(nullptr, false, 0, 9, false, "video/mpeg", nullptr);
        zero->Release();
        h->SetCloseAfterResponse(true);
        // After three failed streams the connection must still be able to send an ordinary answer.
        h->SendResponse(404, nullptr, 0, "text/plain", -1, -1, nullptr, 0, false, false);
        return true;
    };
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Write(kGet));
    const std::string got = c.ReadAll();
    // rfind with position 0 matches only at the very start, so a header begun by one of the failed
    // streams would be noticed.
    EXPECT_EQ(got.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << got;  // nothing before the 404
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -2);
    EXPECT_EQ(results[2], -1);
    ASSERT_TRUE(c.owner.WaitFor("message"));
    const std::vector<std::string> events = c.owner.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "data"), 0);  // nothing was about to stream
}

TEST(ClientHandler, HeaderBlockMayTakeExactly16KiB) {
    // The block with one padding line of n bytes is base + n long; find base, then fill
    // the block to the limit and one byte past it.
    auto run = [](size_t pad, int32_t* result) {
        // Each run uses a connection of its own, so a refused header cannot affect the next
        // measurement.
        Connection c;
        c.owner.onMessage = [&](IUpnpClientHandler* h, const char*, uint32_t) {
            const std::string extra = "X-Pad: " + std::string(pad, 'p') + "\r\n";
            *result = h->SendResponse(404, nullptr, 0, "text/plain", -1, -1, extra.c_str(), 0, false, false);
            h->SetCloseAfterResponse(true);
            h->SendResponse(200, nullptr, 0, nullptr, -1, -1, nullptr, 0, false, false);
            return true;
        };
        EXPECT_TRUE(c.Start());
        EXPECT_TRUE(c.Write(kGet));
        const std::string all = c.ReadAll();
        const size_t end = all.find("\r\n\r\n");
        // Gives the length of the header block with its blank line. The result has to be checked
        // first: after a refusal the closing answer is all that arrives, and its header would be
        // measured instead.
        return *result == 0 && end != std::string::npos ? end + 4 : 0;
    };
    int32_t result = -1;
    // One padding byte is used and taken off again. This works because everything apart from the
    // padding has the same length in each run.
    const size_t base = run(1, &result) - 1;
    ASSERT_GT(base, 100u);
    // If base were 400, the padding would be 15984 bytes and the block exactly 16384; one byte
    // more must be refused without sending anything.
    EXPECT_EQ(run(16384 - base, &result), 16384u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run(16384 - base + 1, &result), 0u);
    EXPECT_EQ(result, -1);
}

TEST(ClientHandler, HostileBytesGiveResultsNotCrashes) {
    // Messages built from pieces that matter to the scans and the body reader, cut at
    // random places; whatever comes of them, nothing is read past the given length.
    const std::vector<std::string> pieces = {"User-Agent", "X-AV-Client-Info", "\r\nServer", ":", " ", "\r\n", "\r\n\r\n",
                            "Transfer-Encoding: chunked", "Content-Length: 5", "0", "ff", ";", "xbox",
                            "PLAYSTATION 3", "zz", "\n", "\r", std::string(1, '\0')};
    Connection c(1);  // never started: the reader's receives find nothing at once
    ASSERT_NE(c.handler, nullptr);
    // A fixed seed repeats the same messages on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        // Alternates between a chunked request and a response without a length, which lead
        // ReadBody down different paths.
        std::string message = round % 2 ? "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        : "HTTP/1.1 200 OK\r\n";
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) message += pieces[random() % pieces.size()];
        // Cuts anywhere from nothing to the whole message, so tokens, line ends and the start line
        // itself can be left incomplete.
        message.resize(random() % (message.size() + 1));
        // An exact-size copy, so the sanitizer sees any read past the end.
        std::vector<char> exact(message.begin(), message.end());
        // An empty vector may give a null pointer, so an empty string is passed with length 0.
        const char* data = exact.empty() ? "" : exact.data();
        const auto length = static_cast<uint32_t>(exact.size());
        uint32_t offset = 0, valueLength = 0;
        if (FindClientInfo(data, length, &offset, &valueLength)) {
            // The value found has to lie inside the message, not just begin there.
            EXPECT_LE(offset + valueLength, length);
        }
        const int32_t kind = DetectClientKind(data, length);
        EXPECT_TRUE(kind >= 0 && kind <= 2);
        uint32_t bodyLength = 0;
        // Called on the test's own thread, which works because no connection thread was started to
        // share the socket.
        char* body = c.handler->ReadBody(data, length, &bodyLength);
        if (body) {
            EXPECT_EQ(body[bodyLength], '\0');
        }
        c.handler->FreeBody(body);
    }
}
