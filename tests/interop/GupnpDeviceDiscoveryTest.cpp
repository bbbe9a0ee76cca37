// A GUPnP root device (GUPnP's Python bindings) is found by our discoverer with its
// name, kind, services and actions, and leaves the list when it says byebye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "IUpnpDeviceDiscoverer.h"
#include "support/PeerProcess.h"
#include "support/RecordingConsumer.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kUdn[] = "uuid:7d0c93a8-1c2b-4e5f-9a6b-0c1d2e3f4a5b";

std::string PeerScript() {
    std::string dir = __FILE__;
    return dir.substr(0, dir.rfind('/')) + "/gupnp_root_device.py";
}

bool HeardState(RecordingConsumer& listener, int32_t state) {
    for (const RecordingConsumer::News& news : listener.Heard())
        if (news.udn == kUdn && news.state == state) return true;
    return false;
}

TEST(GupnpDeviceDiscovery, FindsAGupnpRootDeviceAndSeesItLeave) {
    const char* harness = std::getenv("QV_NETNS");
    if (!harness || std::strcmp(harness, "1") != 0) GTEST_SKIP() << "needs tests/netns";

    IUpnpDeviceDiscoverer* discoverer = GetUpnpDeviceDiscovererInterface(nullptr);
    ASSERT_NE(discoverer, nullptr);
    RecordingConsumer listener(UPNP_CONSUMER_HOST_LISTENER);
    discoverer->AddListener(&listener);
    ASSERT_EQ(discoverer->Start("127.0.0.1", 0), 0);

    PeerProcess peer({"/usr/bin/python3", PeerScript(), "6"}, 20000);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitFor("available", 8000)) << peer.Finish();
    // Found through its announcements, or through the answer to our search.
    discoverer->Search("ST: upnp:rootdevice\r\n");
    const bool found = WaitUntil([&] { return HeardState(listener, UPNP_STATE_ALIVE); }, 6000);

    bool checked = false;
    discoverer->LockDevices();
    for (uint32_t i = 0; found && i < discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL); ++i) {
        IUpnpDeviceDescriptor* device = discoverer->GetDevice(i, UPNP_DEVICE_LIST_ALL);
        if (!device->MatchesUdn(kUdn)) continue;
        checked = true;
        EXPECT_STREQ(device->GetFriendlyName(), "GUPnP Peer Server");
        EXPECT_STREQ(device->GetManufacturer(nullptr), "GUPnP Interop");
        EXPECT_EQ(device->GetKind(), UPNP_DEVICE_KIND_MEDIA_SERVER);
        ASSERT_EQ(device->GetServiceCount(), 2u);
        IUpnpServiceDescriptor* cds = device->GetService(0);
        EXPECT_EQ(cds->GetKind(), UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
        EXPECT_STREQ(cds->GetControlUrl(), "/control/cds");
        EXPECT_TRUE(cds->HasAction("Browse"));
        EXPECT_TRUE(cds->HasAction("Search"));
        IUpnpServiceDescriptor* thermostat = device->GetService(1);
        EXPECT_EQ(thermostat->GetKind(), UPNP_SERVICE_KIND_OTHER);
        EXPECT_STREQ(thermostat->GetScpdUrl(), "/thermostat.xml");
        EXPECT_TRUE(thermostat->HasAction("SetTarget"));
    }
    discoverer->UnlockDevices();

    const bool withdrawn = peer.WaitFor("withdrawn", 10000);
    const bool gone = WaitUntil([&] { return HeardState(listener, UPNP_STATE_GONE); }, 10000);
    // Listeners hear of the byebye before the record goes (generous bounds: the
    // discoverer's one thread is slow under the thread sanitizer on a loaded machine).
    const bool removed =
        WaitUntil([&] { return discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL) == 0; }, 10000);
    const std::string out = peer.Finish();
    discoverer->Stop();
    discoverer->Release();

    EXPECT_TRUE(found) << out;
    EXPECT_TRUE(checked) << out;
    EXPECT_TRUE(withdrawn) << out;
    EXPECT_TRUE(gone) << out;
    EXPECT_TRUE(removed);
}

}  // namespace
