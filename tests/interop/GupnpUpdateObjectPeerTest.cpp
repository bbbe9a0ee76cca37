// The host program as a media server over the scanned fixture folder, edited by a GUPnP
// control point (Python, tag values written by GUPnPAV) inside tests/netns: it renames a
// scanned track with UpdateObject, sees the title in BrowseMetadata and SystemUpdateID
// rise, and is refused a wrong current value, a change of the server's own res URL and
// a 70 KB fragment, after which the server still answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "interop/PeerOutput.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace fs = std::filesystem;

namespace {

TEST(MediaServerPeer, GupnpControlPointRenamesAScannedTrack) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    const fs::path media = fs::path(QV_SERVER_FIXTURE_DIR) / "Tom's Rock & Roll";
    ASSERT_TRUE(fs::exists(media)) << "the media fixtures are missing";
    // The database of its own: the edit lives there, the shared files stay as they are.
    char state[] = "/tmp/qv_update_peer_XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    const std::string db = std::string(state) + "/content.db";

    // Through a shell that tells its pid and becomes the host, so that the test can stop
    // it once the control point is done.
    PeerProcess host({"/bin/sh", "-c", "echo \"pid $$\"; exec \"$0\" \"$@\"", QV_HOST_PROGRAM, "--server",
                      media.string(), "--db", db, "--bind", "127.0.0.1", "--seconds", "60"},
                     70000);
    ASSERT_TRUE(host.WaitFor("advertising urn:schemas-upnp-org:device:MediaServer:1", 15000)) << host.Finish();

    PeerProcess point({"/usr/bin/python3", std::string(QV_INTEROP_DIR) + "/gupnp_update_object_peer.py"}, 30000);
    const bool finished = point.WaitFor("done", 30000);
    const std::string out = point.Finish();
    ASSERT_TRUE(finished) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;

    EXPECT_EQ(LineValue(out, "\nrename "), "ok") << out;
    EXPECT_EQ(LineValue(out, "\ntitle "), "Renamed by GUPnP \xe2\x98\x83") << out;
    const std::string ids = LineValue(out, "\nupdate-id ");
    const size_t space = ids.find(' ');
    ASSERT_NE(space, std::string::npos) << out;
    EXPECT_GT(std::stol(ids.substr(space + 1)), std::stol(ids.substr(0, space))) << out;
    EXPECT_EQ(LineValue(out, "\nwrong-current "), "712") << out;
    // The stored res has no text of its own: the server's URL is not a current value.
    EXPECT_EQ(LineValue(out, "\nown-res "), "712") << out;
    // The fragment does not fit, so the lists no longer pair up: no answer from the
    // action, and the device's own fault.
    EXPECT_EQ(LineValue(out, "\nhuge "), "501") << out;
    const std::string still = LineValue(out, "\nstill ");
    EXPECT_EQ(still.compare(0, 21, "Renamed by GUPnP \xe2\x98\x83 "), 0) << out;

    const std::string pid = LineValue(host.Output(), "pid ");
    ASSERT_NE(pid, "(none)") << host.Output();
    ASSERT_EQ(kill(std::stoi(pid), SIGINT), 0);
    const std::string hostOut = host.Finish();
    EXPECT_NE(hostOut.find("host blocks still allocated: 0\n"), std::string::npos) << hostOut;
    fs::remove_all(state);
}

}  // namespace
