// Content objects read from DIDL-Lite Results: what each field, property and resource
// holds for the writer's own output and for the shapes of other servers, the kept
// fragment, the request URL as first control URL, IPv6 zones written into resource
// URLs, the netmask of the subnet holding an IPv4 resource, and that every block the
// objects take from the host's memory is returned.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "IUpnpContentObject.h"
#include "controlpoint/CDidlObjectReader.h"
#include "controlpoint/CUpnpContentObject.h"
#include "controlpoint/CUpnpContentObjectResource.h"
#include "support/CountingHost.h"
#include "support/FakeInterfaceList.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Start tag for the handwritten documents, which add their elements and the closing tag. It is 161
// characters long, like the one on kept fragments.
const char kOpen[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

// Parses text as if it came from url and returns the objects in document order. The reader is gone
// on return, so the caller holds one reference to each object and must give it back, normally with
// ReleaseAll.
std::vector<CUpnpContentObject*> Read(const std::string& text, const char* url = "http://10.0.0.1:8200/ctl",
                                      UpnpGetApiFunc getApi = &CountingHost::Api) {
    std::vector<CUpnpContentObject*> objects;
    CDidlObjectReader reader(getApi, url);
    // A lambda without captures can serve as a plain callback, so the vector travels through the
    // untyped context pointer.
    reader.Read(text.data(), static_cast<uint32_t>(text.size()),
                [](void* list, CUpnpContentObject* object) {
                    static_cast<std::vector<CUpnpContentObject*>*>(list)->push_back(object);
                },
                &objects);
    return objects;
}

// A result of 0 shows that the list held the last reference; anything higher means that a
// reference leaked elsewhere.
void ReleaseAll(std::vector<CUpnpContentObject*>& objects) {
    for (CUpnpContentObject* o : objects) EXPECT_EQ(o->Release(), 0);
    objects.clear();
}

// Building a std::string from NULL is undefined, so a missing text becomes "(null)" and shows up
// as a failed comparison instead.
std::string S(const char* text) { return text ? text : "(null)"; }

std::string Golden() {
    std::ifstream in(QV_DIDL_GOLDEN);
    std::string line;
    // The second getline overwrites the heading with the line below it, which holds the whole
    // document.
    while (std::getline(in, line))
        if (line == "== Filter *" && std::getline(in, line)) return line;
    return "";
}

class ContentObjects : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        CountingHost::OfferAll();
    }
    // Runs after each test body, so a test that leaves an object or resource unreleased fails here
    // even if its own checks passed.
    void TearDown() override { EXPECT_EQ(CountingHost::Get().live.load(), 0); }
};

TEST_F(ContentObjects, AMusicTrackWithOneResource) {
    auto objects = Read(std::string(kOpen) +
                        "<item id=\"5\" parentID=\"2\" restricted=\"1\"><dc:title>Song</dc:title>"
                        "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                        "<res protocolInfo=\"http-get:*:audio/mpeg:*\" duration=\"0:03:25.5\" size=\"123\">"
                        "http://10.0.0.1:8200/m/5</res></item></DIDL-Lite>");
    ASSERT_EQ(objects.size(), 1u);
    IUpnpContentObject* o = objects[0];
    EXPECT_EQ(S(o->GetId()), "5");
    EXPECT_EQ(S(o->GetParentId()), "2");
    EXPECT_EQ(o->GetUdn(), nullptr);
    EXPECT_EQ(S(o->GetTitle()), "Song");
    EXPECT_EQ(S(o->GetClassName()), "object.item.audioItem.musicTrack");
    EXPECT_EQ(o->GetClass(), 14);
    EXPECT_EQ(o->GetExtra(), 0u);
    EXPECT_EQ(o->GetChildCount(), 0);
    ASSERT_NE(o->GetProperty(0), nullptr);
    EXPECT_EQ(S(o->GetProperty(0)->name), "@restricted");
    EXPECT_EQ(S(o->FindProperty("@restricted")), "1");
    // Only restricted became a property: id, parentID, title and class have getters of their own
    // and are not listed again.
    EXPECT_EQ(o->GetProperty(1), nullptr);
    EXPECT_EQ(o->FindProperty(nullptr), nullptr);
    int32_t kind = -1;
    EXPECT_EQ(S(o->GetControlUrl(&kind, 0)), "http://10.0.0.1:8200/ctl");
    EXPECT_EQ(kind, UPNP_CONTENT_URL_REQUEST);
    // Reset so that the next check can tell an untouched output from one written with the earlier
    // kind.
    kind = -1;
    EXPECT_EQ(o->GetControlUrl(&kind, 1), nullptr);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(S(o->GetControlUrl(nullptr, 0)), "http://10.0.0.1:8200/ctl");
    EXPECT_EQ(o->GetEventUrl(nullptr, 0), nullptr);
    ASSERT_EQ(o->GetResourceCount(), 1u);
    EXPECT_EQ(o->GetResource(1), nullptr);
    IUpnpContentObjectResource* r = o->GetResource(0);
    EXPECT_EQ(S(r->GetUrl()), "http://10.0.0.1:8200/m/5");
    EXPECT_EQ(S(r->GetProtocolInfo()), "http-get:*:audio/mpeg:*");
    EXPECT_EQ(r->GetResolution(), nullptr);
    // In milliseconds: 3 minutes are 180 s, plus 25.5 s gives 205.5 s, thus 205500.
    EXPECT_EQ(r->GetDuration(), 205500);
    EXPECT_EQ(r->GetSize(), 123);
    EXPECT_EQ(r->GetScopeId(), 0u);
    // Resource attributes are kept in document order under a "res@" prefix, including those that
    // also have a parsed getter.
    EXPECT_EQ(S(r->GetProperty(0)->name), "res@protocolInfo");
    EXPECT_EQ(S(r->GetProperty(1)->name), "res@duration");
    EXPECT_EQ(S(r->GetProperty(2)->name), "res@size");
    EXPECT_EQ(r->GetProperty(3), nullptr);
    EXPECT_EQ(S(r->FindProperty("res@duration")), "0:03:25.5");
    ReleaseAll(objects);
}

// Our own writer's document read back: every object, in order, with what it carried.
TEST_F(ContentObjects, TheWritersOutputRoundTrips) {
    auto objects = Read(Golden());
    ASSERT_EQ(objects.size(), 6u);
    // These three arrays run in parallel, one column per object: the container "7" has class 1 and
    // no resource, while "30" has class 17 and two.
    const char* ids[] = {"7", "20", "30", "40", "50", "60"};
    const int32_t classes[] = {1, 14, 17, 22, 14, 14};
    const uint32_t resources[] = {0, 1, 2, 1, 1, 1};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(S(objects[i]->GetId()), ids[i]);
        EXPECT_EQ(objects[i]->GetClass(), classes[i]);
        EXPECT_EQ(objects[i]->GetResourceCount(), resources[i]);
    }
    EXPECT_EQ(objects[0]->GetChildCount(), 3);
    EXPECT_EQ(S(objects[0]->FindProperty("@searchable")), "true");
    EXPECT_EQ(S(objects[0]->FindProperty("upnp:storageUsed")), "-1");
    // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
    // the "be" of "ber" would be read as part of it.
    EXPECT_EQ(S(objects[1]->GetTitle()), "Rock'n'Roll & \"Blues\" \xC3\x9C" "ber <Caf\xC3\xA9>");
    EXPECT_EQ(S(objects[1]->FindProperty("upnp:artist")), "Kay & Co");
    EXPECT_EQ(S(objects[1]->FindProperty("upnp:albumArtURI")), "http://10.0.0.1:8200/media_thumbnail/20");
    IUpnpContentObjectResource* track = objects[1]->GetResource(0);
    EXPECT_EQ(track->GetDuration(), 205000);
    EXPECT_EQ(track->GetSize(), 4096);
    EXPECT_EQ(S(track->FindProperty("res@bitrate")), "16000");
    EXPECT_EQ(S(objects[3]->GetResource(0)->GetResolution()), "640x480");
    EXPECT_EQ(S(objects[4]->FindProperty("@refID")), "20");
    EXPECT_EQ(S(objects[4]->FindProperty("upnp:genre")), "Jazz");
    // The kept fragment is a whole DIDL-Lite document of the one element, under the
    // fixed 161-character start tag, and reads back as the same object.
    const std::string fragment = S(objects[2]->GetDidlFragment());
    // Finding the item at 161 shows that nothing stands between the start tag and the element.
    EXPECT_EQ(fragment.find("<item id=\"30\""), 161u);
    // The closing tag is 12 characters long, so this compares the very end of the fragment.
    EXPECT_EQ(fragment.substr(fragment.size() - 12), "</DIDL-Lite>");
    auto again = Read(fragment);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(S(again[0]->GetId()), "30");
    EXPECT_EQ(again[0]->GetResourceCount(), 2u);
    ReleaseAll(again);
    ReleaseAll(objects);
}

TEST_F(ContentObjects, ClassesPropertiesAndNumbersOfOtherServers) {
    auto objects = Read(std::string(kOpen) +
                        "<container id=\"c\" childCount=\"99999999999\"><upnp:class>container.odd</upnp:class>"
                        "</container>"
                        "<item id=\"i\"><upnp:class>object.weird</upnp:class><upnp:artist>A</upnp:artist>"
                        "<upnp:artist>B</upnp:artist><longDescription>L</longDescription>"
                        "<res size=\"-\" duration=\"x\">http://h/1</res>"
                        "<res size=\"99999999999999999999\">http://h/2</res></item>"
                        "<container id=\"d\" childCount=\"12\"><upnp:class>object.container.album.musicAlbum"
                        "</upnp:class></container></DIDL-Lite>");
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]->GetClass(), 0);  // a class text not starting with "object." keeps 0
    EXPECT_EQ(objects[0]->GetChildCount(), 0);  // beyond 32 bits: refused, not wrapped
    // The text starts with "object." but names no known class, which gives 23 rather than the 0 of
    // a text without that prefix.
    EXPECT_EQ(objects[1]->GetClass(), 23);
    // Repeated elements are all kept: lookup by name returns the first, and the second is reached
    // by its index.
    EXPECT_EQ(S(objects[1]->FindProperty("upnp:artist")), "A");
    EXPECT_EQ(S(objects[1]->GetProperty(1)->value), "B");
    EXPECT_EQ(S(objects[1]->FindProperty("longDescription")), "L");
    // A size or duration that is no number reads as 0, and the resource itself is still kept.
    EXPECT_EQ(objects[1]->GetResource(0)->GetSize(), 0);
    EXPECT_EQ(objects[1]->GetResource(0)->GetDuration(), 0);
    // Twenty nines exceed even an unsigned 64-bit value; the result is 0, not a wrapped or clamped
    // size.
    EXPECT_EQ(objects[1]->GetResource(1)->GetSize(), 0);
    EXPECT_EQ(objects[2]->GetClass(), 6);
    EXPECT_EQ(objects[2]->GetChildCount(), 12);
    ReleaseAll(objects);
}

// A Result from a server on an IPv6 literal with a zone: its IPv6 resources get the
// zone inside their brackets and its number as scope id; other URLs stay as they are.
TEST_F(ContentObjects, ZonesOfTheServerGoIntoIPv6ResourceUrls) {
    const std::string doc = std::string(kOpen) +
                            "<item id=\"1\"><res>http://[fe80::2]:8200/m/1?x=1</res><res>http://[fe80::2]/m/2</res>"
                            "<res>http://10.1.1.1:80/m/3</res><res>rtsp-no-scheme-separator</res>"
                            "<res>http://[fe80::3%7]:1/m/4</res></item></DIDL-Lite>";
    auto objects = Read(doc, "http://[fe80::2%3]:8200/ctl");
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(objects[0]->GetResourceCount(), 5u);
    const char* urls[] = {"http://[fe80::2%3]:8200/m/1?x=1", "http://[fe80::2%3]/m/2", "http://10.1.1.1:80/m/3",
                          "rtsp-no-scheme-separator", "http://[fe80::3%7]:1/m/4"};
    // The scope id does not depend on the URL being rewritten: the IPv4 resource also gets the
    // server's 3, and the last one keeps %7 in its text but still reports 3. Only the text without
    // "://" gets 0.
    const uint32_t scopes[] = {3, 3, 3, 0, 3};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(S(objects[0]->GetResource(i)->GetUrl()), urls[i]);
        EXPECT_EQ(objects[0]->GetResource(i)->GetScopeId(), scopes[i]) << i;
    }
    ReleaseAll(objects);
    // A zone that is no interface name or number is not written into URLs.
    objects = Read(doc, "http://[fe80::2%25ab/]:8200/ctl");
    // Either outcome is accepted: the reader may yield no object for such a request URL, but if it
    // yields one, the resource URL must be unchanged.
    if (!objects.empty()) {
        EXPECT_EQ(S(objects[0]->GetResource(0)->GetUrl()), "http://[fe80::2]:8200/m/1?x=1");
    }
    ReleaseAll(objects);
}

TEST_F(ContentObjects, IPv4ResourcesKeepTheNetmaskOfTheirSubnet) {
    // Two IPv4 subnets, /24 and /8, with an IPv6 entry between them that an IPv4 lookup has to
    // pass over.
    FakeInterfaceList interfaces({"192.168.5.10/24", "fe80::1%2", "10.0.0.2/8"});
    CUpnpContentObjectResource* r = CUpnpContentObjectResource::Create(&CountingHost::Api);
    ASSERT_NE(r, nullptr);
    const struct {
        const char* url;
        const char* mask;
    } cases[] = {{"http://192.168.5.77:80/a", "255.255.255.0"}, {"http://10.200.1.1/a", "255.0.0.0"},
                 {"http://172.16.0.1/a", "0.0.0.0"},             {"http://name.example/a", "0.0.0.0"},
                 {"not a url", "0.0.0.0"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(r->SetUrl(c.url, nullptr, &interfaces));
        EXPECT_EQ(S(r->GetUrl()), c.url);
        EXPECT_EQ(r->GetSubnetMask(), inet_addr(c.mask)) << c.url;
        EXPECT_EQ(r->GetScopeId(), 0u);
    }
    EXPECT_EQ(r->Release(), 0);
    // Through the reader, over the machine's own interfaces: loopback is 127/8.
    auto objects = Read(std::string(kOpen) + "<item id=\"1\"><res>http://127.0.0.9:1/x</res></item></DIDL-Lite>");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->GetResource(0)->GetSubnetMask(), inet_addr("255.0.0.0"));
    ReleaseAll(objects);
}

// A resource the host keeps outlives its object; an object the host keeps outlives
// the reader.
TEST_F(ContentObjects, ReferencesKeepObjectsAndResources) {
    auto objects = Read(std::string(kOpen) + "<item id=\"1\"><res>http://h/1</res></item></DIDL-Lite>");
    ASSERT_EQ(objects.size(), 1u);
    IUpnpContentObjectResource* r = objects[0]->GetResource(0);
    // The object holds one reference and the test now holds the second, so r stays valid once
    // ReleaseAll has destroyed the object.
    EXPECT_EQ(r->AddRef(), 2);
    ReleaseAll(objects);
    EXPECT_EQ(S(r->GetUrl()), "http://h/1");
    EXPECT_EQ(r->Release(), 0);
}

// Out of memory at each allocation in turn: the reader hands on whole objects only,
// never crashes, and returns every block.
std::atomic<long> g_mallocsLeft{0};
// Blocks from LimitedMalloc not yet freed. CountingHost never sees them, so the fixture's own
// check does not cover them.
std::atomic<long> g_live{0};
void* LimitedMalloc(uint32_t size) {
    // Tests the old value, then lowers it: with 2 left, two calls succeed and the third fails. The
    // counter goes on below zero, so later calls fail as well until it is set again.
    if (g_mallocsLeft-- <= 0) return nullptr;
    ++g_live;
    return std::malloc(size);
}
// Freeing NULL is allowed and must not lower the count, since a failed malloc never raised it.
void LimitedFree(void* block) {
    if (block) --g_live;
    std::free(block);
}
// Offers malloc and free only; any other name gets NULL, as from a host without that function.
UpnpApiProc LimitedApi(const char* name) {
    if (!std::strcmp(name, "malloc")) return reinterpret_cast<UpnpApiProc>(&LimitedMalloc);
    if (!std::strcmp(name, "free")) return reinterpret_cast<UpnpApiProc>(&LimitedFree);
    return nullptr;
}

// Reads the same document again and again, with one more allocation allowed each time, until all
// six objects arrive. Every allocation the reader makes is thus the first to fail in some pass.
TEST_F(ContentObjects, MemoryRunningOutDropsObjectsCleanly) {
    const std::string doc = Golden();
    size_t count = 0;
    for (long allowed = 0; count < 6; ++allowed) {
        // Ends the test if six objects never arrive; otherwise the loop would not stop.
        ASSERT_LT(allowed, 5000);
        g_mallocsLeft = allowed;
        auto objects = Read(doc, "http://10.0.0.1:8200/ctl", &LimitedApi);
        // An object handed on under short memory must at least have its id.
        for (CUpnpContentObject* o : objects) EXPECT_NE(o->GetId(), nullptr);
        count = objects.size();
        ReleaseAll(objects);
        // Checked in every pass, so a leak is reported with the allowance that caused it.
        EXPECT_EQ(g_live.load(), 0) << allowed;
    }
}

}  // namespace
