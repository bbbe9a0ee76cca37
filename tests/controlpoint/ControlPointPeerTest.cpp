// The control point over the real device discoverer inside tests/netns: it fetches the
// description of a GUPnP MediaServer peer as the discoverer reports it, and of our own
// host program's renderer on request; then it calls GetVolume on that renderer's
// RenderingControl and reads the answer, and a wrong action comes back as a SOAP fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ControlPointDoubles.h"
#include "IUpnpControlPoint.h"
#include "IUpnpDeviceDiscoverer.h"
#include "UpnpStackApi.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kRenderingControl[] = "urn:schemas-upnp-org:service:RenderingControl:1";

// The first object event whose title starts with that text, or an empty event.
RecordingListener::Event FindObject(RecordingListener& listener, const std::string& title) {
    for (const auto& e : listener.Events())
        if (e.code == UPNP_CP_EVENT_OBJECT && e.data.find("|" + title) != std::string::npos) return e;
    return {};
}

TEST(ControlPointPeers, FetchesDescriptionsAndCallsOurRenderer) {
    const char* harness = std::getenv("QV_NETNS");
    if (!harness || std::strcmp(harness, "1") != 0) GTEST_SKIP() << "needs tests/netns";

    PrepareUpnpStack(nullptr);
    IUpnpDeviceDiscoverer* discoverer = GetUpnpDeviceDiscovererInterface(nullptr);
    ASSERT_NE(discoverer, nullptr);
    IUpnpControlPoint* point = GetUpnpControlPointInterface(nullptr, discoverer);
    ASSERT_NE(point, nullptr);
    RecordingListener listener;
    listener.keep = true;
    point->AddListener(&listener);
    ASSERT_EQ(point->Init("127.0.0.1", 0), 0);
    ASSERT_EQ(point->Start(), 0);
    ASSERT_EQ(discoverer->Start("127.0.0.1", 0), 0);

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
    int context = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            point->RequestRendererDescriptions(&context, 0, 0);
            return WaitUntil([&] { return FindObject(listener, "MediaRenderer on").code == 1; }, 500);
        },
        8000));
    IUpnpContentObject* rendererObject = nullptr;
    IUpnpContentObject* serverObject = nullptr;
    for (IUpnpContentObject* o : listener.kept) {
        if (std::strcmp(o->GetTitle(), "GUPnP Peer Server") == 0) serverObject = o;
        if (std::strncmp(o->GetTitle(), "MediaRenderer on", 16) == 0) rendererObject = o;
    }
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

    EXPECT_EQ(point->Stop(), 0);
    discoverer->Stop();
    for (IUpnpContentObject* o : listener.kept) o->Release();
    EXPECT_EQ(point->Release(), 0);
    discoverer->Release();
    server.Finish();
    renderer.Finish();
}

}  // namespace
