// Media and thumbnail serving of the ContentDirectory on a started MediaServer over
// loopback, with curl, ffprobe and wrk as the clients: a folder of real media files
// made by ffmpeg is shared and scanned into a real database, and further items are
// planted in the database the way a hostile writer could. Byte ranges, HEAD, the DLNA
// headers, bytes compared with the files, time seeks through a fake host transcoder,
// thumbnails from a fake provider, the hostile table, the cache after database changes,
// and files that shrink or vanish while they stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "IUpnpFileSystemCommander.h"
#include "MediaTestSupport.h"
#include "support/DeviceDoubles.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;
using Quorvan::Nevrasca::INetStream;

namespace {

// Returns only what the command wrote to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller learns of a failure from the missing output or files,
// as SetUp does when it looks for the WAV header.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A file that is missing or can't be opened reads as an empty string, the same as an empty file.
// Curl relies on this when an answer left no body file behind.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left the
// process before the next line of a test asks the server for them. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ from one position to the next, so that a shifted range shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // Without the i / 251 term the bytes would repeat every 253 positions, and a range shifted by
    // 253 would look right. With it, position 0 holds 0 but position 253 holds (1771 + 1) % 253 =
    // 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 253);
    return bytes;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One answer as curl saw it: the status code, the headers (names in small letters)
// and the body.
struct Fetched {
    // Stays 0 when no status line arrived, for example when curl could not connect or ran into its
    // time limit, so a check for a real status fails then.
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    double seconds = 0;
    bool Has(const std::string& name) const { return headers.count(name) != 0; }
    // An absent header reads as "(none)" and not as an empty string. A table row can then expect
    // the absence with the same equality check it uses for a value.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "(none)" : it->second;
    }
};

// curl with its arguments before the URL ("100-", "-I", "-H 'x: y'").
Fetched Curl(const std::string& url, const std::string& arguments = "") {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array. A
    // fresh directory per call keeps one answer's files from being taken for another's.
    char directory[] = "/tmp/cds-curl-XXXXXX";
    Fetched fetched;
    if (!mkdtemp(directory)) return fetched;
    const std::string head = std::string(directory) + "/head", body = std::string(directory) + "/body";
    const auto start = std::chrono::steady_clock::now();
    // The URL stands in single quotes because an unquoted & in a query would end the shell
    // command. The arguments stay unquoted so that one string can hold several options.
    Shell("curl -s --max-time 20 " + arguments + " -D " + head + " -o " + body + " '" + url + "'");
    // The time covers the shell and curl starting up as well as the transfer, so it suits only
    // generous limits.
    fetched.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::istringstream lines(ReadFile(head));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0) {
            // The code starts at offset 9, after the eight characters of "HTTP/1.1" and a space.
            // For "HTTP/1.1 206 Partial Content", atoi reads 206 and stops at the next space.
            fetched.status = std::atoi(line.c_str() + 9);
            // The dump can hold more than one header block, such as an interim answer before the
            // final one. Starting afresh at each status line leaves the last block's status and
            // headers.
            fetched.headers.clear();
            continue;
        }
        // Only the first colon splits the line, so a value with colons of its own, such as the
        // time in a date, stays whole. The blank line after the headers has none and is skipped.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        // A header sent twice keeps its last value, since the map holds one entry for a name.
        fetched.headers[Lower(line.substr(0, colon))] = line.substr(value);
    }
    fetched.body = ReadFile(body);
    Shell("rm -rf " + std::string(directory));
    return fetched;
}

// One request over a plain socket, read until the server closes (the request asks it
// to): every byte the server sent.
std::string RawExchange(uint16_t port, const std::string& request) {
    // The HEAD checks need this plain socket because curl would not show body bytes sent after a
    // HEAD answer. If the connection or the send fails the result is empty, which the caller
    // catches when it looks for the end of the headers.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds without data end the read loop with whatever came so far. Without the limit, a
    // server that ignored the request to close would hang the test.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return received;
}

// A thumbnail for photos only: a small stream of known bytes.
class FakeThumbnails : public IUpnpThumbnailProvider {
public:
    // The count is kept but reaching zero deletes nothing, because the object is a member of the
    // fixture and lives as long as it does.
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    // The answer depends on the item's class code alone. A null return means there is no
    // thumbnail, and the thumbnail test expects the service to turn that into a 404 for tone.wav.
    INetStream* OpenThumbnail(IUpnpContentDirectoryItem* item) override {
        ++opened;
        if (item->GetClassCode() != 22) return nullptr;
        return new TextStream(kBytes, "image/jpeg");
    }
    const char* GetMimeType() override { return "image/jpeg"; }
    const char* GetDlnaProfile() override { return "JPEG_TN"; }

    // The hex escape \xd8 ends at the t, which is not a hex digit. There is no zero byte inside,
    // so a test can compare a received body with this as a C string.
    static constexpr const char* kBytes = "\xff\xd8thumbnail bytes\xff\xd9";
    std::atomic<int32_t> refs{1};
    std::atomic<int> opened{0};
};

// A transcoding session that makes one byte per millisecond of its window: the bytes
// tell which window the service started it on.
class FakeSession : public IUpnpTranscodingSession {
public:
    FakeSession(bool startFails) : m_startFails(startFails) {}
    int32_t AddRef() override { return ++m_refs; }
    // The session starts with one reference, held by whoever called OpenSession, and deletes
    // itself when the last one goes. The result is kept in a local because the member no longer
    // exists after the delete. The private destructor keeps such an object off the stack.
    int32_t Release() override {
        const int32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    bool Seek(int64_t) override { return true; }
    int64_t Tell() override { return m_position; }
    const char16_t* GetPath() override { return nullptr; }
    // One byte stands for one millisecond, so the size of the whole stream equals the duration.
    int64_t GetSize() override { return kDurationMs; }
    // The end of the window is reported as success with zero bytes, not as a failure. For the
    // window 2,000 to 5,000 and a 4,096-byte buffer, the first call gives 3,000 bytes and the next
    // gives 0. The lower bound of 0 keeps a window that ends before it starts from turning into a
    // huge unsigned count.
    bool Read(void* buffer, uint32_t size, uint32_t* got) override {
        const int64_t left = m_end - m_position;
        *got = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(left, size)));
        std::memset(buffer, 'T', *got);
        m_position += *got;
        return true;
    }
    bool IsOpen() override { return true; }
    int64_t GetModificationTime() override { return 1; }
    const char* GetMimeType(int32_t) override { return "video/mpeg"; }
    // A negative end stands for the end of the stream, so Start(0, -1) makes 10,000 bytes. The
    // window is set even when the start is reported as failed.
    int32_t Start(int64_t startMs, int64_t endMs) override {
        m_position = startMs;
        m_end = endMs < 0 ? kDurationMs : endMs;
        return m_startFails ? -1 : 0;
    }
    const char* GetMimeType() override { return "video/mpeg"; }
    // The closing semicolon belongs to the value: the time seek test expects the service's own
    // fields to follow it directly in the contentFeatures header.
    const char* GetDlnaProfile() override { return "DLNA.ORG_PN=MPEG_PS_PAL;"; }

    static constexpr int64_t kDurationMs = 10000;

private:
    ~FakeSession() = default;
    std::atomic<int32_t> m_refs{1};
    bool m_startFails;
    int64_t m_position = 0, m_end = 0;
};

class FakeTranscoder : public IUpnpTranscoder {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    // No formats are listed, yet OpenSession takes any number except the failing one. The tests
    // name the format in the query string and don't choose from a list.
    int32_t GetFormats(IUpnpClientHandler*, IUpnpContentDirectoryItem*, UpnpTranscodeFormat**, uint32_t* count) override {
        *count = 0;
        return -1;
    }
    void FreeFormats(UpnpTranscodeFormat*, uint32_t) override {}
    int32_t OpenSession(const char16_t* path, const char* mime, int32_t format, int32_t reserved,
                        IUpnpTranscodingSession** session) override {
        // The arguments are noted before the outcome is decided, so a refused call leaves its
        // traces too. They are copied into strings, since the fields are read after the call has
        // returned.
        std::lock_guard<std::mutex> guard(lock);
        // Each UTF-16 unit becomes one char, which is right for the plain ASCII paths these tests
        // make.
        lastPath = path ? std::string(path, path + std::char_traits<char16_t>::length(path)) : "(none)";
        lastMime = mime ? mime : "(none)";
        lastFormat = format;
        lastReserved = reserved;
        if (format == kFailingFormat) return -1;
        *session = new FakeSession(format == kStartFailingFormat);
        return 0;
    }

    // These two format numbers choose where a request fails. With 66, OpenSession fails and no
    // session exists; with 77, a session is handed out whose Start returns -1. A test can reach
    // both paths through the query string alone.
    static constexpr int32_t kFailingFormat = 66;
    static constexpr int32_t kStartFailingFormat = 77;
    std::atomic<int32_t> refs{1};
    // Guards the last... fields below, which the server's side writes in OpenSession and the test
    // reads. A reader has to take it as well.
    std::mutex lock;
    std::string lastPath, lastMime;
    int32_t lastFormat = -1, lastReserved = -1;
};

// Tells which items the device's observer heard about before they streamed.
class StreamObserver : public IUpnpDeviceObserver {
public:
    void OnDeviceStateChanged(IUpnpDevice*, int32_t code, void*, uint32_t size) override {
        // Only a notice with a 4-byte payload counts, so one of another size would show up as a
        // count that is too low in the byte range test.
        if (code == UPNP_DEVICE_ITEM_STREAMED && size == 4) ++streamed;
    }
    std::atomic<int> streamed{0};
};

// The interfaces are reference counted, so the smart pointers give up their reference with Release
// and don't delete. A unique_ptr skips its deleter for a null pointer, so no check is needed here.
struct DatabaseRelease {
    void operator()(IUpnpDatabase* database) const { database->Release(); }
};
struct CommanderRelease {
    void operator()(IUpnpFileSystemCommander* commander) const { commander->Release(); }
};

// The shared folder and what lies around it, made once: ffmpeg's media, a short file,
// text, a FIFO, a link out of the share, and files outside it.
class MediaServing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/cds-media-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        // The path is resolved because the temporary directory may itself lie behind a symlink,
        // and the transcoder test compares a served real path with one built from this root. The
        // next line cuts off the newline that realpath prints.
        root = Shell("realpath " + std::string(folder));
        root.pop_back();
        share = root + "/share";
        Shell("mkdir -p " + share + " " + root + "/outside " + root + "/other");
        const std::string ffmpeg = "ffmpeg -loglevel error -y ";
        Shell(ffmpeg + "-f lavfi -i sine=frequency=440:duration=3:sample_rate=8000 -ac 1 " + share + "/tone.wav");
        Shell(ffmpeg + "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -c:v mpeg4 " + share + "/clip.mp4");
        Shell(ffmpeg + "-f lavfi -i testsrc=size=64x48 -frames:v 1 " + share + "/photo.jpg");
        // A thousand bytes keep the range arithmetic easy to follow: the last byte is 999 and the
        // last hundred start at 900.
        WriteFile(share + "/short.bin", Pattern(1000));
        WriteFile(share + "/note.txt", "a plain note\n");
        // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
        // here. The hostile table uses it to show that a request for such a file is still answered
        // promptly.
        Shell("mkfifo " + share + "/pipe");
        Shell("cp " + share + "/tone.wav " + root + "/outside/secret.wav");
        // This folder starts out unshared for the hostile table. The cache test shares it later
        // and then takes it away again.
        Shell("cp " + share + "/tone.wav " + root + "/other/unshared.wav");
        // A relative link target is resolved from the link's own folder, so this one leads from
        // share to root/outside. The next one stays within share and is expected to be served.
        Shell("ln -s ../outside/secret.wav " + share + "/link.wav");
        Shell("ln -s tone.wav " + share + "/inner-link.wav");
    }
    static void TearDownTestSuite() { Shell("rm -rf " + root); }

    void SetUp() override {
        // Shell drops exit statuses, so a missing ffmpeg would go unnoticed until here. A WAV file
        // begins with the four letters RIFF.
        ASSERT_EQ(ReadFile(share + "/tone.wav").substr(0, 4), "RIFF") << "ffmpeg made no media";
        // The database is named after the test, and a leftover of that name is removed first, so
        // objects planted by one test can't be found by another.
        const std::string path = root + "/content-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        std::remove(path.c_str());
        m_database.reset(GetUpnpDatabaseInterface(nullptr, ToUtf16(path).c_str(), nullptr));
        ASSERT_NE(m_database, nullptr);
        m_commander.reset(GetUpnpFileSystemCommander(nullptr, m_database.get()));
        ASSERT_NE(m_commander, nullptr);
        // The tests look up scanned items without waiting, so they count on the scan being
        // finished when AddFolder returns.
        ASSERT_GT(m_commander->AddFolder(ToUtf16(share).c_str()), 0);
        // The folder that Plant puts its items into, so they sit apart from the scanned ones.
        planted = Add("100", {{"dc:title", "Planted"}, {"upnp:class", "object.container.storageFolder"}});

        server.Provider().AddContent("/host.txt", "host content", "text/plain");
        IUpnpConnectionManager* manager = server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "cm");
        // These fields come back in the contentFeatures header for files of the same type.
        // video/mp4 is listed without any, and types missing here, such as video/mpeg, get no
        // profile either.
        const ProtocolRecord record("http-get", nullptr, nullptr,
                                    {{"audio/wav", "DLNA.ORG_PN=LPCM;"},
                                     {"image/jpeg", "DLNA.ORG_PN=JPEG_SM;"},
                                     {"video/mp4", nullptr}});
        EXPECT_EQ(manager->AddProtocolInfo(record.Get()), 0);
        directory = server.Add(GetUpnpContentDirectoryService(nullptr, server.Get(), m_database.get()), "cds");
        server.Get()->SetObserver(&observer);
        directory->SetLogger(&logger, nullptr);
    }
    void TearDown() override {
        // The server stops first, so no request is being served while the commander goes. The
        // commander is released before the database it was given.
        server.Get()->Stop();
        m_commander.reset();
    }
    // Starting is left to each test because a transcoder or thumbnail provider is registered on
    // the directory before the device starts.
    void Start() { server.Start(); }

    // An object planted in the database as a writer could, under parent.
    std::string Add(const std::string& parent, const std::vector<std::pair<std::string, std::string>>& elements,
                    const char* protocolInfo = nullptr) {
        return AddDatabaseObject(m_database.get(), parent, elements, protocolInfo);
    }
    std::string Plant(const std::string& path, const char* upnpClass = "object.item.audioItem.musicTrack",
                      const char* mime = "audio/wav") {
        // The type goes into the third field, as in "http-get:*:audio/wav:*". The path is stored
        // just as given, which lets a test plant one that no scan would have produced.
        const std::string protocol = std::string("http-get:*:") + mime + ":*";
        return Add(planted, {{"dc:title", "planted"}, {"upnp:class", upnpClass}, {"vovizi:filepath", path}, {"res", ""}},
                   protocol.c_str());
    }

    // The id of the scanned item whose file is share/name, or "".
    std::string ScannedId(const std::string& name) {
        IUpnpContentDirectoryItemEnumerator* items =
            m_database->Query(nullptr, 0, 0, "upnp:class derivedfrom \"object\"", nullptr, 0, 100000, nullptr);
        std::string found;
        // The file path comes back as UTF-16, so the wanted path is converted once and compared in
        // that form.
        const std::u16string path = ToUtf16(share + "/" + name);
        for (IUpnpContentDirectoryItem* item = items ? items->First() : nullptr; item; item = items->Next()) {
            // The first match wins. The null check comes before the comparison because a string
            // must not be compared with a null pointer, and an object need not have a file path.
            if (found.empty() && item->GetFilePath() && path == item->GetFilePath())
                found = item->GetObjectID()->GetString();
            // First and Next hand over a reference with each item, so every item is released here,
            // whether it matched or not.
            item->Release();
        }
        if (items) items->Release();
        return found;
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server.port) + path; }
    std::string Media(const std::string& id) { return Url("/media_content/" + id); }

    static std::string root, share;
    // Members are destroyed in reverse order, so the database, declared first, outlives the server
    // and the commander that use it.
    std::unique_ptr<IUpnpDatabase, DatabaseRelease> m_database;
    std::unique_ptr<IUpnpFileSystemCommander, CommanderRelease> m_commander;
    // The level-4 result lines that name this word, as "<method> <uri> <word> [".
    size_t Logged(const std::string& word) {
        // The space before the word and the " [" after it make the match a whole word. Asking for
        // NOT_FOUND would not count a MEDIA_NOT_FOUND line.
        size_t count = 0;
        for (const std::string& line : logger.Lines())
            if (line.compare(0, 2, "4 ") == 0 && line.find(" " + word + " [") != std::string::npos) ++count;
        return count;
    }

    // Before the device: the service releases them as it goes.
    RecordingLogger logger;
    StreamObserver observer;
    FakeTranscoder transcoder;
    FakeThumbnails thumbnails;
    StartedDevice<CUpnpMediaServer> server;
    IUpnpContentDirectory* directory = nullptr;
    std::string planted;
};
std::string MediaServing::root, MediaServing::share;

TEST_F(MediaServing, ByteRangesHeadAndDlnaHeaders) {
    Start();
    const std::string tone = ScannedId("tone.wav"), photo = ScannedId("photo.jpg");
    ASSERT_NE(tone, "");
    ASSERT_NE(photo, "");
    // The short file is planted as a video so that its known 1,000 bytes are served as media,
    // under a type that has no entry in the ConnectionManager's record.
    const std::string shortFile = Plant(share + "/short.bin", "object.item.videoItem", "video/mpeg");
    const std::string note = Plant(share + "/note.txt", "object.item.textItem", "text/plain");
    const std::string wav = ReadFile(share + "/tone.wav"), bytes = ReadFile(share + "/short.bin");
    const std::string size = std::to_string(wav.size());

    struct Case {
        const char* label;
        std::string id, range;  // the Range header's value after "bytes="
        int status;
        std::string contentRange, body;
    };
    // The rules behind the rows: a start past the end moves back to the last byte, and a range
    // that covers everything or runs backwards is answered as 200 without Content-Range. For 1,000
    // bytes, "-100" starts at 1000 - 100 = 900 and ends at 999, while "-5000" reaches back past
    // the start and gives the whole file.
    const std::vector<Case> cases = {
        {"whole file", tone, "", 200, "(none)", wav},
        {"from byte 100", tone, "100-", 206, "bytes 100-" + std::to_string(wav.size() - 1) + "/" + size, wav.substr(100)},
        {"first byte", shortFile, "0-0", 206, "bytes 0-0/1000", bytes.substr(0, 1)},
        {"start past a short file: its last byte", shortFile, "5000-", 206, "bytes 999-999/1000", bytes.substr(999)},
        {"last 100 bytes", shortFile, "-100", 206, "bytes 900-999/1000", bytes.substr(900)},
        {"suffix longer than the file: all of it", shortFile, "-5000", 200, "(none)", bytes},
        {"end past the file", shortFile, "10-99999", 206, "bytes 10-999/1000", bytes.substr(10)},
        {"first after last: the whole file", shortFile, "500-100", 200, "(none)", bytes},
        {"middle", shortFile, "250-259", 206, "bytes 250-259/1000", bytes.substr(250, 10)},
        {"capital prefix", "", "", 200, "(none)", bytes},
    };
    for (const Case& c : cases) {
        // An empty id marks the row for the path in capital letters, which asks for the short
        // file.
        const std::string url = c.id.empty() ? Url("/MEDIA_CONTENT/" + shortFile) : Media(c.id);
        const Fetched got = Curl(url, c.range.empty() ? "" : "-r " + c.range);
        EXPECT_EQ(got.status, c.status) << c.label;
        EXPECT_EQ(got.Header("content-range"), c.contentRange) << c.label;
        EXPECT_EQ(got.body.size(), c.body.size()) << c.label;
        // Compared as a boolean so that a failure doesn't print the binary bodies; the size check
        // above gives a readable hint instead.
        EXPECT_TRUE(got.body == c.body) << c.label;
        EXPECT_EQ(got.Header("content-length"), std::to_string(c.body.size())) << c.label;
        // HEAD: the same header block and not one byte after it.
        const std::string range = c.range.empty() ? "" : "Range: bytes=" + c.range + "\r\n";
        const std::string target = url.substr(url.find('/', 7));
        const std::string head =
            RawExchange(server.port, "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n" + range + "Connection: close\r\n\r\n");
        // This has to stop the test, since the next line adds 4 to the position found, which means
        // nothing if there was none.
        ASSERT_NE(head.find("\r\n\r\n"), std::string::npos) << c.label;
        EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size()) << c.label;
        EXPECT_EQ(std::atoi(head.c_str() + 9), got.status) << c.label;
        size_t lines = 0;
        for (const auto& header : got.headers) {
            // These two may differ for good reasons: the clock can move on between the requests,
            // and only the raw request asks for the connection to close.
            if (header.first == "date" || header.first == "connection") continue;
            ++lines;
            // The line breaks on both sides make this a match of a whole header line, so a longer
            // name or value that merely contains this one doesn't pass.
            EXPECT_NE(Lower(head).find("\r\n" + header.first + ": " + Lower(header.second) + "\r\n"), std::string::npos)
                << c.label << ": " << header.first;
        }
        // Guards against an empty check: had curl seen hardly any headers, the loop above would
        // have passed without comparing much.
        EXPECT_GE(lines, 8u) << c.label;
    }

    // The DLNA lines: the ConnectionManager's fields, the mode by class, none for text.
    const Fetched audio = Curl(Media(tone), "-r 0-0");
    EXPECT_EQ(audio.Header("content-type"), "audio/wav");
    EXPECT_EQ(audio.Header("contentfeatures.dlna.org"),
              "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    EXPECT_EQ(audio.Header("transfermode.dlna.org"), "Streaming");
    const Fetched image = Curl(Media(photo));
    EXPECT_EQ(image.Header("content-type"), "image/jpeg");
    EXPECT_EQ(image.Header("transfermode.dlna.org"), "Interactive");
    // The 30 characters are the 20 of the profile field and the first 10 of the next field. This
    // checks that the profile comes first and is joined on properly, and leaves the later values
    // open.
    EXPECT_EQ(image.Header("contentfeatures.dlna.org").substr(0, 30), "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_O");
    EXPECT_TRUE(image.body == ReadFile(share + "/photo.jpg"));
    const Fetched video = Curl(Media(shortFile));
    EXPECT_EQ(video.Header("transfermode.dlna.org"), "Streaming");
    // The type video/mpeg has no entry in the record, so the header begins with the operations
    // field and no profile stands before it.
    EXPECT_EQ(video.Header("contentfeatures.dlna.org").substr(0, 15), "DLNA.ORG_OP=01;");
    const Fetched text = Curl(Media(note));
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, "a plain note\n");
    EXPECT_FALSE(text.Has("contentfeatures.dlna.org"));
    EXPECT_FALSE(text.Has("transfermode.dlna.org"));
    // Every file request was told to the device's observer before it streamed.
    EXPECT_GE(observer.streamed.load(), static_cast<int>(cases.size()));
}

TEST_F(MediaServing, PeersReadTheFilesThemselves) {
    Start();
    for (const char* name : {"tone.wav", "clip.mp4", "photo.jpg"}) {
        const std::string id = ScannedId(name);
        ASSERT_NE(id, "") << name;
        const std::string file = share + "/" + name;
        // cmp of the fetched bytes with the file.
        const std::string copy = root + "/fetched-" + name;
        Shell("curl -s --max-time 20 -o " + copy + " " + Media(id));
        // system gives 0 only when the shell ran and cmp found the files equal. A download that
        // failed leaves no equal copy and shows up here too.
        EXPECT_EQ(std::system(("cmp -s " + copy + " " + file).c_str()), 0) << name;
        // A still picture has no duration worth comparing, so the byte comparison is enough for
        // it.
        if (std::string(name) == "photo.jpg") continue;
        const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 ";
        const std::string overFile = Shell(probe + file), overHttp = Shell(probe + Media(id));
        // Without this, a missing ffprobe would give two empty answers that count as equal. ffmpeg
        // puts an MP4's index at the end by default, so probing the clip over HTTP also has to
        // read far from its start.
        EXPECT_NE(overFile, "") << name;
        EXPECT_EQ(overHttp, overFile) << name;
    }
}

TEST_F(MediaServing, TimeSeeksThroughTheHostTranscoder) {
    EXPECT_EQ(directory->AddTranscoder(&transcoder), 0);
    Start();
    const std::string clip = ScannedId("clip.mp4");
    ASSERT_NE(clip, "");
    const std::string seek = "-H 'TimeSeekRange.dlna.org: npt=2-5'";
    // The transcoder number is the place in the list of those added: 0 is the one registered
    // above, and the table below expects 1 to be refused.
    const Fetched got = Curl(Media(clip) + "?transcoder=0&format=3", seek);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, std::string(3000, 'T'));  // the window 2,000 to 5,000 ms
    EXPECT_EQ(got.Header("content-type"), "video/mpeg");
    // The profile is the session's own. Compared with a plain file, the operations field changes
    // from 01 to 10 and the conversion field from 0 to 1, as this stream is sought by time and is
    // not the stored file.
    EXPECT_EQ(got.Header("contentfeatures.dlna.org"),
              "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=10;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000");
    EXPECT_EQ(got.Header("transfermode.dlna.org"), "Streaming");
    EXPECT_NE(got.Header("timeseekrange.dlna.org").find("npt=2"), std::string::npos) << got.Header("timeseekrange.dlna.org");
    {
        std::lock_guard<std::mutex> guard(transcoder.lock);
        EXPECT_EQ(transcoder.lastPath, share + "/clip.mp4");  // the real path, as served
        EXPECT_EQ(transcoder.lastFormat, 3);
        EXPECT_EQ(transcoder.lastReserved, 0);
        // The transcoder is told the type of the source file, while the answer carries the type of
        // the session's output.
        EXPECT_EQ(transcoder.lastMime, "video/mp4");
    }
    // Without a seek: the whole duration.
    EXPECT_EQ(Curl(Media(clip) + "?format=1&transcoder=0").body.size(), 10000u);

    struct Case {
        const char* label;
        std::string query;
        int status;
    };
    // The split is between bad values and missing keys. When both keys are there but a value is
    // unusable, the request is refused with 400. When one of them is absent, misspelled or has no
    // '=', the query is ignored and the plain file is served.
    const std::vector<Case> cases = {
        {"no such transcoder", "?transcoder=1&format=0", 400},
        {"negative transcoder", "?transcoder=-1&format=0", 400},
        {"negative format", "?transcoder=0&format=-2", 400},
        {"junk after the number", "?transcoder=0x&format=1", 400},
        {"no number", "?transcoder=&format=", 400},
        {"huge number", "?transcoder=99999999999999999999&format=1", 400},
        {"words inside other pairs are not keys", "?mytranscoder=0&formats=1", 200},
        {"only a format: the file", "?format=0", 200},
        {"a key without '='", "?transcoder&format=1", 200},
        {"session refused", "?transcoder=0&format=" + std::to_string(FakeTranscoder::kFailingFormat), 500},
        {"start refused", "?transcoder=0&format=" + std::to_string(FakeTranscoder::kStartFailingFormat), 500},
    };
    const std::string file = ReadFile(share + "/clip.mp4");
    for (const Case& c : cases) {
        const Fetched answer = Curl(Media(clip) + c.query);
        EXPECT_EQ(answer.status, c.status) << c.label;
        // An error must have an empty body, so that no part of the file or of a transcoded stream
        // slips out with it.
        EXPECT_TRUE(answer.body == (c.status == 200 ? file : "")) << c.label;
    }
    // The six are the rows that expect 400. The two refusals with 500 have a word of their own
    // each, which tells a session that was never made from one that would not start.
    EXPECT_EQ(Logged("TRANSCODER_NOT_FOUND"), 6u);
    EXPECT_EQ(Logged("TRANSCODER_INIT_ERROR"), 1u);
    EXPECT_EQ(Logged("TRANSCODER_START_ERROR"), 1u);
}

TEST_F(MediaServing, ThumbnailsFromTheHostProvider) {
    EXPECT_EQ(directory->SetThumbnailProvider(&thumbnails), 0);
    Start();
    const std::string photo = ScannedId("photo.jpg"), tone = ScannedId("tone.wav");
    const Fetched got = Curl(Url("/media_thumbnail/" + photo));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, FakeThumbnails::kBytes);
    EXPECT_EQ(got.Header("content-type"), "image/jpeg");
    EXPECT_EQ(got.Header("transfermode.dlna.org"), "Interactive");
    EXPECT_EQ(Curl(Url("/media_thumbnail/" + tone)).status, 404);  // the provider has none
    EXPECT_EQ(Logged("THUMBNAIL_NOT_FOUND"), 1u);
    EXPECT_EQ(Curl(Url("/media_thumbnail/x" + photo)).status, 404);  // not the service's: host content has none
}

TEST_F(MediaServing, NoThumbnailWithoutAProvider) {
    Start();
    // The other thumbnail test gets a 200 for this same photo, so the 404 comes from the missing
    // provider and not from the item.
    EXPECT_EQ(Curl(Url("/media_thumbnail/" + ScannedId("photo.jpg"))).status, 404);
    EXPECT_EQ(Curl(Url("/host.txt")).body, "host content");  // other paths reach the host
}

TEST_F(MediaServing, HostileTableIsNotFoundPromptly) {
    Start();
    // The id of the share's own folder object is looked up by its path, to be asked for below as
    // if it were a file.
    IUpnpContentDirectoryItemEnumerator* all =
        m_database->Query(nullptr, 0, 0, "upnp:class derivedfrom \"object.container\"", nullptr, 0, 1000, nullptr);
    std::string shareFolder;
    for (IUpnpContentDirectoryItem* item = all ? all->First() : nullptr; item; item = all->Next()) {
        if (shareFolder.empty() && item->GetFilePath() && ToUtf16(share) == item->GetFilePath())
            shareFolder = item->GetObjectID()->GetString();
        item->Release();
    }
    if (all) all->Release();
    // With an empty id the "folder id" row would quietly become a second "no id" row.
    ASSERT_NE(shareFolder, "");

    struct Case {
        const char* label;
        std::string path;
    };
    // The planted objects are made while this table is built, with the server already running, so
    // they reach it as changes to a live database.
    const std::vector<Case> cases = {
        {"planted system file", "/media_content/" + Plant("/etc/passwd")},
        {"planted file outside the share", "/media_content/" + Plant(root + "/outside/secret.wav")},
        {"dot-dot out of the share", "/media_content/" + Plant(share + "/../outside/secret.wav")},
        {"a sibling that shares the prefix", "/media_content/" + Plant(share + "2/x.wav")},
        {"symlink out of the share", "/media_content/" + Plant(share + "/link.wav")},
        {"unshared folder's file", "/media_content/" + Plant(root + "/other/unshared.wav")},
        {"a FIFO in the share", "/media_content/" + Plant(share + "/pipe")},
        {"the shared directory as an item", "/media_content/" + Plant(share)},
        {"missing file", "/media_content/" + Plant(share + "/gone.wav")},
        {"type with a control character", "/media_content/" + Plant(share + "/tone.wav", "object.item.audioItem",
                                                                    "audio/wav\x01")},
        {"folder id", "/media_content/" + shareFolder},
        {"planted folder id", "/media_content/" + planted},
        {"root id", "/media_content/0"},
        {"id with junk", "/media_content/" + ScannedId("tone.wav") + "abc"},
        {"id with a quote", "/media_content/1%27%20or%201=1"},
        {"id with a NUL escape", "/media_content/1%00"},
        {"huge id", "/media_content/99999999999999999999999999"},
        {"very long id", "/media_content/" + std::string(5000, '7')},
        {"no id", "/media_content/"},
        {"negative id", "/media_content/-1"},
        {"thumbnail id with junk", "/media_thumbnail/1x"},
    };
    for (const Case& c : cases) {
        const Fetched got = Curl(Url(c.path));
        EXPECT_EQ(got.status, 404) << c.label;
        // The password file has a line that begins with "root:", so this text in a body would show
        // that the system file was read out.
        EXPECT_EQ(got.body.find("root:"), std::string::npos) << c.label;
        // Curl itself would wait up to 20 seconds, so a request stuck on opening the FIFO fails
        // here.
        EXPECT_LT(got.seconds, 5.0) << c.label;
    }
    // Unknown and unservable objects are not found; found ones that cannot be opened
    // are an error with no value. Paths that are not the service's are not its lines.
    EXPECT_EQ(Logged("MEDIA_NOT_FOUND"), 9u);
    // Ten matches the rows from the planted system file to the control character, where an object
    // exists but its file is not served. The rows after them ask by id and leave nine not-found
    // lines.
    EXPECT_EQ(Logged("ERROR(0)"), 10u);
    // Links that stay inside the share are served.
    const Fetched inner = Curl(Url("/media_content/" + Plant(share + "/inner-link.wav")));
    EXPECT_EQ(inner.status, 200);
    EXPECT_TRUE(inner.body == ReadFile(share + "/tone.wav"));
}

TEST_F(MediaServing, DatabaseChangesReachTheCache) {
    Start();
    const std::string other = root + "/other";
    ASSERT_GT(m_commander->AddFolder(ToUtf16(other).c_str()), 0);
    std::string id;
    IUpnpContentDirectoryItemEnumerator* items =
        m_database->Query(nullptr, 0, 0, "upnp:class derivedfrom \"object.item\"", nullptr, 0, 1000, nullptr);
    for (IUpnpContentDirectoryItem* item = items ? items->First() : nullptr; item; item = items->Next()) {
        if (id.empty() && item->GetFilePath() && ToUtf16(other + "/unshared.wav") == item->GetFilePath())
            id = item->GetObjectID()->GetString();
        item->Release();
    }
    if (items) items->Release();
    ASSERT_NE(id, "");
    // This fetch has to come first. Only when the item has been served from the cache does the
    // later 404 show that the cache let go of it.
    EXPECT_EQ(Curl(Media(id)).status, 200);  // now in the cache
    // Unsharing deletes the folder's objects in bulk, within the second that holds the
    // SystemUpdateID notice back.
    ASSERT_EQ(m_commander->RemoveFolder(ToUtf16(other).c_str()), 0);
    // Asked at once, without a wait: the deletion has to take effect before any delayed notice
    // could arrive.
    EXPECT_EQ(Curl(Media(id)).status, 404);

    // One deleted item, in the same second as the last change.
    const std::string doomed = Plant(share + "/short.bin", "object.item.videoItem", "video/mpeg");
    EXPECT_EQ(Curl(Media(doomed)).status, 200);
    // The pair's members are not const, hence the casts. It points into doomed, which has to stay
    // alive and unchanged during the query.
    UpnpNameValuePair byId = {const_cast<char*>("@id"), const_cast<char*>(doomed.c_str())};
    IUpnpContentDirectoryItemEnumerator* found = m_database->Query(&byId, 1, 0, nullptr, nullptr, -1, 1, nullptr);
    ASSERT_NE(found, nullptr);
    IUpnpContentDirectoryItem* item = found->First();
    // The item holds a reference of its own, so it can still be used after the enumerator is
    // released.
    found->Release();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(m_database->DeleteItem(item, 0), 0);
    item->Release();
    EXPECT_EQ(Curl(Media(doomed)).status, 404);
    // The rest is served as before.
    EXPECT_EQ(Curl(Media(ScannedId("tone.wav")), "-r 0-0").status, 206);
}

// A raw GET whose body the test reads at its own pace.
class SlowReader {
public:
    SlowReader(uint16_t port, const std::string& path) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int small = 16384;
        // A small receive buffer, set before connecting so that it applies from the start, keeps
        // the kernel from taking in much of the file while the test pauses. The server is then
        // still in the middle of the file when it changes.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval limit{20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        // Nothing asks the server to close, so the connection may stay open after a complete body.
        // A reader who knows the length should read just that much.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ok = send(m_fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
    }
    ~SlowReader() { close(m_fd); }
    // Reads at least count more bytes (or to the end); false at the end of the stream.
    bool Read(size_t count) {
        char buffer[65536];
        // The goal is counted from what has already arrived. A read may go past it by up to one
        // buffer, and the surplus is kept for the next call.
        for (size_t goal = received.size() + count; received.size() < goal;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Tells an orderly end, where recv gives 0, from a timeout or an error, where it
                // gives -1.
                closed = n == 0;
                return false;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    void ReadToEnd() {
        while (Read(1 << 20)) {
        }
    }
    std::string Body() const {
        // Until the whole header block has arrived the body counts as empty.
        const size_t end = received.find("\r\n\r\n");
        return end == std::string::npos ? "" : received.substr(end + 4);
    }
    bool ok = false, closed = false;
    std::string received;

private:
    int m_fd = -1;
};

TEST_F(MediaServing, FilesThatShrinkOrVanishWhileTheyStream) {
    Start();
    // 24 MiB is 25,165,824 bytes, far more than the client's small buffer and a typical send
    // buffer hold, so the server can't have read it all after the first 100,000 bytes.
    const size_t size = 24u << 20;
    const std::string original = Pattern(size);
    for (const bool shrink : {true, false}) {
        const std::string path = share + (shrink ? "/shrinks.bin" : "/vanishes.bin");
        WriteFile(path, original);
        const std::string id = Plant(path, "object.item.videoItem", "video/mpeg");
        SlowReader reader(server.port, "/media_content/" + id);
        ASSERT_TRUE(reader.ok);
        ASSERT_TRUE(reader.Read(100000));
        if (shrink)
            ASSERT_EQ(truncate(path.c_str(), 2 << 20), 0);
        else
            ASSERT_EQ(unlink(path.c_str()), 0);
        if (shrink) {
            reader.ReadToEnd();
            // The headers had promised the full length, so closing the connection is the only way
            // to tell the client that no more will come.
            EXPECT_TRUE(reader.closed) << "the response did not end with the file";
        } else {
            // Asks for exactly what is missing. With 300 bytes of headers and 100,000 bytes
            // received, that is 300 + 25,165,824 - 100,000 = 25,066,124. Reading to the end
            // instead could wait for the 20-second limit on a connection that stays open.
            reader.Read(reader.received.find("\r\n\r\n") + 4 + size - reader.received.size());
        }
        const std::string body = reader.Body();
        // The body is compared with a prefix of the same length, so a shortened answer passes only
        // if what did arrive is right. A body longer than the original fails as well.
        EXPECT_TRUE(body == original.substr(0, body.size())) << "bytes past the file, or out of place";
        if (shrink)
            EXPECT_LT(body.size(), size);  // ended where the file ended, give or take one buffer
        else
            EXPECT_EQ(body.size(), size);  // an open file keeps its bytes
        // The server goes on serving.
        EXPECT_EQ(Curl(Media(ScannedId("tone.wav")), "-r 0-0").status, 206);
    }
}

TEST_F(MediaServing, ManyConnectionsShareTheCache) {
    if (!PeerProcess::Exists("wrk")) GTEST_SKIP() << "wrk is not installed";
    Start();
    const std::string tone = ScannedId("tone.wav"), photo = ScannedId("photo.jpg");
    // wrk starts here with 64 connections on 4 threads for 3 seconds and runs alongside the loop
    // below; Finish collects its report.
    PeerProcess wrk({"wrk", "-t4", "-c64", "-d3s", Media(tone)}, 30000);
    // Meanwhile the cache turns over and the database changes.
    for (int i = 0; i < 20; ++i) {
        // The photo is a different item from the one wrk asks for, and each Plant adds to the
        // database, so lookups and changes overlap with the load.
        EXPECT_EQ(Curl(Media(photo), "-r 0-0").status, 206);
        Plant(share + "/short.bin", "object.item.videoItem", "video/mpeg");
    }
    const std::string report = wrk.Finish();
    // Shows that wrk really ran; an empty report would also lack the error line and pass the next
    // check.
    EXPECT_NE(report.find("Requests/sec"), std::string::npos) << report;
    // wrk prints this line only when some answers had another status, so its absence means that no
    // request under load was refused.
    EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
    const std::string copy = root + "/after-wrk.wav";
    Shell("curl -s --max-time 20 -o " + copy + " " + Media(tone));
    // A last fetch compared byte for byte shows that the item is still served whole after the
    // load.
    EXPECT_EQ(std::system(("cmp -s " + copy + " " + share + "/tone.wav").c_str()), 0);
}

}  // namespace
