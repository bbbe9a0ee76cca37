// Real peers against a root device that the host program advertises from the template
// folder tools/device/: GSSDP's gssdp-discover and a GUPnP control point in Python see it
// come and go, and xmllint accepts every description it serves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/platform/OsPrimitives.h"
#include "support/DeviceDoubles.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace {

const char kUdn[] = "7b4f3c1e-2d9a-4e8b-9c71-5a6d0e3f2b14";
const char kType[] = "urn:schemas-upnp-org:device:Basic:1";

// The host program advertising the device on loopback for `seconds`.
std::vector<std::string> HostCommand(int seconds) {
    return {QV_HOST_PROGRAM, "--device", QV_DEVICE_DIR, "--bind", "127.0.0.1",
            "--udn", kUdn, "--seconds", std::to_string(seconds)};
}

// The port of the host's "advertising ... on port <n>" line, or 0.
uint16_t AdvertisedPort(PeerProcess& host) {
    if (!host.WaitFor(" on port ", 5000)) return 0;
    const std::string& out = host.Output();
    const size_t at = out.find(" on port ") + 9;
    if (out.find('\n', at) == std::string::npos && !host.WaitFor("\n", 1000)) return 0;
    return static_cast<uint16_t>(std::strtoul(host.Output().c_str() + at, nullptr, 10));
}

// The body of a GET, or empty.
std::string Fetch(uint16_t port, const std::string& path) {
    const std::string response = HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const size_t end = response.find("\r\n\r\n");
    if (response.compare(0, 15, "HTTP/1.1 200 OK") != 0 || end == std::string::npos) return std::string();
    return response.substr(end + 4);
}

TEST(RootDevicePeer, GssdpDiscoverSeesAliveAndByeBye) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("gssdp-discover")) << "gupnp-tools is not installed";
    PeerProcess peer({"gssdp-discover", "-i", "lo", "-n", "8", "-m", "all"}, 12000);
    ASSERT_TRUE(peer.WaitFor("Showing", 5000)) << peer.Finish();
    OsSleep(300);  // it prints before its socket is fully up

    PeerProcess host(HostCommand(2), 8000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    const std::string usn = std::string("uuid:") + kUdn + "::upnp:rootdevice";
    ASSERT_TRUE(peer.WaitFor(usn, 4000)) << peer.Finish();
    ASSERT_TRUE(host.WaitFor("stopped", 5000)) << host.Finish();
    const bool gone = peer.WaitFor("resource unavailable", 3000);
    const std::string& out = peer.Finish();
    EXPECT_TRUE(gone) << out;
    const size_t available = out.find("resource available");
    ASSERT_NE(available, std::string::npos) << out;
    EXPECT_NE(out.find("http://127.0.0.1:", available), std::string::npos) << out;
    EXPECT_NE(out.find(usn, out.find("resource unavailable")), std::string::npos) << out;
    EXPECT_NE(host.Finish().find("host blocks still allocated: 0"), std::string::npos) << host.Finish();
}

TEST(RootDevicePeer, GupnpControlPointReadsTheDescription) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    PeerProcess point({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_control_point.py", "lo", "12"}, 15000);
    ASSERT_TRUE(point.WaitFor("ready", 8000)) << point.Finish();

    PeerProcess host(HostCommand(3), 10000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    const std::string expected = std::string("available uuid:") + kUdn + "|" + kType + "|Basic on ";
    ASSERT_TRUE(point.WaitFor(expected, 5000)) << point.Finish();
    const bool gone = point.WaitFor(std::string("unavailable uuid:") + kUdn, 8000);
    EXPECT_TRUE(gone) << point.Finish();
    host.Finish();
}

// A control point that starts after the device finds it by searching: the host's
// discoverer hands the search to the device, which answers by unicast.
TEST(RootDevicePeer, GupnpControlPointFindsTheDeviceBySearching) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    PeerProcess host(HostCommand(6), 12000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    OsSleep(500);  // its own alive messages are past
    PeerProcess point({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_control_point.py", "lo", "10"}, 12000);
    const std::string expected = std::string("available uuid:") + kUdn + "|" + kType + "|Basic on ";
    EXPECT_TRUE(point.WaitFor(expected, 6000)) << point.Finish() << host.Output();
}

// gssdp-discover started after the device's alive messages searches for root devices:
// the host's discoverer hands the search to the device, whose unicast answer it reports.
TEST(RootDevicePeer, GssdpDiscoverGetsTheSearchAnswer) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("gssdp-discover")) << "gupnp-tools is not installed";
    PeerProcess host(HostCommand(6), 12000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    OsSleep(500);  // its own alive messages are past
    PeerProcess peer({"gssdp-discover", "-i", "lo", "-t", "upnp:rootdevice", "-n", "4"}, 8000);
    const std::string usn = std::string("uuid:") + kUdn + "::upnp:rootdevice";
    const bool found = peer.WaitFor(usn, 6000);
    const std::string& out = peer.Finish();
    EXPECT_TRUE(found) << out << host.Output();
    EXPECT_NE(out.find("resource available"), std::string::npos) << out;
    EXPECT_NE(out.find("http://127.0.0.1:"), std::string::npos) << out;
    host.Finish();
}

TEST(RootDevicePeer, XmllintAcceptsTheDescriptions) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("xmllint")) << "libxml2-utils is not installed";
    PeerProcess host(HostCommand(3), 10000);
    const uint16_t port = AdvertisedPort(host);
    ASSERT_NE(port, 0) << host.Finish();
    for (const char* path : {"/description.xml", "/DESCRIPTION.XML", "/scpd.xml"}) {
        const std::string document = Fetch(port, path);
        ASSERT_FALSE(document.empty()) << path;
        char file[] = "/tmp/qv_description_XXXXXX";
        const int fd = mkstemp(file);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
        close(fd);
        PeerProcess lint({"xmllint", "--noout", file}, 5000);
        const std::string complaints = lint.Finish();
        unlink(file);
        EXPECT_EQ(complaints, "") << path << "\n" << document;
    }
    // The host serves its folder and nothing beside it.
    for (const char* path : {"/../device/scpd.xml", "/%2e%2e/device/scpd.xml", "/%2E%2E%2Fdevice%2Fscpd.xml",
                             "/scpd.xml%00", "/./scpd.xml", "/%5c..%5cdevice%5cscpd.xml"})
        EXPECT_EQ(Fetch(port, path), "") << path;
    host.Finish();
}

}  // namespace
