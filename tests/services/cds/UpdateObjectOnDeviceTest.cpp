// UpdateObject on a started MediaServer over loopback, against a real content database:
// requests to answers as one table (changes that go through, faults a client acts on,
// lists that do not pair up), what Browse then shows, SystemUpdateID rising with each
// change, and the stack's own properties out of the network's reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "MediaTestSupport.h"
#include "support/ServiceDoubles.h"
#include "support/XmlText.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const std::string kCdsType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// The Result as DIDL-Lite: ElementText leaves the references of the SOAP text in place.
std::string Unescape(std::string text) {
    // "&amp;" has to come last. Replaced first, it would turn "&amp;lt;" into "&lt;" and then into
    // "<", undoing two levels of escaping instead of one.
    const std::pair<const char*, const char*> references[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    // The search goes on one character after each replacement, so a freshly written "&" is not
    // read again as the start of a reference: "&amp;amp;" becomes "&amp;" and stays so.
    for (const auto& r : references)
        for (size_t at = text.find(r.first); at != std::string::npos; at = text.find(r.first, at + 1))
            text.replace(at, std::strlen(r.first), r.second);
    return text;
}

// The arguments of one request; a NULL list is left out.
std::string Update(const std::string& id, const char* current, const char* replacement) {
    // An empty id leaves the ObjectID element out altogether, which is how the table asks for the
    // 402 case.
    std::string arguments = id.empty() ? "" : "<ObjectID>" + id + "</ObjectID>";
    // An empty list still sends its element, unlike a null one: "" as the current list means an
    // addition, null means a missing argument. The fragments are escaped because they travel as
    // text inside the SOAP body.
    if (current) arguments += "<CurrentTagValue>" + XmlEscaped(current) + "</CurrentTagValue>";
    if (replacement) arguments += "<NewTagValue>" + XmlEscaped(replacement) + "</NewTagValue>";
    return arguments;
}

// "200" for the empty response, "fault <code>", or the status line of anything else.
std::string Outcome(const std::string& response) {
    const std::string status = response.substr(0, response.find("\r\n"));
    const std::string body = BodyOf(response);
    if (status == "HTTP/1.1 500 Internal Server Error") return "fault " + ElementText(body, "errorCode");
    if (status != "HTTP/1.1 200 OK") return status;
    // A 200 with some other body gets a text of its own, so it cannot pass for a successful update
    // in the table.
    return body.find("UpdateObjectResponse") != std::string::npos ? "200" : "200 without UpdateObjectResponse";
}

// Lets unique_ptr give the database back through its reference count instead of deleting it.
// unique_ptr does not call this for a null pointer.
struct DatabaseRelease {
    void operator()(IUpnpDatabase* database) const { database->Release(); }
};

class EditedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/cds-update-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        // Widening character by character is correct only for ASCII, which the temporary path is.
        const std::u16string path = std::u16string(m_folder.begin(), m_folder.end()) + u"/content.db";
        m_database.reset(GetUpnpDatabaseInterface(nullptr, path.c_str(), nullptr));
        ASSERT_NE(m_database, nullptr);
        // The track starts with every kind of property the table needs: a single one (title), a
        // repeatable one (genre), one of the stack's own (vovizi:filepath) and a res with empty
        // text. That Browse shows a URL in the res although none is stored matters to the media
        // URL rows.
        m_track = AddDatabaseObject(m_database.get(), "100",
                                    {{"dc:title", "Song"}, {"upnp:class", "object.item.audioItem.musicTrack"},
                                     {"upnp:genre", "Rock"}, {"vovizi:filepath", "/home/me/Music/secret.mp3"},
                                     {"res", ""}},
                                    "http-get:*:audio/mpeg:*");
        ASSERT_FALSE(m_track.empty());

        // The services are added first and the server is started last; the port used by Post and
        // OwnUrl is read only after that.
        IUpnpConnectionManager* manager = m_server.Add(GetUpnpConnectionManagerService(nullptr, m_server.Get()), "cm");
        const ProtocolRecord record("http-get", nullptr, nullptr, {{"audio/mpeg", nullptr}});
        EXPECT_EQ(manager->AddProtocolInfo(record.Get()), 0);
        m_server.Add(GetUpnpContentDirectoryService(nullptr, m_server.Get(), m_database.get()), "cds");
        m_server.Start();
    }
    void TearDown() override {
        // The fixture's reference to the database goes before the folder that holds its file.
        // TearDown also runs when SetUp stopped early; m_folder is then still empty and the
        // command removes nothing.
        m_database.reset();
        std::system(("rm -rf " + m_folder).c_str());
    }
    std::string Post(const std::string& action, const std::string& arguments) {
        return PostAction(m_server.port, "/cds/control", kCdsType, action, arguments);
    }
    std::string Metadata() {
        // The filter "*" asks for all properties. Without it, a text missing from the answer could
        // simply have been filtered out, and the checks for hidden texts would prove nothing.
        return Unescape(ElementText(BodyOf(Post("Browse", "<ObjectID>" + m_track + "</ObjectID><BrowseFlag>BrowseMetadata"
                                                 "</BrowseFlag><Filter>*</Filter>")),
                           "Result"));
    }
    // An answer without an Id reads as 0, because atol gives 0 for an empty text.
    long SystemUpdateId() { return std::atol(ElementText(BodyOf(Post("GetSystemUpdateID", "")), "Id").c_str()); }
    std::string OwnUrl() { return "http://127.0.0.1:" + std::to_string(m_server.port) + "/media_content/" + m_track; }

    std::string m_folder;
    std::unique_ptr<IUpnpDatabase, DatabaseRelease> m_database;
    StartedDevice<CUpnpMediaServer> m_server;
    std::string m_track;
};

TEST_F(EditedLibrary, RequestsAndAnswers) {
    // The rows build on one another, since all of them edit this one track: the title goes from
    // "Song" to "Tune" to "Air", and later rows name "Air" as the current value. Moving or
    // removing a successful row changes what the following ones must send.
    const std::string T = m_track;
    // The res as a client sees it, with the media URL as its text, although the stored text is
    // empty at first. otherRes differs only in the last field of protocolInfo, so that pair
    // changes an attribute and keeps the URL.
    const std::string ownRes = "<res protocolInfo=\"http-get:*:audio/mpeg:*\">" + OwnUrl() + "</res>";
    const std::string otherRes = "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\">" + OwnUrl() + "</res>";
    // Changing the URL to another host gives 712 while the stored res text is still empty, because
    // the current value does not match. Once a row has stored this text the current value does
    // match, and the same change gives 705.
    const std::string storedUrl = "<res>" + OwnUrl() + "</res>";
    // 70 * 1024 is 71680 characters of title, expected to be refused as a whole with 501 and not
    // to be cut to a shorter title.
    const std::string huge = "<dc:title>" + std::string(70 * 1024, 'x') + "</dc:title>";
    const struct {
        const char* label;
        // A comma separates the entries of a list, and entries pair up by index. "," is two empty
        // entries; against "<upnp:genre>Pop</upnp:genre>," the first pair adds a genre and the
        // second is empty on both sides, which gives 501.
        std::string arguments;
        std::string outcome;
        // Plain substrings of the unescaped metadata. They are checked after faults too, so a
        // refused request that still wrote part of its change is noticed.
        std::vector<std::string> shown, hidden;  // in the metadata afterwards
    } cases[] = {
        {"a title change", Update(T, "<dc:title>Song</dc:title>", "<dc:title>Tune</dc:title>"), "200",
         {"<dc:title>Tune</dc:title>"}, {"Song"}},
        {"a wrong current title", Update(T, "<dc:title>Song</dc:title>", "<dc:title>X</dc:title>"), "fault 712",
         {"<dc:title>Tune</dc:title>"}, {}},
        {"a description added", Update(T, "", "<dc:description>Nice</dc:description>"), "200",
         {"<dc:description>Nice</dc:description>"}, {}},
        {"two empty entries at one index", Update(T, ",", "<upnp:genre>Pop</upnp:genre>,"), "fault 501", {}, {}},
        {"a second genre added (repeatable)", Update(T, "", "<upnp:genre>Pop</upnp:genre>"), "200",
         {"<upnp:genre>Rock</upnp:genre>", "<upnp:genre>Pop</upnp:genre>"}, {}},
        {"a genre deleted", Update(T, "<upnp:genre>Rock</upnp:genre>", ""), "200", {"<upnp:genre>Pop</upnp:genre>"},
         {"Rock"}},
        {"a second title refused", Update(T, "", "<dc:title>Two</dc:title>"), "fault 712", {}, {"Two"}},
        {"two changes at once", Update(T, "<dc:title>Tune</dc:title>,<dc:description>Nice</dc:description>",
                                       "<dc:title>Air</dc:title>,<dc:description>Fine</dc:description>"),
         "200", {"<dc:title>Air</dc:title>", "<dc:description>Fine</dc:description>"}, {"Tune", "Nice"}},
        {"the own media URL changed, the stored res without it: 712 wins over 705",
         Update(T, ownRes.c_str(), "<res>http://evil.example/x</res>"), "fault 712", {OwnUrl() + "</res>"}, {"evil"}},
        {"the own media URL kept, an attribute changed", Update(T, ownRes.c_str(), otherRes.c_str()), "200",
         {}, {}},
        {"a res with an empty new text", Update(T, "<res></res>", "<res></res>"), "fault 703", {}, {}},
        {"a res text that is the own URL, stored", Update(T, "<res></res>", storedUrl.c_str()), "200", {}, {}},
        {"the own media URL changed", Update(T, storedUrl.c_str(), "<res>http://evil.example/x</res>"), "fault 705",
         {}, {"evil"}},
        {"the own media URL dropped", Update(T, storedUrl.c_str(), ""), "fault 705", {}, {}},
        {"the restriction check wins over 703", Update(T, "<res>nope</res>", "<res></res>"), "fault 712", {}, {}},
        {"the stack's file path", Update(T, "<vovizi:filepath>/home/me/Music/secret.mp3</vovizi:filepath>",
                                         "<vovizi:filepath>/etc/passwd</vovizi:filepath>"),
         "fault 712", {}, {"passwd", "vovizi"}},
        {"the stack's property added under a declared prefix",
         Update(T, "", "<vovizi:date xmlns:vovizi=\"urn:x\">1</vovizi:date>"), "fault 712", {}, {"vovizi"}},
        {"a read-only property", Update(T, "", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>"), "fault 712", {},
         {"writeStatus"}},
        {"no such object", Update("99999", "<dc:title>Air</dc:title>", "<dc:title>B</dc:title>"), "fault 712", {}, {}},
        {"a restricted container", Update("1", "<dc:title>Music</dc:title>", "<dc:title>B</dc:title>"), "fault 712",
         {}, {}},
        {"no ObjectID", Update("", "<dc:title>Air</dc:title>", "<dc:title>B</dc:title>"), "fault 402", {}, {}},
        {"both lists missing", Update(T, nullptr, nullptr), "fault 501", {}, {}},
        {"lists of two lengths", Update(T, "<dc:title>Air</dc:title>,<upnp:genre>Pop</upnp:genre>",
                                        "<dc:title>B</dc:title>"),
         "fault 501", {}, {}},
        {"a 70 KB fragment", Update(T, "<dc:title>Air</dc:title>", huge.c_str()), "fault 501", {}, {"xxxx"}},
        {"a fragment that does not parse", Update(T, "<dc:title>Air</dc:title>", "<dc:title>B</dc:x>"), "fault 501",
         {"<dc:title>Air</dc:title>"}, {}},
    };
    // Read before the first row, because that row too is judged by the difference it makes.
    long updateId = SystemUpdateId();
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(Post("UpdateObject", c.arguments)), c.outcome) << c.label;
        const std::string metadata = Metadata();
        for (const std::string& s : c.shown) EXPECT_NE(metadata.find(s), std::string::npos) << c.label << "\n" << metadata;
        for (const std::string& h : c.hidden) EXPECT_EQ(metadata.find(h), std::string::npos) << c.label << "\n" << metadata;
        // Every change that went through raises SystemUpdateID, and nothing else does.
        const long now = SystemUpdateId();
        // A successful change has to raise the number, by whatever amount; after a fault it has to
        // be exactly the same.
        if (c.outcome == "200")
            EXPECT_GT(now, updateId) << c.label;
        else
            EXPECT_EQ(now, updateId) << c.label;
        // Each row is compared with the one before it, so a single wrong step is reported once and
        // not again for all later rows.
        updateId = now;
    }
}

}  // namespace
