// The ContentDirectory on a started MediaServer over loopback, answering from a real
// content database with the default tree and a few items: Browse and Search bodies to
// (HTTP status or fault, NumberReturned, TotalMatches, ids) as one table, every Result a
// DIDL-Lite document that parses, the fixed answers, the faults a client acts on, and
// SystemUpdateID for a new subscriber and after a change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "MediaTestSupport.h"
#include "core/soap/XmlReading.h"
#include "support/DeviceDoubles.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"
#include "support/ServiceDoubles.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const std::string kCdsType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Without a line end, find returns npos and substr gives the whole text, so an empty response has
// an empty status.
std::string Status(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// What one answer comes to: "200" with its numbers and ids, or "fault <code>", or the
// status line of anything else.
struct Answer {
    std::string outcome;
    // Kept as text, so that a missing element ("") and a count of zero ("0") stay different.
    std::string returned, total;
    std::vector<std::string> ids;
    std::string result;  // the DIDL-Lite document
    // Stays false for faults and other statuses, where no Result is read.
    bool parses = false;
};

std::string Text(const xmlNode* node) {
    OwnedXmlText text = OwnedElementText(node);
    return text ? TextOf(text) : "";
}

// A null parent gives null, so lookups can be nested without a check at each step. Only direct
// children are searched, and the first match wins.
const xmlNode* Child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (IsElementNamed(c, name)) return c;
    return nullptr;
}

// Sorts an answer by its status line. A 500 is a SOAP fault and is reduced to its UPnP error code;
// any other status but 200 is kept as it stands, so a failing test prints what the server said.
// Only a 200 has its body taken apart.
Answer Read(const std::string& response) {
    Answer answer;
    const std::string status = Status(response);
    const std::string body = BodyOf(response);
    if (status == "HTTP/1.1 500 Internal Server Error") {
        answer.outcome = "fault " + ElementText(body, "errorCode");
        return answer;
    }
    if (status != "HTTP/1.1 200 OK") {
        answer.outcome = status;
        return answer;
    }
    answer.outcome = "200";
    XmlDocument document = ReadUntrustedXml(body.data(), static_cast<uint32_t>(body.size()));
    const xmlNode* reply = document ? Child(Child(xmlDocGetRootElement(document.get()), "Body"), nullptr) : nullptr;
    for (const xmlNode* c = reply ? nullptr : Child(xmlDocGetRootElement(document.get()), "Body")->children; c; c = c->next)
        if (IsElement(c)) reply = c;
    answer.returned = Text(Child(reply, "NumberReturned"));
    answer.total = Text(Child(reply, "TotalMatches"));
    // Reading the element's text undoes the escaping of the outer SOAP document, so this string is
    // a DIDL-Lite document in its own right and has to be parsed a second time.
    answer.result = Text(Child(reply, "Result"));
    XmlDocument didl = ReadUntrustedXml(answer.result.data(), static_cast<uint32_t>(answer.result.size()));
    answer.parses = didl != nullptr;
    // A Result that does not parse leaves the ids empty and parses false, so the test reports it
    // instead of stopping here.
    const xmlNode* root = didl ? xmlDocGetRootElement(didl.get()) : nullptr;
    for (const xmlNode* c = root ? root->children : nullptr; c; c = c->next) {
        // Only the objects directly under the root count. Their document order is kept, which lets
        // the table check sorting by comparing ids.
        if (!IsElementNamed(c, "item") && !IsElementNamed(c, "container")) continue;
        xmlChar* id = xmlGetProp(c, reinterpret_cast<const xmlChar*>("id"));
        // xmlGetProp returns null for a missing attribute. The object then adds an empty id, so it
        // still shows up in the comparison instead of vanishing from it.
        answer.ids.push_back(id ? reinterpret_cast<const char*>(id) : "");
        // xmlGetProp hands out its own copy, which the caller must release with xmlFree.
        xmlFree(id);
    }
    return answer;
}

// Whether xmllint, the libxml2 shell tool, reads the document too.
bool XmllintReads(const std::string& document) {
    // A writable array, because mkstemp replaces the X's in place. Afterwards it holds the name of
    // the file that was made.
    char path[] = "/tmp/cds-result-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    // A short write counts as a failure, so xmllint never judges half a document.
    const bool written = write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    close(fd);
    // With --noout the exit status is the whole answer. If xmllint is not installed the shell's
    // own status is not 0 either, so the check fails rather than passing unseen. The path comes
    // from the template above and needs no quoting.
    const bool ok = written && std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str()) == 0;
    unlink(path);
    return ok;
}

// The arguments go into the body as they are, so the caller must write them as XML, for example
// &gt; for > in a search. What is left out of more is left out of the request, and the tests use
// that to see the service's defaults.
std::string Browse(const std::string& id, const std::string& flag, const std::string& more = "") {
    return "<ObjectID>" + id + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag>" + more;
}
std::string Search(const std::string& id, const std::string& criteria, const std::string& more = "") {
    return "<ContainerID>" + id + "</ContainerID><SearchCriteria>" + criteria + "</SearchCriteria>" + more;
}
// A RequestedCount of 0 asks for all objects. Leaving the element out is not the same: on the test
// folder 0 returns 4 of 4, no element returns 1 of 4.
const char kAll[] = "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>";

// The database is given up through its own Release and not with delete, so the smart pointer needs
// this deleter.
struct DatabaseRelease {
    void operator()(IUpnpDatabase* database) const { database->Release(); }
};

// A fresh database file with the default tree, a folder under "All Folders" and four
// items in it: three tracks and a photo.
class ServedLibrary : public ::testing::Test {
protected:
    // The folder comes first because its id is the parent of the items. The items are added as A,
    // B, C, photo, and the table expects that order when no sorting is asked for.
    void SetUp() override {
        char folder[] = "/tmp/cds-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        const std::string path = m_folder + "/content.db";
        // Widened character by character, which is right only because the path is plain ASCII.
        const std::u16string wide(path.begin(), path.end());
        m_database.reset(GetUpnpDatabaseInterface(nullptr, wide.c_str(), nullptr));
        ASSERT_NE(m_database, nullptr);
        // "100" is the "All Folders" container of the default tree.
        folderId = Add("100", {{"dc:title", "Shared"}, {"upnp:class", "object.container.storageFolder"}});
        // Titles and dates are chosen so that every order differs. Added: A, B, C, photo. By
        // title: C, photo, A, B. By date: B (1999), A (2001), photo (2005), C (2010). A sort that
        // was ignored or used the wrong column therefore shows.
        trackA = AddTrack("Don't Stop & Go", "2001-01-01", "Rock");
        // The literal is split because b and e are hex digits: in one piece the escape \x9c would
        // run on into "be". The two bytes are the UTF-8 form of the first letter.
        trackB = AddTrack("\xc3\x9c" "bermut", "1999-05-05", "Jazz");
        trackC = AddTrack("Axe", "2010-10-10", "Jazz");
        // The x in the title makes the photo match the same title search as "Axe", so that search
        // has to cross classes.
        photo = Add(folderId, {{"dc:title", "Beach x"}, {"upnp:class", "object.item.imageItem.photo"},
                               {"dc:date", "2005-06-07"}, {"res", ""}},
                    "http-get:*:image/jpeg:*");
    }
    void TearDown() override {
        // The database is released before its folder is removed. A ServedDevice is a local of the
        // test body and so is already gone when this runs.
        m_database.reset();
        std::system(("rm -rf " + m_folder).c_str());
    }
    std::string Add(const std::string& parent, const std::vector<std::pair<std::string, std::string>>& elements,
                    const char* protocolInfo = nullptr) {
        return AddDatabaseObject(m_database.get(), parent, elements, protocolInfo);
    }
    // Every track gets a file path in the stack's own vovizi namespace, with the word "secret" in
    // it. The browse table then checks that neither word reaches a client.
    std::string AddTrack(const char* title, const char* date, const char* genre) {
        return Add(folderId, {{"dc:title", title}, {"upnp:class", "object.item.audioItem.musicTrack"},
                              {"dc:date", date}, {"upnp:genre", genre},
                              {"vovizi:filepath", "/home/me/Music/secret.mp3"}, {"res", ""}},
                   "http-get:*:audio/mpeg:*");
    }

    std::string m_folder;
    std::unique_ptr<IUpnpDatabase, DatabaseRelease> m_database;
    // The ids the database gave, kept as text because requests and DIDL-Lite attributes carry them
    // that way.
    std::string folderId, trackA, trackB, trackC, photo;
};

// A MediaServer with a ConnectionManager and the ContentDirectory over the library.
class ServedDevice {
public:
    // described: with the device and service templates, for peers that read them.
    explicit ServedDevice(IUpnpDatabase* database, bool described = false) {
        // The templates are set before any service is added and before the server starts.
        if (described) {
            server.Provider().deviceTemplate = kMediaServerDeviceTemplate;
            server.Provider().serviceTemplate = kMediaServiceTemplate;
        }
        IUpnpConnectionManager* manager = server.Add(GetUpnpConnectionManagerService(nullptr, server.Get()), "cm");
        // The two types are those of the library's tracks and its photo.
        const ProtocolRecord record("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}, {"image/jpeg", nullptr}});
        EXPECT_EQ(manager->AddProtocolInfo(record.Get()), 0);
        // Both services are added before Start, so the device goes up with them in place. The
        // database is only lent: this class does not release it.
        directory = server.Add(GetUpnpContentDirectoryService(nullptr, server.Get(), database), "cds");
        server.Start();
    }
    // Tests that need a wrong header pass their own soapAction; the others leave the default "-"
    // to PostAction.
    std::string Post(const std::string& action, const std::string& arguments, const std::string& soapAction = "-") {
        return PostAction(server.port, "/cds/control", kCdsType, action, arguments, soapAction);
    }
    StartedDevice<CUpnpMediaServer> server;
    IUpnpContentDirectory* directory = nullptr;
};

TEST_F(ServedLibrary, BrowseAndSearchTable) {
    ServedDevice device(m_database.get());
    const std::string A = trackA, B = trackB, C = trackC, P = photo, F = folderId;
    // Paging and sorting run on the folder's own children (the items' primary nodes).
    struct Case {
        const char* label;
        std::string action, arguments;
        // Fault rows leave the numbers and ids blank, since the loop does not look at them.
        std::string outcome, returned, total;
        std::vector<std::string> ids;  // in order
    };
    // Two rows worked through. Class descending puts the photo first, as "imageItem" sorts after
    // "audioItem", and the three tracks tie; title descending then orders them B, A, C. For "and,
    // or, parentheses" the bracket takes the photo by class and A by "Don", both dated after 2000,
    // and title order gives photo, A. The &gt; is there because the criteria travel inside XML.
    // Hostile and unbalanced criteria are answered with an empty result, whereas an unknown or
    // malformed object id is a fault.
    const std::vector<Case> cases = {
        {"root metadata", "Browse", Browse("0", "BrowseMetadata", "<Filter>*</Filter>"), "200", "1", "1", {"0"}},
        {"root children", "Browse", Browse("0", "BrowseDirectChildren", kAll), "200", "6", "6",
         {"100", "101", "2", "1", "3", "12"}},
        {"default container metadata", "Browse", Browse("1", "BrowseMetadata"), "200", "1", "1", {"1"}},
        {"item metadata", "Browse", Browse(A, "BrowseMetadata", "<Filter>*</Filter>"), "200", "1", "1", {A}},
        {"children of an item", "Browse", Browse(A, "BrowseDirectChildren", kAll), "200", "0", "0", {}},
        {"no RequestedCount: one", "Browse", Browse(F, "BrowseDirectChildren"), "200", "1", "4", {A}},
        {"flag in other case: children", "Browse", Browse(F, "browsemetadata", "<RequestedCount>0</RequestedCount>"),
         "200", "4", "4", {A, B, C, P}},
        {"page past the end", "Browse",
         Browse(F, "BrowseDirectChildren", "<StartingIndex>9</StartingIndex><RequestedCount>5</RequestedCount>"),
         "200", "0", "4", {}},
        {"second page", "Browse",
         Browse(F, "BrowseDirectChildren", "<StartingIndex>1</StartingIndex><RequestedCount>2</RequestedCount>"),
         "200", "2", "4", {B, C}},
        {"negative paging counts as 0", "Browse",
         Browse(F, "BrowseDirectChildren", "<StartingIndex>-3</StartingIndex><RequestedCount>-1</RequestedCount>"),
         "200", "4", "4", {A, B, C, P}},
        {"sort by title", "Browse", Browse(F, "BrowseDirectChildren", std::string(kAll) + "<SortCriteria>+dc:title</SortCriteria>"),
         "200", "4", "4", {C, P, A, B}},
        {"sort by title descending", "Browse",
         Browse(F, "BrowseDirectChildren", std::string(kAll) + "<SortCriteria>-dc:title</SortCriteria>"), "200", "4",
         "4", {B, A, P, C}},
        {"sort by date", "Browse", Browse(F, "BrowseDirectChildren", std::string(kAll) + "<SortCriteria>+dc:date</SortCriteria>"),
         "200", "4", "4", {B, A, P, C}},
        {"sort by class, then title descending", "Browse",
         Browse(F, "BrowseDirectChildren", std::string(kAll) + "<SortCriteria>-upnp:class,-dc:title</SortCriteria>"),
         "200", "4", "4", {P, B, A, C}},
        {"search by class", "Search", Search(F, "upnp:class derivedfrom \"object.item.audioItem\"", kAll), "200", "3",
         "3", {A, B, C}},
        {"search by title", "Search", Search(F, "dc:title contains \"x\"", kAll), "200", "2", "2", {C, P}},
        {"and, or, parentheses", "Search",
         Search(F, "(upnp:class derivedfrom \"object.item.imageItem\" or dc:title contains \"Don\") and dc:date &gt; \"2000\"",
                std::string(kAll) + "<SortCriteria>+dc:title</SortCriteria>"),
         "200", "2", "2", {P, A}},
        {"search pages, total stays", "Search",
         Search(F, "upnp:class derivedfrom \"object.item\"", "<StartingIndex>3</StartingIndex><RequestedCount>10</RequestedCount>"),
         "200", "1", "4", {P}},
        {"hostile quote", "Search", Search(F, "dc:title = \"x\\\" or 1=1 --\"", kAll), "200", "0", "0", {}},
        {"hostile SQL", "Search", Search(F, "dc:title contains \"'; DROP TABLE nodes; --\"", kAll), "200", "0", "0", {}},
        {"unbalanced parentheses", "Search", Search(F, "(dc:title contains \"x\"", kAll), "200", "0", "0", {}},
        {"no such object", "Browse", Browse("99999", "BrowseMetadata"), "fault 701", "", "", {}},
        {"not a number", "Browse", Browse("abc' or 1=1", "BrowseDirectChildren"), "fault 701", "", "", {}},
        {"search of no such object", "Search", Search("424242", "*"), "fault 701", "", "", {}},
        {"no object id", "Browse", "<BrowseFlag>BrowseMetadata</BrowseFlag>", "fault 402", "", "", {}},
    };
    for (const Case& c : cases) {
        const Answer answer = Read(device.Post(c.action, c.arguments));
        EXPECT_EQ(answer.outcome, c.outcome) << c.label;
        // A fault has no Result to check, and after a wrong outcome the remaining checks would
        // only add noise.
        if (answer.outcome != "200") continue;
        EXPECT_EQ(answer.returned, c.returned) << c.label;
        // returned counts the objects on this page, total all that match: a search page starting
        // at 3 of 4 gives 1 and 4.
        EXPECT_EQ(answer.total, c.total) << c.label;
        // Compares the order as well as the set, so this line is also the check on sorting.
        EXPECT_EQ(answer.ids, c.ids) << c.label << "\n" << answer.result;
        EXPECT_TRUE(answer.parses) << c.label << "\n" << answer.result;
        // A second reader, so the document is not judged only by the helper that the tests use
        // themselves.
        EXPECT_TRUE(XmllintReads(answer.result)) << c.label << "\n" << answer.result;
        // Checked on every 200 row, including those with Filter "*", which asks for every
        // property: the stack's own properties must stay out even then.
        EXPECT_EQ(answer.result.find("vovizi"), std::string::npos) << c.label;
        EXPECT_EQ(answer.result.find("secret"), std::string::npos) << c.label;
    }
    // The database is whole after the hostile texts.
    EXPECT_EQ(Read(device.Post("Browse", Browse(F, "BrowseDirectChildren", kAll))).total, "4");
}

TEST_F(ServedLibrary, WhatTheResultCarries) {
    ServedDevice device(m_database.get());
    // The resource URLs in a Result contain the server's port, so the expected text is put
    // together with the port of this run.
    const std::string port = std::to_string(device.server.port);
    const Answer track = Read(device.Post("Browse", Browse(trackA, "BrowseMetadata", "<Filter>*</Filter>")));
    // One level of escaping is expected here, because Read has already undone the outer one. In
    // the SOAP body the ampersand is escaped twice.
    EXPECT_NE(track.result.find("<dc:title>Don't Stop &amp; Go</dc:title>"), std::string::npos) << track.result;
    EXPECT_NE(track.result.find("<upnp:genre>Rock</upnp:genre>"), std::string::npos) << track.result;
    EXPECT_NE(track.result.find(">http://127.0.0.1:" + port + "/media_content/" + trackA + "</res>"),
              std::string::npos)
        << track.result;
    // Without a Filter the optional properties, here the resource and the genre, are left out.
    const Answer bare = Read(device.Post("Browse", Browse(trackA, "BrowseMetadata")));
    EXPECT_EQ(bare.result.find("<res"), std::string::npos) << bare.result;
    EXPECT_EQ(bare.result.find("genre"), std::string::npos) << bare.result;
    const Answer root = Read(device.Post("Browse", Browse("0", "BrowseMetadata")));
    // The childCount of 6 agrees with the six root children in the browse table, and -1 is the
    // parent of the root, which has none.
    EXPECT_NE(root.result.find("<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"6\" "
                               "searchable=\"true\"><dc:title>Root</dc:title>"),
              std::string::npos)
        << root.result;
    // The Result is character data, never nested elements.
    const std::string raw = BodyOf(device.Post("Browse", Browse("0", "BrowseMetadata")));
    // Looks at the undecoded body, since Read would have turned the escaped markup back into tags
    // and hidden the difference.
    EXPECT_NE(raw.find("<Result>&lt;DIDL-Lite"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<UpdateID>"), std::string::npos) << raw;
}

// The All Music container lists links to the tracks, written with their targets'
// properties; a change to a target shows in the very next page, however often that
// page was asked for before, and a target that goes takes its link with it.
TEST_F(ServedLibrary, LinkedChildrenFollowTheirTargets) {
    ServedDevice device(m_database.get());
    const std::string page = Browse("4", "BrowseDirectChildren", kAll);
    Answer before;
    // The page is asked for three times before anything changes, so a copy kept from earlier
    // requests would be in place and would show up as a stale title below.
    for (int i = 0; i < 3; ++i) before = Read(device.Post("Browse", page));
    ASSERT_EQ(before.outcome, "200");
    // The three tracks; the photo has no link in this container.
    EXPECT_EQ(before.total, "3");
    // refID names the target, so a link can be told from the track itself although it is written
    // with the track's title and resource.
    EXPECT_NE(before.result.find("refID=\"" + trackA + "\""), std::string::npos) << before.result;
    EXPECT_NE(before.result.find("<dc:title>Don't Stop &amp; Go</dc:title>"), std::string::npos) << before.result;
    EXPECT_NE(before.result.find("/media_content/" + trackA + "</res>"), std::string::npos) << before.result;

    // The caller owns the returned id object and has to release it, as is done after the update.
    IUpnpDatabaseObjectID* id = m_database->CreateObjectID(trackA.c_str());
    ASSERT_NE(id, nullptr);
    // An update is a pair of elements with the same tag: the value as it stands now and the one to
    // put in its place. The text is plain, without XML escaping. The casts are needed because the
    // fields are not const.
    UpnpXmlElement current{const_cast<char*>("dc:title"), const_cast<char*>("Don't Stop & Go"), nullptr, 0};
    UpnpXmlElement replacement{const_cast<char*>("dc:title"), const_cast<char*>("Renamed"), nullptr, 0};
    // The 1 is the number of pairs, one element on each side.
    EXPECT_EQ(m_database->UpdateObject(id, &current, &replacement, 1, 0), 0);
    id->Release();
    const Answer renamed = Read(device.Post("Browse", page));
    EXPECT_NE(renamed.result.find("<dc:title>Renamed</dc:title>"), std::string::npos) << renamed.result;
    // The update went to the track alone, so a title copied into the link would still read as
    // before.
    EXPECT_EQ(renamed.result.find("Don't Stop"), std::string::npos) << renamed.result;
    EXPECT_NE(renamed.result.find("refID=\"" + trackA + "\""), std::string::npos) << renamed.result;

    // Names the object to delete by the pair "@id" and its id. The pair only points at trackB's
    // characters, which therefore have to stay alive through the call.
    UpnpNameValuePair gone{const_cast<char*>("@id"), const_cast<char*>(trackB.c_str())};
    EXPECT_EQ(m_database->DeleteObjects(&gone, 1, 0), 0);
    const Answer fewer = Read(device.Post("Browse", page));
    EXPECT_EQ(fewer.total, "2");
    EXPECT_EQ(fewer.result.find("refID=\"" + trackB + "\""), std::string::npos) << fewer.result;
    EXPECT_EQ(fewer.result.find("bermut"), std::string::npos) << fewer.result;
}

// Many connections at once, more than the database has readers, each asking for pages
// of linked children and for single objects: every answer is the one a lone client gets.
TEST_F(ServedLibrary, ManyClientsAtOnceEachGetTheLoneClientsAnswer) {
    ServedDevice device(m_database.get());
    // Three kinds of work: a page of links, a single object and a search across the whole tree.
    const std::vector<std::string> bodies = {Browse("4", "BrowseDirectChildren", kAll),
                                             Browse(trackA, "BrowseMetadata", kAll),
                                             Search("0", "upnp:class derivedfrom \"object.item.audioItem\"", kAll)};
    std::vector<std::string> alone;
    for (const std::string& body : bodies) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The first
        // element of the body tells which action it belongs to.
        const Answer answer = Read(device.Post(body.rfind("<ContainerID>", 0) == 0 ? "Search" : "Browse", body));
        ASSERT_EQ(answer.outcome, "200") << body;
        // The whole Result is kept, not just its ids, so a property mixed in from another client's
        // answer counts as different.
        alone.push_back(answer.total + "|" + answer.result);
    }
    // Atomic because 40 threads add to it. The threads only count; the check is made once, after
    // they are joined.
    std::atomic<int> different{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 40; ++t) {
        // t is captured by value, as the loop changes it while the threads start. The rest is
        // captured by reference and stays valid because all threads are joined before the test
        // ends.
        clients.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // Adding t gives neighbouring threads different bodies in the same round. Over six
                // rounds each thread sends every body twice, 240 requests in all and 80 for each
                // body.
                const size_t which = static_cast<size_t>(t + round) % bodies.size();
                const std::string& body = bodies[which];
                const Answer answer = Read(device.Post(body.rfind("<ContainerID>", 0) == 0 ? "Search" : "Browse", body));
                if (answer.outcome != "200" || answer.total + "|" + answer.result != alone[which]) ++different;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(different.load(), 0);
}

TEST_F(ServedLibrary, FixedAnswersAndFaults) {
    ServedDevice device(m_database.get());
    EXPECT_EQ(ElementText(device.Post("GetSearchCapabilities", ""), "SearchCaps"), "*");
    EXPECT_EQ(ElementText(device.Post("GetSortCapabilities", ""), "SortCaps"),
              "dc:title,dc:publisher,dc:description,dc:date,upnp:class,upnp:artist,upnp:genre,upnp:album");
    const std::string id = ElementText(device.Post("GetSystemUpdateID", ""), "Id");
    EXPECT_FALSE(id.empty());
    // Only digits may appear, as the id is an unsigned number in text form.
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    // Nothing changes the database between the two requests, so the number in a Browse answer has
    // to be the one GetSystemUpdateID gave.
    EXPECT_EQ(ElementText(device.Post("Browse", Browse("0", "BrowseMetadata")), "UpdateID"), id);
    // Each header is nearly right: the action in another case, another service version, an action
    // with one letter too many, a service type cut short. Comparing without case or only by prefix
    // would let some of them through. The body is a proper Browse each time, so the header alone
    // causes the 401.
    for (const std::string& soapAction :
         {kCdsType + "#browse", std::string("urn:schemas-upnp-org:service:ContentDirectory:2#Browse"), kCdsType + "#Browsex",
          std::string("urn:schemas-upnp-org:service:Content#Browse")}) {
        EXPECT_EQ(Read(device.Post("Browse", Browse("0", "BrowseMetadata"), soapAction)).outcome, "fault 401")
            << soapAction;
    }
    // A Search body under the Browse action is not a Browse.
    const std::string mixed = PostAction(device.server.port, "/cds/control", kCdsType, "Search", Search("0", "*"),
                                         kCdsType + "#Browse");
    EXPECT_EQ(Read(mixed).outcome, "fault 501") << mixed;
    // The end tag lacks its ">", so the body is not well-formed XML. The answer is still a proper
    // SOAP fault, 501, and not a dropped connection.
    EXPECT_EQ(Read(device.Post("Browse", "<ObjectID>0</ObjectID", "-")).outcome, "fault 501");
}

TEST_F(ServedLibrary, SystemUpdateIdEvents) {
    ServedDevice device(m_database.get());
    // The receiver has to exist before the subscription, which carries its callback address.
    NotifyReceiver receiver;
    const std::string answer = SubscribeTo(device.server.port, "/cds/event", receiver.Callback("/cds"));
    ASSERT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
    // The first event comes without any change: UPnP eventing sends a new subscriber the current
    // values at once.
    std::vector<std::string> events = receiver.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    const std::string first = ElementText(BodyOf(events[0]), "SystemUpdateID");
    EXPECT_FALSE(first.empty());
    // A change more than a second after the last notice reaches the subscriber.
    sleep(1);
    // Added directly in the database and not through the device, so the service can learn of it
    // only by observing the database.
    AddTrack("Later", "2020-01-01", "Pop");
    events = receiver.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    // Only a difference is checked, not a step of one, because a single added track may move the
    // number further.
    EXPECT_NE(ElementText(BodyOf(events[1]), "SystemUpdateID"), first);
}

// A real control point's view: GUPnP finds the server by its announcement, browses the
// whole tree in pages and reads every Result with GUPnPAV's DIDL-Lite parser; a class
// search returns that class alone.
TEST_F(ServedLibrary, GupnpControlPointBrowsesTheTree) {
    // Discovery needs the test network, and the peer needs Python, so the test is skipped and not
    // failed where either is missing.
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    // The peer is started and reports ready before the device exists, so it is already listening
    // when the server announces itself.
    PeerProcess point({"/usr/bin/python3", QV_CDS_TEST_DIR "/gupnp_cds_peer.py"}, 40000);
    ASSERT_TRUE(point.WaitFor("ready", 10000)) << point.Finish();
    // Described, because a control point reads the device and service descriptions before it calls
    // any action.
    ServedDevice device(m_database.get(), true);
    const bool done = point.WaitFor("done", 35000);
    // The output is collected before the assertion, so a peer that never got to "done" still shows
    // how far it came.
    const std::string& out = point.Finish();
    ASSERT_TRUE(done) << out;
    // Reaching "done" is not enough: none of these three words may stand anywhere in the output.
    for (const char* absent : {"unparsed", "childcount", "error"}) EXPECT_EQ(out.find(absent), std::string::npos) << out;
    const std::string track = "|object.item.audioItem.musicTrack|";
    // The fields are id, parent, class and title. The titles are compared in plain form, after the
    // peer's parser has undone all escaping.
    for (const std::string& line :
         {std::string("object 0|-1|object.container|Root"), "object " + trackA + "|" + folderId + track + "Don't Stop & Go",
          "object " + trackB + "|" + folderId + track + "\xc3\x9c" "bermut",
          "object " + photo + "|" + folderId + "|object.item.imageItem.photo|Beach x",
          std::string("object 4|1|object.container|All Music")}) {
        // The line end is part of the match, so a title with something extra behind it does not
        // pass.
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    }
    // One text over four lines, so the three tracks must follow each other in title order, and
    // "done" right after them leaves no room for a fourth hit.
    EXPECT_NE(out.find("search object.item.audioItem.musicTrack|Axe\nsearch object.item.audioItem.musicTrack|"
                       "Don't Stop & Go\nsearch object.item.audioItem.musicTrack|\xc3\x9c" "bermut\ndone"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("search object.item.imageItem"), std::string::npos) << out;
}

// The service leaves the database's observers when it goes, and the database may
// outlive it; without a database there is no service.
TEST_F(ServedLibrary, LifetimeAndConfiguration) {
    EXPECT_EQ(GetUpnpContentDirectoryService(nullptr, nullptr, nullptr), nullptr);
    // Built without a server, which is enough for the calls below: the database is the one
    // argument it cannot do without.
    IUpnpContentDirectory* directory = GetUpnpContentDirectoryService(nullptr, nullptr, m_database.get());
    ASSERT_NE(directory, nullptr);
    // The three setters refuse null with -1.
    EXPECT_EQ(directory->SetThumbnailProvider(nullptr), -1);
    EXPECT_EQ(directory->AddTranscoder(nullptr), -1);
    EXPECT_EQ(directory->SetResourceProvider(nullptr), -1);
    EXPECT_STREQ(directory->GetErrorDescription(701), "NoSuchObject");
    EXPECT_STREQ(directory->GetErrorDescription(720), "CannotProcessRequest");
    EXPECT_STREQ(directory->GetErrorDescription(709), "BadSortCriteria");
    // Released before the next track is added, while the fixture still holds the database. Had the
    // service stayed among the observers, that change would be sent to an object that is gone.
    directory->Release();
    AddTrack("After", "2020-01-01", "Pop");  // no observer left to reach
}

}  // namespace
