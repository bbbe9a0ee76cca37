// gssdp-discover (GUPnP's SSDP tool) must see our NOTIFYs: alive as available with its
// USN and LOCATION, byebye as unavailable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/ssdp/CSsdpSender.h"
#include "core/platform/OsPrimitives.h"
#include "support/PeerProcess.h"

using Quorvan::Nevrasca::INetSocket;

TEST(SsdpPeer, GssdpDiscoverSeesAliveAndByeBye) {
    const char* harness = std::getenv("QV_NETNS");
    // Any value other than exactly "1" skips the test. Past this point a missing tool is a
    // failure, not a skip.
    if (!harness || std::strcmp(harness, "1") != 0) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("gssdp-discover")) << "gupnp-tools is not installed";

    PeerProcess peer({"gssdp-discover", "-i", "lo", "-n", "6", "-m", "all"}, 10000);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitFor("Showing", 5000)) << peer.Finish();
    OsSleep(300);  // it prints before its socket is fully up

    INetSocket* socket = NetCreateSocket(nullptr);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(socket->Open("239.255.255.250", 1900, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP,
                           NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    CSsdpSender sender(nullptr, socket);
    const char* location = "http://127.0.0.1:4004/description.xml";
    const char* udn = "5543bc25-6f9a-4dc4-896c-0123456789ab";
    // Both NOTIFYs carry the same type, location and udn; only the flag differs: false announces
    // the device, true withdraws it.
    ASSERT_EQ(sender.SendNotify("upnp:rootdevice", false, location, udn, "Linux/6 UPnP/1.0 Test/1"), 0);
    ASSERT_TRUE(peer.WaitFor("resource available", 3000)) << peer.Finish();
    ASSERT_EQ(sender.SendNotify("upnp:rootdevice", true, location, udn, "Linux/6 UPnP/1.0 Test/1"), 0);
    // Kept rather than asserted, so that the peer is finished and the socket destroyed before the
    // result is judged.
    const bool gone = peer.WaitFor("resource unavailable", 3000);
    const std::string& out = peer.Finish();
    socket->Destroy();

    EXPECT_TRUE(gone) << out;
    const std::string usn = std::string("uuid:") + udn + "::upnp:rootdevice";
    const size_t available = out.find("resource available");
    const size_t unavailable = out.find("resource unavailable");
    // The two phrases can't be confused: "resource unavailable" does not contain "resource
    // available".
    ASSERT_NE(available, std::string::npos);
    EXPECT_NE(out.find(usn, available), std::string::npos) << out;
    EXPECT_NE(out.find(location, available), std::string::npos) << out;
    // The search starts at the byebye line, so the USN printed for alive can't satisfy it. If that
    // line never came, the offset is npos, the search finds nothing and this fails too.
    EXPECT_NE(out.find(usn, unavailable), std::string::npos) << out;
}
