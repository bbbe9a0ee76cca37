// The control point over the real device discoverer inside tests/netns: it fetches the
// description of a GUPnP MediaServer peer as the discoverer reports it, and of our own
// host program's renderer on request; then it calls GetVolume on that renderer's
// RenderingControl and reads the answer, and a wrong action comes back as a SOAP fault.
// Then eventing with real publishers: our renderer host (the initial event, LastChange
// after SetAVTransportURI and Play, and once the renderer has restarted the renewal it
// refuses with 412 followed by a fresh subscription), and a GUPnP MediaRenderer in
// Python that must see every event delivered.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "ControlPointDoubles.h"
#include "IUpnpControlPoint.h"
#include "IUpnpDeviceDiscoverer.h"
#include "UpnpStackApi.h"
#include "controlpoint/CUpnpControlPoint.h"
#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kRenderingControl[] = "urn:schemas-upnp-org:service:RenderingControl:1";
const char kAvTransport[] = "urn:schemas-upnp-org:service:AVTransport:1";

bool InHarness() {
    const char* harness = std::getenv("QV_NETNS");
    return harness && std::strcmp(harness, "1") == 0;
}

// A control point and the real discoverer on 127.0.0.1, with a listener that keeps
// every object.
struct PeerControlPoint {
    PeerControlPoint() {
        PrepareUpnpStack(nullptr);
        discoverer = GetUpnpDeviceDiscovererInterface(nullptr);
        point = discoverer ? GetUpnpControlPointInterface(nullptr, discoverer) : nullptr;
        if (!point) return;
        listener.keep = true;
        point->AddListener(&listener);
        started = point->Init("127.0.0.1", 0) == 0 && point->Start() == 0 && discoverer->Start("127.0.0.1", 0) == 0;
    }
    ~PeerControlPoint() { Close(); }
    // Before the peers end: the stack's threads are then long gone when the test ends.
    void Close() {
        if (closed) return;
        closed = true;
        if (point) {
            EXPECT_EQ(point->Stop(), 0);
        }
        if (discoverer) discoverer->Stop();
        for (IUpnpContentObject* o : listener.Kept()) o->Release();
        if (point) {
            EXPECT_EQ(point->Release(), 0);
        }
        if (discoverer) discoverer->Release();
        point = nullptr;
        discoverer = nullptr;
    }
    CUpnpControlPoint* Own() { return static_cast<CUpnpControlPoint*>(point); }
    // The event variables of the NOTIFYs for eventUrl so far.
    std::vector<RecordingListener::Event> EventsOf(const std::string& eventUrl) {
        std::vector<RecordingListener::Event> found;
        for (const auto& e : listener.Events())
            if (e.code == UPNP_CP_EVENT_NOTIFY && e.url == eventUrl) found.push_back(e);
        return found;
    }
    bool HeardEvent(const std::string& eventUrl, const std::string& variable, int ms = 10000) {
        return WaitUntil(
            [&] {
                for (const auto& e : EventsOf(eventUrl))
                    if (e.data.find(variable) != std::string::npos) return true;
                return false;
            },
            ms);
    }
    bool started = false;
    bool closed = false;
    IUpnpDeviceDiscoverer* discoverer = nullptr;
    IUpnpControlPoint* point = nullptr;
    RecordingListener listener;
};

// The first object event whose title starts with that text, or an empty event.
RecordingListener::Event FindObject(RecordingListener& listener, const std::string& title) {
    for (const auto& e : listener.Events())
        if (e.code == UPNP_CP_EVENT_OBJECT && e.data.find("|" + title) != std::string::npos) return e;
    return {};
}

// The description of our renderer host, asked for until it comes (the discoverer must
// have heard of it first); the object is kept by the listener.
IUpnpContentObject* FindRendererObject(PeerControlPoint& peers, int ms = 8000) {
    int context = 0;
    WaitUntil(
        [&] {
            peers.point->RequestRendererDescriptions(&context, 0, 0);
            return WaitUntil([&] { return FindObject(peers.listener, "MediaRenderer on").code == 1; }, 500);
        },
        ms);
    for (IUpnpContentObject* o : peers.listener.Kept())
        if (std::strncmp(o->GetTitle(), "MediaRenderer on", 16) == 0) return o;
    return nullptr;
}

// The URL of the first service of that kind (control or event URL).
std::string ServiceUrl(IUpnpContentObject* device, int32_t wanted, bool event) {
    int32_t kind = -1;
    for (uint32_t i = 0;; ++i) {
        const char* url = event ? device->GetEventUrl(&kind, i) : device->GetControlUrl(&kind, i);
        if (!url) return "";
        if (kind == wanted) return url;
    }
}

TEST(ControlPointPeers, FetchesDescriptionsAndCallsOurRenderer) {
    if (!InHarness()) GTEST_SKIP() << "needs tests/netns";
    PeerControlPoint peers;
    ASSERT_TRUE(peers.started);
    IUpnpDeviceDiscoverer* discoverer = peers.discoverer;
    IUpnpControlPoint* point = peers.point;
    RecordingListener& listener = peers.listener;

    PeerProcess server({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_root_device.py", "12"}, 25000);
    PeerProcess renderer({QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--seconds", "12"},
                         25000);
    ASSERT_TRUE(server.WaitFor("available", 8000)) << server.Finish();
    ASSERT_TRUE(renderer.WaitFor("advertising", 8000)) << renderer.Finish();
    discoverer->Search("ST: upnp:rootdevice\r\n");

    // The GUPnP server's description arrives on its own, from the discoverer's news.
    ASSERT_TRUE(WaitUntil([&] { return FindObject(listener, "GUPnP Peer Server").code == 1; }, 8000))
        << server.Output();
    // Our renderer's, when asked for.
    IUpnpContentObject* rendererObject = FindRendererObject(peers);
    IUpnpContentObject* serverObject = nullptr;
    for (IUpnpContentObject* o : listener.Kept())
        if (std::strcmp(o->GetTitle(), "GUPnP Peer Server") == 0) serverObject = o;
    ASSERT_NE(serverObject, nullptr);
    ASSERT_NE(rendererObject, nullptr);
    int32_t kind = -1;
    const std::string cds = serverObject->GetControlUrl(&kind, 0);
    EXPECT_EQ(kind, UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
    EXPECT_EQ(cds.rfind("http://127.0.0.1:", 0), 0u) << cds;
    EXPECT_EQ(cds.substr(cds.size() - 12), "/control/cds");
    EXPECT_EQ(rendererObject->GetClass(), UPNP_CONTENT_CLASS_DEVICE);

    const char* renderingControl = nullptr;
    for (uint32_t i = 0; const char* url = rendererObject->GetControlUrl(&kind, i); ++i)
        if (kind == UPNP_SERVICE_KIND_RENDERING_CONTROL) renderingControl = url;
    ASSERT_NE(renderingControl, nullptr);
    char instance[] = "InstanceID", zero[] = "0", channel[] = "Channel", master[] = "Master";
    const UpnpNameValuePair arguments[] = {{instance, zero}, {channel, master}};
    int actions = 0;
    ASSERT_EQ(point->InvokeAction(&actions, renderingControl, kRenderingControl, "GetVolume", arguments, 2), 0);
    ASSERT_EQ(point->InvokeAction(&actions, renderingControl, kRenderingControl, "NoSuchAction", arguments, 2), 0);
    auto answers = [&] {
        std::vector<RecordingListener::Event> found;
        for (const auto& e : listener.Events())
            if (e.context == &actions) found.push_back(e);
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return answers().size() == 2; }, 8000));
    for (const auto& e : answers()) {
        EXPECT_EQ(e.code, UPNP_CP_EVENT_ACTION);
        if (e.text == "GetVolume") {
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.data.rfind("CurrentVolume=", 0), 0u) << e.data;
        } else {
            EXPECT_EQ(e.text, "NoSuchAction");
            EXPECT_EQ(e.status, 500);
            EXPECT_NE(e.data.find("UPnPError"), std::string::npos) << e.data;
        }
    }

    peers.Close();
    server.Finish();
    renderer.Finish();
}

// A port nothing listens on now, for a renderer that must come back on the same one.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

size_t CountOf(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

std::vector<std::string> RendererHost(uint16_t port, int seconds) {
    return {QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--port", std::to_string(port),
            "--seconds", std::to_string(seconds), "--verbose"};
}

// Our renderer host publishes: the initial event of a new subscription, a LastChange
// after SetAVTransportURI and after Play. When the renderer restarts (on the same port,
// with no memory of its subscribers) the renewal, due 15 seconds after the SUBSCRIBE,
// is refused with 412 and the control point subscribes afresh: events come with a new
// SID. Unsubscribe then ends the subscription at the renderer.
TEST(ControlPointPeers, SubscribesToOurRendererAndSubscribesAfreshAfterItRestarts) {
    if (!InHarness()) GTEST_SKIP() << "needs tests/netns";
    PeerControlPoint peers;
    ASSERT_TRUE(peers.started);
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    auto first = std::make_unique<PeerProcess>(RendererHost(port, 9), 20000);
    ASSERT_TRUE(first->WaitFor("advertising", 8000)) << first->Finish();
    peers.discoverer->Search("ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n");
    IUpnpContentObject* renderer = FindRendererObject(peers);
    ASSERT_NE(renderer, nullptr);
    const std::string events = ServiceUrl(renderer, UPNP_SERVICE_KIND_AV_TRANSPORT, true);
    const std::string control = ServiceUrl(renderer, UPNP_SERVICE_KIND_AV_TRANSPORT, false);
    ASSERT_FALSE(events.empty());
    ASSERT_FALSE(control.empty());

    const char* urls[] = {events.c_str()};
    ASSERT_EQ(peers.point->Subscribe(urls, 1), 0);
    ASSERT_TRUE(peers.HeardEvent(events, "InstanceID@val=0;")) << first->Output();
    const std::string firstSid = peers.EventsOf(events).at(0).text;
    EXPECT_EQ(firstSid, peers.Own()->GetSubscriptionSid(events.c_str()));
    EXPECT_NE(peers.EventsOf(events)[0].data.find("TransportState@val="), std::string::npos);

    HttpTestServer media;
    const std::string song = ::testing::TempDir() + "control_point_peer_song.mp3";
    std::ofstream(song, std::ios::binary) << std::string(1 << 20, 'x');
    media.AddFile("/song.mp3", song, "audio/mpeg");
    ASSERT_TRUE(media.Start());
    const std::string mediaUrl = media.Url("/song.mp3");
    char instance[] = "InstanceID", zero[] = "0", uri[] = "CurrentURI", meta[] = "CurrentURIMetaData", empty[] = "",
         speed[] = "Speed", one[] = "1";
    std::string uriValue = mediaUrl;
    const UpnpNameValuePair setUri[] = {{instance, zero}, {uri, &uriValue[0]}, {meta, empty}};
    const UpnpNameValuePair play[] = {{instance, zero}, {speed, one}};
    ASSERT_EQ(peers.point->InvokeAction(nullptr, control.c_str(), kAvTransport, "SetAVTransportURI", setUri, 3), 0);
    EXPECT_TRUE(peers.HeardEvent(events, "AVTransportURI@val=" + mediaUrl + ";")) << first->Output();
    ASSERT_EQ(peers.point->InvokeAction(nullptr, control.c_str(), kAvTransport, "Play", play, 2), 0);
    EXPECT_TRUE(peers.HeardEvent(events, "TransportState@val=PLAYING;")) << first->Output();
    for (const auto& e : peers.EventsOf(events)) EXPECT_EQ(e.text, firstSid);

    // The same renderer again, without the subscription.
    first->Finish();
    PeerProcess second(RendererHost(port, 40), 60000);
    ASSERT_TRUE(second.WaitFor("advertising", 8000)) << second.Finish();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto all = peers.EventsOf(events);
            return !all.empty() && all.back().text != firstSid && all.back().data.find("InstanceID@val=0;") == 0;
        },
        30000))
        << second.Output();
    // The 412, then the new subscription.
    EXPECT_TRUE(second.WaitFor("\tSUBSCRIBE: ", 5000)) << second.Output();
    EXPECT_EQ(CountOf(second.Output(), "Incorrect subscribe request"), 1u) << second.Output();
    const std::string secondSid = peers.Own()->GetSubscriptionSid(events.c_str());
    EXPECT_EQ(peers.EventsOf(events).back().text, secondSid);

    ASSERT_EQ(peers.point->Unsubscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return peers.Own()->GetSubscriptionCount() == 0; }, 10000));
    // The renderer knew the SID: no second refusal.
    second.WaitFor("\x01", 500);  // reads what it has printed by now
    EXPECT_EQ(CountOf(second.Output(), "Incorrect subscribe request"), 1u) << second.Output();
    peers.Close();
    media.Stop();
}

// A GUPnP MediaRenderer publishes to the control point: the initial event (an empty
// property set from this peer) and the LastChange after Play arrive, and GUPnP counts no
// event as failed (every NOTIFY was answered 200).
TEST(ControlPointPeers, SubscribesToAGupnpRenderer) {
    if (!InHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    PeerControlPoint peers;
    ASSERT_TRUE(peers.started);
    PeerProcess renderer({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_event_renderer.py", "8"}, 25000);
    ASSERT_TRUE(renderer.WaitFor("\n", 8000) && renderer.Output().rfind("available ", 0) == 0) << renderer.Finish();
    const std::string base = "http://127.0.0.1:" + std::to_string(std::stoi(renderer.Output().substr(10)));
    const std::string events = base + "/event/avt";
    const std::string control = base + "/control/avt";

    const char* urls[] = {events.c_str()};
    ASSERT_EQ(peers.point->Subscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return !peers.EventsOf(events).empty(); }, 10000)) << renderer.Output();
    EXPECT_EQ(peers.EventsOf(events)[0].data, "");
    EXPECT_EQ(peers.EventsOf(events)[0].size, 0u);
    char instance[] = "InstanceID", zero[] = "0", speed[] = "Speed", one[] = "1";
    const UpnpNameValuePair play[] = {{instance, zero}, {speed, one}};
    int context = 0;
    ASSERT_EQ(peers.point->InvokeAction(&context, control.c_str(), kAvTransport, "Play", play, 2), 0);
    ASSERT_TRUE(peers.HeardEvent(events, "InstanceID@val=0;TransportState@val=PLAYING;")) << renderer.Output();
    const auto heard = peers.EventsOf(events);
    for (const auto& e : heard) EXPECT_EQ(e.text, peers.Own()->GetSubscriptionSid(events.c_str()));
    ASSERT_EQ(peers.point->Unsubscribe(urls, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return peers.Own()->GetSubscriptionCount() == 0; }, 10000));
    peers.Close();
    const std::string out = renderer.Finish();
    EXPECT_NE(out.find("action Play"), std::string::npos) << out;
    EXPECT_EQ(out.find("notify-failed"), std::string::npos) << out;
}

}  // namespace
