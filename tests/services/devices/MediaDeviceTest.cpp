// The MediaServer and MediaRenderer root devices: the identity their Init stamps (type,
// UDN from the MD5 of the host name, kind, SERVER text), what a failed Init leaves, and
// the consumer type the device discoverer hands searches by. Init opens listeners on
// loopback but the devices are never started, so nothing goes to port 1900.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "MediaTestSupport.h"
#include "NetMd5.h"
#include "UpnpMediaDevices.h"
#include "support/CountingHost.h"
#include "support/DeviceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

struct Identity {
    const char* type;
    const char* prefix;
    int32_t kind;
    const char* server;
};
const Identity kServer = {"urn:schemas-upnp-org:device:MediaServer:1", "1ce6a023-e2cc-43bc-80c0-",
                          UPNP_DEVICE_KIND_MEDIA_SERVER,
                          "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Media Server/9.8.11.2814"};
const Identity kRenderer = {"urn:schemas-upnp-org:device:MediaRenderer:1", "5543bc25-6f9a-4dc4-896c-",
                            UPNP_DEVICE_KIND_MEDIA_RENDERER,
                            "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Media Renderer/9.8.11.2814"};

int32_t InitOnLoopback(IUpnpDevice* device, FakeProvider* provider) {
    return device->Init(0, "127.0.0.1", 1, "/description.xml", provider);
}

void ExpectIdentity(IUpnpDevice* device, const Identity& identity, const std::string& digits) {
    IUpnpDeviceDescriptor* descriptor = device->GetDescriptor();
    EXPECT_STREQ(descriptor->GetFriendlyName(), identity.type);
    EXPECT_EQ(std::string(descriptor->GetUdn() ? descriptor->GetUdn() : "(none)"), identity.prefix + digits);
    EXPECT_EQ(descriptor->GetKind(), identity.kind);
    EXPECT_STREQ(descriptor->GetManufacturer(nullptr), identity.server);
    EXPECT_EQ(device->GetConsumerType(), UPNP_CONSUMER_ROOT_DEVICE);
}

template <class Device>
void ExpectUdnsFromHostNames(const Identity& identity) {
    const std::pair<const char*, const char*> names[] = {
        {"abc", "900150983cd2"}, {"", "d41d8cd98f00"}, {"MEDIA-PC.local", "d562f03173a0"}};
    for (const auto& name : names) {
        FakeProvider provider;
        auto* device = NamedHostDevice<Device>::Create(name.first);
        ASSERT_EQ(InitOnLoopback(device, &provider), 0);
        ExpectIdentity(device, identity, name.second);
        // Init again: the texts are replaced, not added to.
        ASSERT_EQ(InitOnLoopback(device, &provider), 0);
        ExpectIdentity(device, identity, name.second);
        device->Release();
    }
}

TEST(MediaDevice, UdnFromTheHostName) {
    ExpectUdnsFromHostNames<CUpnpMediaServer>(kServer);
    ExpectUdnsFromHostNames<CUpnpMediaRenderer>(kRenderer);
}

// Through the exports, on this machine's own host name.
TEST(MediaDevice, ExportsOnThisMachine) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    NetMd5Context context;
    uint8_t digest[16];
    NetMd5Init(&context);
    NetMd5Update(&context, host, std::strlen(host));
    NetMd5Final(&context, digest);
    char hex[33];
    ASSERT_EQ(NetBytesToHex(digest, 16, hex, sizeof hex), 32);
    const std::string digits(hex, 12);

    CountingHost::Reset();
    CountingHost::OfferAll();
    const std::pair<IUpnpDevice* (*)(UpnpGetApiFunc), const Identity*> exports[] = {
        {GetUpnpMediaServerInterface, &kServer}, {GetUpnpMediaRendererInterface, &kRenderer}};
    for (const auto& e : exports) {
        IUpnpDevice* device = e.first(CountingHost::Api);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetConsumerType(), UPNP_CONSUMER_ROOT_DEVICE);
        EXPECT_EQ(device->GetServiceCount(), 0u);
        FakeProvider provider;
        ASSERT_EQ(InitOnLoopback(device, &provider), 0);
        ExpectIdentity(device, *e.second, digits);
        // A later failed Init keeps the identity it had.
        EXPECT_EQ(InitOnLoopback(device, nullptr), -7);
        ExpectIdentity(device, *e.second, digits);
        EXPECT_EQ(device->Release(), 0);
    }
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
    CountingHost::FailMalloc(true);
    EXPECT_EQ(GetUpnpMediaServerInterface(CountingHost::Api), nullptr);
    EXPECT_EQ(GetUpnpMediaRendererInterface(CountingHost::Api), nullptr);
    CountingHost::FailMalloc(false);
}

// A failed first Init leaves the root device's initial record: kind "none", no texts.
TEST(MediaDevice, FailedInitLeavesNoIdentity) {
    for (IUpnpDevice* device : {GetUpnpMediaServerInterface(nullptr), GetUpnpMediaRendererInterface(nullptr)}) {
        ASSERT_NE(device, nullptr);
        FakeProvider provider;
        EXPECT_EQ(device->Init(0, "127.0.0.1", 1, "/description.xml", nullptr), -7);
        EXPECT_EQ(device->Init(0, "127.0.0.1", 1, nullptr, &provider), -7);
        EXPECT_EQ(device->Init(0, "192.0.2.1", 1, "/description.xml", &provider), -2);  // not this machine's
        IUpnpDeviceDescriptor* descriptor = device->GetDescriptor();
        EXPECT_EQ(descriptor->GetKind(), UPNP_DEVICE_KIND_NONE);
        EXPECT_EQ(descriptor->GetFriendlyName(), nullptr);
        EXPECT_EQ(descriptor->GetUdn(), nullptr);
        EXPECT_EQ(descriptor->GetManufacturer(nullptr), nullptr);
        EXPECT_EQ(device->GetConsumerType(), UPNP_CONSUMER_ROOT_DEVICE);
        device->Release();
    }
}

}  // namespace
