// A real media receiver's view: a GUPnP control point (Python, inside tests/netns) finds
// the registrar of a MediaServer by its announcement, reads the device's UDN and calls
// the registrar's actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "IUpnpMediaReceiverRegistrar.h"
#include "MediaTestSupport.h"
#include "support/DeviceDoubles.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// The order matters throughout: the peer is ready before the server starts, and everything is
// stopped and released before the peer's output is judged.
TEST(RegistrarPeer, GupnpControlPointOnAMediaServer) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    // The peer starts first and must report "ready" before the server exists, because it finds the
    // device by its announcement and could miss one sent earlier.
    PeerProcess point({"/usr/bin/python3", QV_SERVICES_TEST_DIR "/gupnp_registrar_peer.py"}, 25000);
    ASSERT_TRUE(point.WaitFor("ready", 10000)) << point.Finish();

    FakeProvider provider;
    provider.deviceTemplate = kMediaServerDeviceTemplate;
    provider.serviceTemplate = kMediaServiceTemplate;
    auto* server = NamedHostDevice<CUpnpMediaServer>::Create("abc");
    ASSERT_EQ(server->Init(0, "127.0.0.1", 1, "/description.xml", &provider), 0);
    IUpnpMediaReceiverRegistrar* registrar = GetUpnpMediaReceiverRegistrarService(nullptr, server);
    ASSERT_EQ(registrar->Init("/registrar/control", "/registrar/event", "/registrar/scpd.xml", &provider), 0);
    // The registrar is initialised and added before the server starts.
    ASSERT_EQ(server->AddService(registrar), 0);
    ASSERT_EQ(server->Start(), 0);
    ASSERT_EQ(registrar->Start(), 0);

    const bool done = point.WaitFor("done", 20000);
    // Finish and the releases come before the first assertion on the outcome, so a peer that timed
    // out does not leave the device running.
    const std::string& out = point.Finish();
    server->Stop();
    registrar->Release();
    server->Release();
    ASSERT_TRUE(done) << out;
    // The last twelve digits, 900150983cd2, are the first six bytes of the MD5 of "abc", the name
    // given to Create.
    EXPECT_NE(out.find("device uuid:1ce6a023-e2cc-43bc-80c0-900150983cd2 "
                       "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("answer IsAuthorized 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("answer IsValidated 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("answer RegisterDevice 1\n"), std::string::npos) << out;
    // The peer also has to see a refused action, not just the three answers.
    EXPECT_NE(out.find("fault 401 Invalid Action\n"), std::string::npos) << out;
}

}  // namespace
