// Editing and transfers of the ContentDirectory on a started MediaServer over loopback,
// against a real content database with a scanned folder: CreateObject fragments as one
// table (the fault, and that nothing was written when it refuses), DestroyObject of a
// subtree and of what no client may remove, CreateReference and its refID in Browse,
// DeleteResource across batches, the URIs the transfers refuse, and a fake host
// transfer on a moved clock (progress states, the import in the database, 717 once
// the record is reaped).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "IUpnpFileSystemCommander.h"
#include "IUpnpTransfer.h"
#include "MediaTestSupport.h"
#include "services/cds/CUpnpContentDirectory.h"
#include "support/DeviceDoubles.h"
#include "support/ServiceDoubles.h"
#include "support/WaitUntil.h"
#include "support/XmlText.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The tests post SOAP actions to the device and compare three things: the reply, the content of
// the database, and what the host double was asked to do. The fixture makes a temporary share,
// scans it, connects database and host to the service, and starts the server last. The host double
// keeps the import URIs and transfers it hands out, so a test can set a transfer's numbers by hand
// and then report its end through the stored notifier. The age of ended transfers is measured on a
// global counter that a test advances itself.
const std::string kCdsType = "urn:schemas-upnp-org:service:ContentDirectory:1";
// Left open on purpose: the helper that sends a fragment appends the end tag. The prefix vovizi is
// not declared here, so a case either declares it on its item or exercises the undeclared form.
const char kDidlOpen[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

// A Result as the client reads it (ElementText gives the escaped text).
std::string ResultOf(const std::string& response) {
    std::string text = ElementText(BodyOf(response), "Result"), out;
    const std::pair<const char*, char> kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    // One pass from left to right, so that a replaced character is not read again: "&amp;lt;"
    // becomes "&lt;" and not "<". References outside the table are copied as they stand.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& entity : kEntities) {
            const size_t length = std::char_traits<char>::length(entity.first);
            if (text.compare(i, length, entity.first) != 0) continue;
            out += entity.second;
            i += length;
            replaced = true;
            break;
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Returns what the command printed, with its last newline. The exit status is not passed on, so a
// failed command shows only in what it did not produce.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // Waits for the command to end, so files it creates are there when the caller goes on.
    pclose(pipe);
    return out;
}

// Turns each byte into one UTF-16 unit, which is right as long as the text is ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// "200", or "fault <code>", or the status line of anything else.
std::string Outcome(const std::string& response) {
    // Without a line end, find gives npos and the whole response becomes the status, so an empty
    // reply comes out as "".
    const std::string status = response.substr(0, response.find("\r\n"));
    if (status == "HTTP/1.1 200 OK") return "200";
    if (status == "HTTP/1.1 500 Internal Server Error") return "fault " + ElementText(BodyOf(response), "errorCode");
    return status;
}

// The host's transfer, moved by the test.
class FakeTransfer : public IUpnpTransfer {
public:
    explicit FakeTransfer(uint32_t id) : m_id(id) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override {
        // The count is read once, from the decrement itself, because the object may be gone by the
        // return.
        const int32_t left = --refs;
        if (left == 0) delete this;
        return left;
    }
    void GetProgress(int64_t* transferred) override { *transferred = progress; }
    uint32_t GetId() override { return m_id; }
    int64_t GetTotal() override { return total; }
    bool Start(int64_t offset, int64_t length) override {
        // True only if the service asked for offset 0 and length -1, so a test can check the
        // arguments through one flag.
        started = offset == 0 && length == -1;
        running = startResult;
        return startResult;
    }
    // Only notes the request. The transfer keeps running until the test clears the flag, which
    // lets a test look at the time between the request and the end.
    void Stop() override { stopAsked = true; }
    bool IsRunning() override { return running; }

    std::atomic<int32_t> refs{1};
    // Atomic because the test writes these while the server may be reading them to answer a
    // request.
    std::atomic<int64_t> progress{0}, total{0};
    std::atomic<bool> running{false}, started{false}, stopAsked{false};
    bool startResult = true;
    std::string source, destination;
    int32_t direction = -1;
    // A plain pointer without a reference. The test calls it to report the end, since nothing in
    // this class does.
    IUpnpTransferStatusNotifier* notifier = nullptr;

private:
    const uint32_t m_id;
};

// Import URIs "file:///uploads/new%20<n>.mp3" and fake transfers the test keeps a reference to.
class EditingProvider : public FakeProvider {
public:
    // Gives back the reference taken for each listed transfer; the object is deleted here only if
    // the service has let go of its own.
    ~EditingProvider() {
        for (FakeTransfer* transfer : transfers) transfer->Release();
    }
    const char* GetImportUri(const char*, const UpnpXmlElement*, uint32_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        uris.push_back("file:///uploads/new%20" + std::to_string(uris.size() + 1) + ".mp3");
        return uris.back().c_str();
    }
    IUpnpTransfer* CreateTransfer(int32_t direction, const char* source, const char* destination,
                                  IUpnpTransferStatusNotifier* notifier) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Refusing comes before anything is made or listed, so TransferCount does not grow.
        if (refuse) return nullptr;
        // Ids start at 1 and follow the order of creation. The count of 1 that the object is born
        // with belongs to the caller.
        auto* transfer = new FakeTransfer(static_cast<uint32_t>(transfers.size() + 1));
        transfer->direction = direction;
        transfer->source = source ? source : "";
        transfer->destination = destination ? destination : "";
        transfer->notifier = notifier;
        transfer->startResult = startResult;
        transfer->AddRef();  // the test's
        transfers.push_back(transfer);
        return transfer;
    }
    // The pointer is borrowed: it stays good for as long as the provider lives, and the caller
    // must not release it.
    FakeTransfer* Last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return transfers.empty() ? nullptr : transfers.back();
    }
    // The n-th import URI handed out (from 0), or "".
    std::string Uri(size_t n) {
        std::lock_guard<std::mutex> guard(m_lock);
        return n < uris.size() ? uris[n] : "";
    }
    size_t UriCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return uris.size();
    }
    size_t TransferCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return transfers.size();
    }

    std::atomic<bool> refuse{false};
    // Copied into a transfer when it is made, so a later change affects only transfers created
    // afterwards.
    std::atomic<bool> startResult{true};

private:
    // Guards the two lists, which are filled while the server handles a request and read by the
    // test.
    std::mutex m_lock;
    // A deque, because GetImportUri returns a pointer into its strings: adding at the end leaves
    // existing elements in place, while a growing vector would move them and leave earlier
    // pointers dangling.
    std::deque<std::string> uris;
    // One reference is held for each entry, so a test can still read a transfer after the service
    // has dropped it.
    std::vector<FakeTransfer*> transfers;
};

// Milliseconds. The tests in this process share it and it is not reset, so only differences
// matter, not the value itself.
std::atomic<int64_t> g_now{1000000};
int64_t MovedClock() { return g_now.load(); }

// Lets unique_ptr hold a counted interface: the end of the pointer gives back one reference
// instead of deleting the object. A null pointer is never passed in, as unique_ptr skips its
// deleter then.
struct Released {
    template <class T>
    void operator()(T* object) const {
        object->Release();
    }
};

// A fresh database with a scanned share (a WAV made by ffmpeg), a MediaServer with the
// ContentDirectory over it, and the editing provider as the service's host.
class ContentEditing : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/cds-edit-XXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the template is a writable
        // array and not a literal.
        ASSERT_NE(mkdtemp(folder), nullptr);
        // Resolves symbolic links, so the paths that the tests build from root and compare with
        // the database are in canonical form.
        root = Shell("realpath " + std::string(folder));
        // Drops the newline that realpath prints; left in, it would end up in the middle of the
        // paths made from root.
        root.pop_back();
        share = root + "/share";
        // The file has to exist before the folder is added, or the scan finds nothing. This needs
        // ffmpeg on the search path; without it ScannedId returns "" and the tests that use it
        // stop there.
        Shell("mkdir -p " + share + " && ffmpeg -loglevel error -y -f lavfi -i sine=duration=1:sample_rate=8000 -ac 1 " +
              share + "/tone.wav");
        database.reset(GetUpnpDatabaseInterface(nullptr, Wide(root + "/content.db").c_str(), nullptr));
        ASSERT_NE(database, nullptr);
        // The commander is given the bare database pointer, so the database is made first and has
        // to go last.
        commander.reset(GetUpnpFileSystemCommander(nullptr, database.get()));
        ASSERT_NE(commander, nullptr);
        // The tests look up tone.wav without waiting, so they rely on the scan being complete when
        // SetUp ends.
        ASSERT_GT(commander->AddFolder(Wide(share).c_str()), 0);

        IUpnpConnectionManager* manager = server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "cm");
        const ProtocolRecord record("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}, {"audio/wav", nullptr}});
        EXPECT_EQ(manager->AddProtocolInfo(record.Get()), 0);
        directory = server.Add(GetUpnpContentDirectoryService(nullptr, server.Get(), database.get()), "cds");
        ASSERT_EQ(directory->Init("/cds/control", "/cds/event", "/cds/scpd.xml", &provider), 0);
        // Set before the server starts, so that no transfer is timed by another clock. The call
        // goes through the concrete class, where the setter lives.
        static_cast<CUpnpContentDirectory*>(directory)->SetTransferClock(MovedClock);
        server.Start();
    }
    void TearDown() override {
        // The server stops first, so that no request is still working on the commander or the
        // database. The database is still held while its folder is removed, which POSIX allows for
        // open files; its reference goes with the fixture.
        server.Get()->Stop();
        commander.reset();
        Shell("rm -rf " + root);
    }

    std::string Post(const std::string& action, const std::string& arguments) {
        return PostAction(server.port, "/cds/control", kCdsType, action, arguments);
    }
    std::string Create(const std::string& container, const std::string& object) {
        // The fragment travels as text inside the SOAP body, so it is escaped as a whole. The
        // object itself goes in unchanged, which lets a case send broken XML.
        return Post("CreateObject", "<ContainerID>" + container + "</ContainerID><Elements>" +
                                        XmlEscaped(kDidlOpen + object + "</DIDL-Lite>") + "</Elements>");
    }
    std::string Browse(const std::string& id) {
        // The filter "*" asks for every property, so optional ones such as refID are not left out
        // of the Result.
        return Post("Browse", "<ObjectID>" + id + "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter>");
    }
    // Meets what CreateObject asks of a new object: an empty id and restricted "0". The default
    // res has no content, which makes the service ask the host for an import URI, so a plain Track
    // also uses up one number of the provider.
    std::string Track(const std::string& title, const std::string& res = "<res protocolInfo=\"http-get:*:audio/mpeg:*\"/>") {
        return "<item id=\"\" parentID=\"101\" restricted=\"0\"><dc:title>" + title +
               "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>" + res + "</item>";
    }
    uint32_t Count(const char* name, const std::string& value) {
        // The pair has non-const fields, hence the casts. It borrows both strings, which live
        // until the call returns.
        const UpnpNameValuePair filter = {const_cast<char*>(name), const_cast<char*>(value.c_str())};
        return database->GetMatchCount(&filter, 1, 0, nullptr);
    }
    std::string UpdateId() {
        char value[64] = {};
        // Goes in as the size of the buffer. The buffer is zeroed, so a variable that is not found
        // reads as "".
        uint32_t length = sizeof value;
        database->GetVariable(value, &length, "SystemUpdateID", 0);
        return value;
    }
    std::unique_ptr<IUpnpContentDirectoryItem, Released> Object(const std::string& id) {
        const UpnpNameValuePair filter = {const_cast<char*>("@id"), const_cast<char*>(id.c_str())};
        std::unique_ptr<IUpnpContentDirectoryItemEnumerator, Released> found(
            database->Query(&filter, 1, 0, nullptr, nullptr, -1, 1, nullptr));
        // The item carries its own reference, so it outlives the enumerator, which is released
        // when this function returns. No result at all gives null.
        return std::unique_ptr<IUpnpContentDirectoryItem, Released>(found ? found->First() : nullptr);
    }
    // The id of the scanned item of share/tone.wav.
    std::string ScannedId() {
        const std::string path = share + "/tone.wav";
        const UpnpNameValuePair filter = {const_cast<char*>("vovizi:filepath"), const_cast<char*>(path.c_str())};
        int32_t role = 0;
        // Narrows the search to the folder view. The same file can have nodes in other views too,
        // and the tests need the id of this one.
        database->GetOrCreateRole("QV FS", "All Folders", &role);
        std::unique_ptr<IUpnpContentDirectoryItemEnumerator, Released> found(
            database->Query(&filter, 1, role, nullptr, nullptr, -1, 1, nullptr));
        std::unique_ptr<IUpnpContentDirectoryItem, Released> item(found ? found->First() : nullptr);
        // The id is copied into a string before item and enumerator are released.
        return item ? item->GetObjectID()->GetString() : "";
    }
    // Folds a reply into one comparable line: "IN_PROGRESS 400 1000" for status, length and total,
    // or "fault 717" when the action is refused.
    std::string Progress(uint32_t id) {
        const std::string response =
            Post("GetTransferProgress", "<TransferID>" + std::to_string(id) + "</TransferID>");
        const std::string outcome = Outcome(response);
        if (outcome != "200") return outcome;
        const std::string body = BodyOf(response);
        return ElementText(body, "TransferStatus") + " " + ElementText(body, "TransferLength") + " " +
               ElementText(body, "TransferTotal");
    }
    std::string Import(const std::string& source, const std::string& destination) {
        return Post("ImportResource",
                    "<SourceURI>" + XmlEscaped(source) + "</SourceURI><DestinationURI>" + XmlEscaped(destination) +
                        "</DestinationURI>");
    }

    std::string root, share;
    // Members are destroyed in reverse order: the server, then the provider, the commander and at
    // last the database. Each one goes before those it was given a pointer to, so this order must
    // stay.
    std::unique_ptr<IUpnpDatabase, Released> database;
    std::unique_ptr<IUpnpFileSystemCommander, Released> commander;
    EditingProvider provider;
    StartedDevice<CUpnpMediaServer> server;
    IUpnpContentDirectory* directory = nullptr;
};

TEST_F(ContentEditing, CreateObjectFragments) {
    struct Case {
        const char* label;
        std::string container, object;
        std::string outcome;
    };
    const std::string title = "<dc:title>x</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>";
    // The refusals fall into groups. A wrong or missing id or restricted, or a private name, gives
    // 712; the private prefix counts in elements and attributes, declared or not, in any case. An
    // unknown or non-numeric container gives 701, a missing title 720, and a fragment without an
    // object or with broken XML 501.
    const std::vector<Case> cases = {
        {"restricted false", "101", "<item id=\"\" restricted=\"false\">" + title + "</item>", "200"},
        {"a container", "101",
         "<container id=\"\" restricted=\"0\"><dc:title>Box</dc:title><upnp:class>object.container</upnp:class>"
         "</container>",
         "200"},
        {"the server's choice of container", "DLNA.ORG_AnyContainer", Track("Any"), "200"},
        {"restricted 1", "101", "<item id=\"\" restricted=\"1\">" + title + "</item>", "fault 712"},
        {"no restricted", "101", "<item id=\"\">" + title + "</item>", "fault 712"},
        {"an id of its own", "101", "<item id=\"7\" restricted=\"0\">" + title + "</item>", "fault 712"},
        {"no id", "101", "<item restricted=\"0\">" + title + "</item>", "fault 712"},
        {"file path, declared prefix", "101",
         "<item xmlns:vovizi=\"urn:vovizi\" id=\"\" restricted=\"0\">" + title +
             "<vovizi:filepath>/etc/passwd</vovizi:filepath></item>",
         "fault 712"},
        {"file path, undeclared prefix", "101",
         "<item id=\"\" restricted=\"0\">" + title + "<vovizi:filepath>/etc/passwd</vovizi:filepath></item>",
         "fault 712"},
        {"private name in capitals", "101",
         "<item id=\"\" restricted=\"0\">" + title + "<VOVIZI:Date>2001</VOVIZI:Date></item>", "fault 712"},
        {"private attribute of res", "101",
         "<item xmlns:vovizi=\"urn:vovizi\" id=\"\" restricted=\"0\">" + title +
             "<res protocolInfo=\"http-get:*:audio/mpeg:*\" vovizi:filepath=\"/etc/passwd\"/></item>",
         "fault 712"},
        {"private attribute of the item", "101",
         "<item xmlns:vovizi=\"urn:vovizi\" id=\"\" restricted=\"0\" vovizi:filepath=\"/etc\">" + title + "</item>",
         "fault 712"},
        {"private attribute of another element", "101",
         "<item xmlns:vovizi=\"urn:vovizi\" id=\"\" restricted=\"0\"><dc:title vovizi:x=\"1\">x</dc:title>"
         "<upnp:class>object.item</upnp:class></item>",
         "fault 712"},
        {"no such container", "99999", Track("Lost"), "fault 701"},
        {"not a number", "abc", Track("Lost"), "fault 701"},
        {"no title", "101", "<item id=\"\" restricted=\"0\"><upnp:class>object.item</upnp:class></item>", "fault 720"},
        {"no object element", "101", "", "fault 501"},
        {"not XML", "101", "<item id=\"\" restricted=\"0\">", "fault 501"},
    };
    for (const Case& c : cases) {
        // Read afresh for each case, because the accepted ones before it have already changed both
        // values.
        const std::string before = UpdateId();
        const uint32_t children = Count("@parentID", "101");
        const std::string response = Create(c.container, c.object);
        EXPECT_EQ(Outcome(response), c.outcome) << c.label << "\n" << response;
        if (c.outcome == "200") {
            // "(none)" is what ElementText gives when the element is missing.
            EXPECT_NE(ElementText(BodyOf(response), "ObjectID"), "(none)") << c.label;
        } else {
            EXPECT_EQ(UpdateId(), before) << c.label;
            EXPECT_EQ(Count("@parentID", "101"), children) << c.label;
        }
    }
    // The child count only covers container 101; this looks for the refused path anywhere in the
    // database.
    EXPECT_EQ(Count("vovizi:filepath", "/etc/passwd"), 0u);
    // A fragment with a document type is refused before it is read.
    const std::string doctype = "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + std::string(kDidlOpen) + Track("&e;") +
                                "</DIDL-Lite>";
    // Sent through Post because a document type has to stand before the root element, and Create
    // always begins with the DIDL-Lite tag.
    EXPECT_EQ(Outcome(Post("CreateObject", "<ContainerID>101</ContainerID><Elements>" + XmlEscaped(doctype) +
                                               "</Elements>")),
              "fault 501");
    // Had the entity been expanded, an object titled "boom" would exist now.
    EXPECT_EQ(Count("dc:title", "boom"), 0u);
}

// An empty res takes the host's import URI, never the client's; the Result shows it.
TEST_F(ContentEditing, CreateObjectAnnouncesTheHostsImportUri) {
    const std::string response =
        Create("101", Track("Song", "<res protocolInfo=\"http-get:*:audio/mpeg:*\" importUri=\"file:///etc/x\"/>"));
    ASSERT_EQ(Outcome(response), "200") << response;
    // One object with one empty res leads to exactly one question to the host.
    ASSERT_EQ(provider.UriCount(), 1u);
    const std::string result = ResultOf(response);
    EXPECT_NE(result.find("importUri=\"" + provider.Uri(0) + "\""), std::string::npos) << result;
    EXPECT_EQ(result.find("/etc/x"), std::string::npos) << result;
    // Counted per node: a track also shows under "All Music".
    EXPECT_GT(Count("res@importUri", provider.Uri(0)), 0u);
    EXPECT_EQ(Count("res@importUri", "file:///etc/x"), 0u);
    // A resource the client filled in asks for no import.
    ASSERT_EQ(Outcome(Create("101", Track("Linked", "<res protocolInfo=\"http-get:*:audio/mpeg:*\">"
                                                    "http://elsewhere/a.mp3</res>"))),
              "200");
    // Still 1, as the second object's res has content.
    EXPECT_EQ(provider.UriCount(), 1u);
}

TEST_F(ContentEditing, DestroyObjectRemovesSubtreesButNotWhatTheServerOwns) {
    // Two levels deep: box holds inner and deeper, and deeper holds leaf. Removing only the direct
    // children of box would leave leaf behind.
    const std::string box = AddDatabaseObject(database.get(), "101", {{"dc:title", "Box"}, {"upnp:class", "object.container"}});
    const std::string inner = AddDatabaseObject(database.get(), box, {{"dc:title", "In"}, {"upnp:class", "object.item"}});
    const std::string deeper =
        AddDatabaseObject(database.get(), box, {{"dc:title", "Sub"}, {"upnp:class", "object.container"}});
    const std::string leaf = AddDatabaseObject(database.get(), deeper, {{"dc:title", "Leaf"}, {"upnp:class", "object.item"}});
    const std::string scanned = ScannedId();
    ASSERT_FALSE(scanned.empty());

    // The order matters: box goes first and is then asked for again, which has to give 701 because
    // it no longer exists. An id that exists but may not be removed gives 711, whether container
    // or scanned item.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {box, "200"}, {box, "fault 701"}, {"424242", "fault 701"}, {"zzz", "fault 701"},
        {"0", "fault 711"}, {"101", "fault 711"}, {"100", "fault 711"}, {"4", "fault 711"},
        {scanned, "fault 711"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(Post("DestroyObject", "<ObjectID>" + c.first + "</ObjectID>")), c.second) << c.first;
    for (const std::string& gone : {inner, deeper, leaf}) EXPECT_EQ(Count("@id", gone), 0u) << gone;
    // The refusal has to leave the scanned item in place, not just report a fault.
    EXPECT_EQ(Count("@id", scanned), 1u);
    EXPECT_EQ(Outcome(Post("DestroyObject", "")), "fault 402");
}

TEST_F(ContentEditing, CreateReferenceShowsItsTargetInBrowse) {
    const std::string scanned = ScannedId();
    ASSERT_FALSE(scanned.empty());
    const std::string response =
        Post("CreateReference", "<ContainerID>101</ContainerID><ObjectID>" + scanned + "</ObjectID>");
    ASSERT_EQ(Outcome(response), "200") << response;
    const std::string newId = ElementText(BodyOf(response), "NewID");
    ASSERT_NE(newId, "(none)");
    // The reference has an id of its own, yet shows the target's title, although the request
    // carried none. The refID ties it to the scanned item.
    const std::string browsed = ResultOf(Browse(newId));
    EXPECT_NE(browsed.find("refID=\"" + scanned + "\""), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("<dc:title>tone.wav</dc:title>"), std::string::npos) << browsed;

    EXPECT_EQ(Outcome(Post("CreateReference", "<ContainerID>101</ContainerID><ObjectID>99999</ObjectID>")),
              "fault 701");
    EXPECT_EQ(Outcome(Post("CreateReference", "<ContainerID>101</ContainerID>")), "fault 402");
    EXPECT_EQ(Outcome(Post("CreateReference", "<ContainerID>99999</ContainerID><ObjectID>" + scanned + "</ObjectID>")),
              "fault 701");
}

// 250 objects carry the same resource: it goes from all of them, batch after batch.
TEST_F(ContentEditing, DeleteResourceAcrossBatches) {
    const std::string uri = "http://elsewhere/shared.mp3";
    // A container of their own, so that the count by parent further down sees these objects and no
    // others.
    const std::string box = AddDatabaseObject(database.get(), "101", {{"dc:title", "Many"}, {"upnp:class", "object.container"}});
    for (int i = 0; i < 250; ++i)
        AddDatabaseObject(database.get(), box,
                          {{"dc:title", "t" + std::to_string(i)}, {"upnp:class", "object.item"}, {"res", uri}},
                          "http-get:*:audio/mpeg:*");
    ASSERT_EQ(Count("res", uri), 250u);
    EXPECT_EQ(Outcome(Post("DeleteResource", "<ResourceURI>" + uri + "</ResourceURI>")), "200");
    EXPECT_EQ(Count("res", uri), 0u);
    // Only the resource goes; the 250 objects themselves stay.
    EXPECT_EQ(Count("@parentID", box), 250u);
    // With no object left that carries the URI, the same request now finds nothing.
    EXPECT_EQ(Outcome(Post("DeleteResource", "<ResourceURI>" + uri + "</ResourceURI>")), "fault 714");
    EXPECT_EQ(Outcome(Post("DeleteResource", "")), "fault 402");
}

// What the transfers refuse, before the host is asked for anything.
TEST_F(ContentEditing, RefusedTransferUris) {
    // Makes the host announce a URI, so that the import cases have a valid destination and fail
    // because of their source alone.
    ASSERT_EQ(Outcome(Create("101", Track("Target"))), "200");
    const std::string announced = provider.Uri(0);
    const std::string scanned = ScannedId();
    const std::string media = "http://127.0.0.1:" + std::to_string(server.port) + "/media_content/" + scanned;
    struct Case {
        const char* action;
        std::string source, destination, outcome;
    };
    // Imports fail with 715 for a source that is not a well-formed http URL and 718 for a
    // destination that was not announced. Exports fail with 719 for a destination that is not http
    // and 714 for a source that is not a media URL of an existing object. The share's own file is
    // refused too when named by path.
    const std::vector<Case> cases = {
        {"ImportResource", "file:///etc/passwd", announced, "fault 715"},
        {"ImportResource", "ftp://127.0.0.1/a.mp3", announced, "fault 715"},
        {"ImportResource", "http://", announced, "fault 715"},
        {"ImportResource", "http:/127.0.0.1/a", announced, "fault 715"},
        {"ImportResource", "127.0.0.1/a.mp3", announced, "fault 715"},
        {"ImportResource", "http://127.0.0.1/a\r\nX: y", announced, "fault 715"},
        {"ImportResource", "http://127.0.0.1/a.mp3", "file:///uploads/never.mp3", "fault 718"},
        {"ImportResource", "http://127.0.0.1/a.mp3", "file:///etc/passwd", "fault 718"},
        {"ImportResource", "http://127.0.0.1/a.mp3", "", "fault 402"},
        {"ExportResource", media, "file:///tmp/out.wav", "fault 719"},
        {"ExportResource", media, "ftp://127.0.0.1/out", "fault 719"},
        {"ExportResource", "file://" + share + "/tone.wav", "http://127.0.0.1/out", "fault 714"},
        {"ExportResource", "http://127.0.0.1/media_thumbnail/" + scanned, "http://127.0.0.1/out", "fault 714"},
        {"ExportResource", "http://127.0.0.1/media_content/424242", "http://127.0.0.1/out", "fault 714"},
        {"ExportResource", "http://127.0.0.1/elsewhere/" + scanned, "http://127.0.0.1/out", "fault 714"},
    };
    for (const Case& c : cases) {
        // An empty destination leaves the element out altogether, which is what makes that case a
        // missing argument, 402.
        const std::string arguments = "<SourceURI>" + XmlEscaped(c.source) + "</SourceURI>" +
                                      (c.destination.empty() ? "" : "<DestinationURI>" + XmlEscaped(c.destination) +
                                                                        "</DestinationURI>");
        EXPECT_EQ(Outcome(Post(c.action, arguments)), c.outcome) << c.action << " " << c.source << " -> "
                                                                 << c.destination;
    }
    // Also the reason why the export below gets id 1: no refused case has used up a number.
    EXPECT_EQ(provider.TransferCount(), 0u);

    // This server's own media URL hands the host the file's path.
    const std::string exported = Post("ExportResource", "<SourceURI>" + media + "?x=1</SourceURI>"
                                                        "<DestinationURI>http://127.0.0.1:9/in</DestinationURI>");
    ASSERT_EQ(Outcome(exported), "200") << exported;
    ASSERT_NE(provider.Last(), nullptr);
    EXPECT_EQ(provider.Last()->direction, 1);
    EXPECT_EQ(provider.Last()->source, share + "/tone.wav");
    EXPECT_EQ(ElementText(BodyOf(exported), "TransferID"), "1");
    // The transfer is marked as ended before the notification, so that whoever looks at it from
    // then on finds it stopped.
    provider.Last()->running = false;
    provider.Last()->notifier->OnTransferFinished(1, nullptr, 0);

    // The host that makes no transfer, or one that will not start: 501.
    provider.startResult = false;
    EXPECT_EQ(Outcome(Import("http://127.0.0.1/a.mp3", announced)), "fault 501");
    provider.refuse = true;
    // startResult is still false, but the provider tests refuse first, so this time no transfer
    // object is made at all.
    EXPECT_EQ(Outcome(Import("http://127.0.0.1/a.mp3", announced)), "fault 501");
}

// A fake host transfer on a moved clock: the states a client reads, the object after a
// complete import, an import that was stopped, and the end of the record.
TEST_F(ContentEditing, ImportProgressAndReaping) {
    const std::string created = Create("101", Track("Upload"));
    ASSERT_EQ(Outcome(created), "200");
    const std::string objectId = ElementText(BodyOf(created), "ObjectID");
    const std::string uri = provider.Uri(0);

    const std::string started = Import("http://127.0.0.1:8080/song.mp3", uri);
    ASSERT_EQ(Outcome(started), "200") << started;
    FakeTransfer* transfer = provider.Last();
    ASSERT_NE(transfer, nullptr);
    EXPECT_TRUE(transfer->started);
    EXPECT_EQ(transfer->direction, 0);
    EXPECT_EQ(transfer->source, "http://127.0.0.1:8080/song.mp3");
    EXPECT_EQ(transfer->destination, uri);
    const uint32_t id = transfer->GetId();
    EXPECT_EQ(ElementText(BodyOf(started), "TransferID"), std::to_string(id));
    EXPECT_EQ(Progress(id), "IN_PROGRESS 0 0");
    // A negative total is reported as 0, so the client does not get to see it.
    transfer->total = -1;
    EXPECT_EQ(Progress(id), "IN_PROGRESS 0 0");
    transfer->total = 1000;
    transfer->progress = 400;
    EXPECT_EQ(Progress(id), "IN_PROGRESS 400 1000");
    // One copy at a time into a destination.
    EXPECT_EQ(Outcome(Import("http://127.0.0.1:8080/other.mp3", uri)), "fault 716");

    // The final numbers go in before the notification, so the service finds 1000 of 1000 whenever
    // it reads them.
    transfer->progress = 1000;
    transfer->running = false;
    const char* extra[] = {"http://mirror/song.mp3"};
    transfer->notifier->OnTransferFinished(id, extra, 1);
    EXPECT_EQ(Progress(id), "COMPLETED 1000 1000");
    auto object = Object(objectId);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->GetFilePath(), nullptr);
    // The announced "new%201.mp3" is stored decoded and without its scheme, as a plain path.
    EXPECT_EQ(std::u16string(object->GetFilePath()), u"/uploads/new 1.mp3");
    EXPECT_EQ(Count("res@importUri", uri), 0u);
    EXPECT_GT(Count("res", "http://mirror/song.mp3"), 0u);
    // No longer 716: the first import is over, and its URI has left the database, so the
    // destination now counts as not announced.
    EXPECT_EQ(Outcome(Import("http://127.0.0.1:8080/again.mp3", uri)), "fault 718");
    // A Browse shows a media URL where the import URI was.
    const std::string browsed = ResultOf(Browse(objectId));
    EXPECT_EQ(browsed.find("importUri"), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("/media_content/" + objectId), std::string::npos) << browsed;

    // A stopped import leaves the object announcing its import.
    ASSERT_EQ(Outcome(Create("101", Track("Second"))), "200");
    const std::string second = provider.Uri(1);
    ASSERT_EQ(Outcome(Import("http://127.0.0.1:8080/b.mp3", second)), "200");
    FakeTransfer* stopped = provider.Last();
    stopped->total = 1000;
    stopped->progress = 300;
    // Answered with 200 while the fake is still running; the request and the end of the transfer
    // are separate steps.
    EXPECT_EQ(Outcome(Post("StopTransferResource", "<TransferID>" + std::to_string(stopped->GetId()) + "</TransferID>")),
              "200");
    EXPECT_TRUE(stopped->stopAsked);
    stopped->running = false;
    stopped->notifier->OnTransferFinished(stopped->GetId(), nullptr, 0);
    // The numbers stay where the transfer ended, 300 of 1000.
    EXPECT_EQ(Progress(stopped->GetId()), "STOPPED 300 1000");
    EXPECT_GT(Count("res@importUri", second), 0u);
    EXPECT_EQ(Count("vovizi:filepath", "/uploads/new 2.mp3"), 0u);

    // Records of ended transfers stay for 30 s of the clock, not a millisecond more.
    g_now += 30000;
    // Real time, long enough for several reaper passes. With the clock exactly 30000 ms on, none
    // of them may drop the record; without the sleep, the next check could pass just because no
    // pass had run yet.
    OsSleep(3 * CTransferTable::kReaperPassMs);
    EXPECT_EQ(Progress(id), "COMPLETED 1000 1000");
    g_now += 1;
    // The clock is past the limit at once, at 30001 ms, but the record goes only with the next
    // pass, so this waits in real time.
    EXPECT_TRUE(WaitUntil([&] { return Progress(id) == "fault 717"; }, 5000));
    // Needs no wait of its own: both transfers ended at the same clock reading, so they expire
    // together.
    EXPECT_EQ(Progress(stopped->GetId()), "fault 717");
    EXPECT_EQ(Outcome(Post("StopTransferResource", "<TransferID>" + std::to_string(id) + "</TransferID>")),
              "fault 717");
    // An id that is not a number is treated like an unknown one, while a missing argument gives
    // 402.
    EXPECT_EQ(Outcome(Post("StopTransferResource", "<TransferID>junk</TransferID>")), "fault 717");
    EXPECT_EQ(Outcome(Post("GetTransferProgress", "")), "fault 402");
    EXPECT_EQ(static_cast<CUpnpContentDirectory*>(directory)->GetTransferCount(), 0u);
}

}  // namespace
