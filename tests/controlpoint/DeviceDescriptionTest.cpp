// Device descriptions as content objects, over a table: descriptions saved from a
// GUPnP peer and from our own host program's modes, a flat one-line description, a
// nested device, URLBase present and absent, relative, absolute and dotted URLs, and
// descriptions that must give nothing (missing elements, the wrong kind, DOCTYPE,
// truncated, not XML). And RFC 3986 resolution of service URLs on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "IUpnpContentObject.h"
#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/DeviceDescriptionReader.h"
#include "controlpoint/ServiceUrl.h"
#include "support/CountingHost.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// A file that can't be opened leaves the stream empty, so the result is an empty string rather
// than an error; the table test checks for that before it reads the body.
std::string Saved(const std::string& name) {
    std::ifstream in(std::string(QV_CONTROLPOINT_TEST_DIR) + "/descriptions/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds one service element. An empty event leaves out the whole eventSubURL element instead of
// writing an empty one, and withId false does the same for serviceId, so a row can test a missing
// element. The URLs go in unescaped, which is how the Doctype row gets its entity reference into a
// controlURL.
std::string Service(const std::string& type, const std::string& control, const std::string& event,
                    bool withId = true) {
    return "<service><serviceType>urn:schemas-upnp-org:service:" + type + "</serviceType>" +
           (withId ? "<serviceId>urn:upnp-org:serviceId:x</serviceId>" : "") + "<SCPDURL>/s.xml</SCPDURL>" +
           "<controlURL>" + control + "</controlURL>" + (event.empty() ? "" : "<eventSubURL>" + event + "</eventSubURL>") +
           "</service>";
}

// Puts extra ahead of the device, directly under root, which is where a URLBase element goes. The
// name F and the UDN uuid:u-1 are fixed here, and the rows built with this function expect exactly
// these values.
std::string Description(const std::string& type, const std::string& services, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + extra +
           "<device><deviceType>urn:schemas-upnp-org:device:" + type + "</deviceType><friendlyName>F</friendlyName>"
           "<UDN>uuid:u-1</UDN><serviceList>" + services + "</serviceList></device></root>";
}

using Urls = std::vector<std::pair<std::string, int32_t>>;

// One row: what goes into the reader and what must come out. The fields from udn on are read only
// when object is true, and such a row must set udn, title and type, because they are compared as C
// strings and must not be null.
struct Case {
    const char* name;
    std::string body;
    const char* documentUrl;
    int32_t kind;
    bool object;
    const char* udn = nullptr;
    const char* title = nullptr;
    const char* type = nullptr;
    // Each URL is paired with the service number the object reports: 0 ContentDirectory, 1
    // ConnectionManager, 2 RenderingControl, 3 AVTransport, 4 X_MS_MediaReceiverRegistrar, and 5
    // for the peer's thermostat service. Order counts in the comparison.
    Urls control = {};
    Urls events = {};
};

const char kPeer[] = "http://10.0.0.7:2869/desc/root.xml";

// The two URL lists are ordered differently: a ContentDirectory moves to the front of the control
// URLs, while event URLs stay in document order. With services /a then /b, control gives /b, /a
// but events give /ea, /eb. A service without an event URL appears in neither list, so its control
// URL is dropped too. The Truncated row's 300 characters end inside serviceId, before any
// controlURL.
std::vector<Case> Cases() {
    const char* ms = "urn:schemas-upnp-org:device:MediaServer:1";
    const std::string cds = "ContentDirectory:1", cm = "ConnectionManager:1";
    return {
        {"GupnpPeer", Saved("gupnp-media-server.xml"), "http://127.0.0.1:54350/7d0c.xml", 0, true,
         "uuid:7d0c93a8-1c2b-4e5f-9a6b-0c1d2e3f4a5b", "GUPnP Peer Server", ms,
         {{"http://127.0.0.1:54350/control/cds", 0}, {"http://127.0.0.1:54350/control/thermostat", 5}},
         {{"http://127.0.0.1:54350/event/cds", 0}, {"http://127.0.0.1:54350/event/thermostat", 5}}},
        {"OurRenderer", Saved("qv-host-renderer.xml"), "http://[fe80::1%3]:49311/description.xml", 1, true,
         "uuid:5543bc25-6f9a-4dc4-896c-686c821a8091", "MediaRenderer on vm",
         "urn:schemas-upnp-org:device:MediaRenderer:1",
         {{"http://[fe80::1%3]:49311/upnp/control/AVTransport", 3},
          {"http://[fe80::1%3]:49311/upnp/control/RenderingControl", 2},
          {"http://[fe80::1%3]:49311/upnp/control/ConnectionManager", 1}},
         {{"http://[fe80::1%3]:49311/upnp/event/AVTransport", 3},
          {"http://[fe80::1%3]:49311/upnp/event/RenderingControl", 2},
          {"http://[fe80::1%3]:49311/upnp/event/ConnectionManager", 1}}},
        // Our renderer is no MediaServer, and our echo device has no ContentDirectory.
        {"OurRendererAsServer", Saved("qv-host-renderer.xml"), kPeer, 0, false},
        {"OurEchoDeviceAsServer", Saved("qv-host-device.xml"), kPeer, 0, false},
        {"FlatOneLine", Saved("flat-media-server.xml"), "http://10.0.0.9:8200/rootDesc.xml", 0, true,
         "uuid:4d696e69-444c-164e-9d41-001122334455", "Flat Server", ms,
         {{"http://10.0.0.9:8200/ctl/ContentDir", 0}, {"http://10.0.0.9:8200/ctl/ConnectionMgr", 1},
          {"http://10.0.0.9:8200/ctl/X_MS_MediaReceiverRegistrar", 4}},
         {{"http://10.0.0.9:8200/evt/ContentDir", 0}, {"http://10.0.0.9:8200/evt/ConnectionMgr", 1},
          {"http://10.0.0.9:8200/evt/X_MS_MediaReceiverRegistrar", 4}}},
        // Only the root device is read: its own list has no ContentDirectory.
        {"NestedServerIsNotRead", Saved("nested-media-server.xml"), kPeer, 0, false},
        // URLBase decides; "cm/control" is under its path, "../ctl" climbs out of it,
        // absolute URLs stay; ConnectionManager comes before, ContentDirectory goes first.
        {"UrlBasePresent", Saved("urlbase-media-server.xml"), kPeer, 0, true,
         "uuid:4d696e69-444c-164e-9d41-b827eb0c1a2b", "Shelf NAS", ms,
         {{"http://10.0.0.7:2869/ctl/ContentDir", 0}, {"http://10.0.0.7:2869/upnp/cm/control", 1},
          {"http://10.0.0.8:2869/ctl/X_MS_MediaReceiverRegistrar", 4}},
         {{"http://10.0.0.7:2869/upnp/cm/event", 1}, {"http://10.0.0.7:2869/evt/ContentDir", 0},
          {"http://10.0.0.8:2869/evt/X_MS_MediaReceiverRegistrar", 4}}},
        {"UrlBaseAbsentRelativeToTheDocument",
         Description("MediaServer:1", Service(cds, "cds/ctl", "./cds/evt") + Service(cm, "/cm", "//10.9.9.9:1/e")), kPeer,
         0, true, "uuid:u-1", "F", ms,
         {{"http://10.0.0.7:2869/desc/cds/ctl", 0}, {"http://10.0.0.7:2869/cm", 1}},
         {{"http://10.0.0.7:2869/desc/cds/evt", 0}, {"http://10.9.9.9:1/e", 1}}},
        {"UrlBaseThatIsNoUrlIsIgnored",
         Description("MediaServer:1", Service(cds, "c", "e"), "<URLBase>not a url</URLBase>"), kPeer, 0, true,
         "uuid:u-1", "F", ms, {{"http://10.0.0.7:2869/desc/c", 0}}, {{"http://10.0.0.7:2869/desc/e", 0}}},
        {"TwoContentDirectoriesTheLastGoesFirst",
         Description("MediaServer:1", Service(cds, "/a", "/ea") + Service(cds, "/b", "/eb")), kPeer, 0, true,
         "uuid:u-1", "F", ms, {{"http://10.0.0.7:2869/b", 0}, {"http://10.0.0.7:2869/a", 0}},
         {{"http://10.0.0.7:2869/ea", 0}, {"http://10.0.0.7:2869/eb", 0}}},
        {"ContentDirectoryWithoutEventUrl", Description("MediaServer:1", Service(cds, "/a", "")), kPeer, 0, false},
        {"ContentDirectoryWithoutServiceId", Description("MediaServer:1", Service(cds, "/a", "/e", false)), kPeer, 0,
         false},
        // The last service listed decides, as the services are read in order.
        {"IncompleteServiceAfterTheContentDirectory",
         Description("MediaServer:1", Service(cds, "/a", "/e") + Service(cm, "/b", "")), kPeer, 0, true, "uuid:u-1",
         "F", ms, {{"http://10.0.0.7:2869/a", 0}}, {{"http://10.0.0.7:2869/e", 0}}},
        {"RendererWithRenderingControlOnly",
         Description("MediaRenderer:1", Service("RenderingControl:1", "/rc", "/rce")), kPeer, 1, true, "uuid:u-1", "F",
         "urn:schemas-upnp-org:device:MediaRenderer:1", {{"http://10.0.0.7:2869/rc", 2}},
         {{"http://10.0.0.7:2869/rce", 2}}},
        {"NoServiceList", "<root><device><UDN>uuid:x</UDN></device></root>", kPeer, 0, false},
        {"AnotherRoot", "<scpd><device/></scpd>", kPeer, 0, false},
        {"Doctype",
         "<!DOCTYPE root [<!ENTITY e \"x\">]>" + Description("MediaServer:1", Service(cds, "/&e;", "/e")), kPeer, 0,
         false},
        {"Truncated", Description("MediaServer:1", Service(cds, "/a", "/e")).substr(0, 300), kPeer, 0, false},
        {"NotXml", "HTTP/1.1 200 OK", kPeer, 0, false},
    };
}

// Building a std::string from a null pointer is undefined, so null becomes a visible text and a
// missing value shows up as a failed comparison.
std::string S(const char* text) { return text ? text : "(null)"; }

// Walks the indexes from 0 until the getter returns null, so a missing or surplus entry changes
// the vector's length and fails the comparison. Starting kind at -1 makes a number that the first
// call never sets stand out.
Urls ReadUrls(IUpnpContentObject* o, bool control) {
    Urls urls;
    int32_t kind = -1;
    // The URL is copied into the vector at once, so the list doesn't depend on the object's
    // strings after Release.
    for (uint32_t i = 0; const char* url = control ? o->GetControlUrl(&kind, i) : o->GetEventUrl(&kind, i); ++i)
        urls.emplace_back(url, kind);
    return urls;
}

TEST(DeviceDescription, ReadsTheTableOfDescriptions) {
    CountingHost::Reset();
    CountingHost::OfferAll();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // An empty body here means a saved description was not found; without this check, a row
        // that expects no object could pass for the wrong reason.
        ASSERT_FALSE(c.body.empty());
        CUpnpContentObject* o = ReadDeviceDescription(&CountingHost::Api, c.body.data(),
                                                      static_cast<uint32_t>(c.body.size()), c.documentUrl, c.kind);
        // ASSERT rather than EXPECT: on a mismatch the row's expectations don't fit the result,
        // and the checks below would read null fields.
        ASSERT_EQ(o != nullptr, c.object);
        if (!o) continue;
        EXPECT_EQ(o->GetClass(), UPNP_CONTENT_CLASS_DEVICE);
        // The object's id and its UDN are the same text, so both are checked against one field.
        EXPECT_EQ(S(o->GetId()), c.udn);
        EXPECT_EQ(S(o->GetUdn()), c.udn);
        EXPECT_EQ(S(o->GetTitle()), c.title);
        EXPECT_EQ(S(o->GetClassName()), c.type);
        EXPECT_EQ(o->GetParentId(), nullptr);
        EXPECT_EQ(o->GetDidlFragment(), nullptr);
        EXPECT_EQ(o->GetResourceCount(), 0u);
        EXPECT_EQ(ReadUrls(o, true), c.control);
        EXPECT_EQ(ReadUrls(o, false), c.events);
        // A result of 0 shows that the reader handed over the only reference.
        EXPECT_EQ(o->Release(), 0);
    }
    // Checked after the whole table, so it also covers the rows without an object: whatever the
    // reader allocated before giving up must be freed again.
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
}

// Every cut of a saved description short of its last tag gives nothing.
TEST(DeviceDescription, CutsOfASavedDescriptionNeverReadPastTheirLength) {
    const std::string body = Saved("qv-host-renderer.xml");
    // 7 is the length of the closing root tag, so whole is the offset just past it. Line ends
    // after the tag don't count, since a cut there would still leave a complete document.
    const size_t whole = body.rfind("</root>") + 7;
    for (size_t cut = 0; cut < whole; ++cut) {
        // A heap copy of exactly cut bytes, with no terminator. A read past the length leaves the
        // block, where an address sanitizer can catch it; passing a shorter length over body
        // itself would hide the overrun.
        std::vector<char> exact(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
        CUpnpContentObject* o = ReadDeviceDescription(nullptr, exact.data(), static_cast<uint32_t>(cut), kPeer, 1);
        // Released before the check so that a failing cut doesn't leak; afterwards the pointer is
        // only compared with null.
        if (o) o->Release();
        EXPECT_EQ(o, nullptr) << cut;
    }
}

TEST(ServiceUrl, ResolvesReferencesAsRfc3986Does) {
    // The last segment "d;p" and the query "q" show what each form of reference keeps. "g" drops
    // both, "?y" replaces only the query, and an empty reference keeps both. "../g" is merged to
    // /b/c/../g and reduced to /b/g, and surplus ".." segments stop at the root.
    const char base[] = "http://a/b/c/d;p?q";
    // RFC 3986 section 5.4, without fragments (they are not kept).
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},    {"../", "http://a/b/"},         {"../g", "http://a/b/g"},
        {"../..", "http://a/"},   {"../../g", "http://a/g"},      {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},   {"/../g", "http://a/g"},        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},  {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
    };
    const HostMemory memory = HostMemory::Runtime();
    for (const auto& c : cases) {
        char* url = ResolveServiceUrl(memory, base, c.first);
        EXPECT_EQ(S(url), c.second) << c.first;
        // The caller owns the resolved string and gives it back through the same HostMemory that
        // was passed in.
        memory.free(url);
    }
    // A base with a host but no path: a slash has to be put in, or the reference would run into
    // the port as "80ctl".
    char* url = ResolveServiceUrl(memory, "http://10.0.0.1:80", "ctl");
    EXPECT_EQ(S(url), "http://10.0.0.1:80/ctl");
    memory.free(url);
    EXPECT_EQ(ResolveServiceUrl(memory, "no-scheme/x", "g"), nullptr);
    // A null reference is not an empty one: the empty string in the table gives the base back,
    // null gives no URL.
    EXPECT_EQ(ResolveServiceUrl(memory, base, nullptr), nullptr);
    EXPECT_EQ(ResolveServiceUrl(memory, nullptr, "g"), nullptr);
}

}  // namespace
