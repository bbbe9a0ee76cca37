// The host program's echo service on its root device, driven by real peers inside
// tests/netns: a GUPnP control point (Python) calls its actions, reads its faults and
// receives its events; curl checks the subscription answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace {

// The host program on loopback for `seconds`.
std::vector<std::string> HostCommand(int seconds) {
    // The host ends by itself after this time. Callers give PeerProcess a longer limit (15 s under
    // 25 s, 4 s under 15 s), or the closing lines would not be read.
    return {QV_HOST_PROGRAM, "--device", QV_DEVICE_DIR, "--bind", "127.0.0.1", "--seconds",
            std::to_string(seconds)};
}

TEST(ServicePeer, GupnpControlPointCallsFaultsAndEvents) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    // The control point is ready before the host starts, so it is already listening when the host
    // first advertises.
    PeerProcess point({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_service_peer.py", "5"}, 30000);
    ASSERT_TRUE(point.WaitFor("ready", 10000)) << point.Finish();
    PeerProcess host(HostCommand(15), 25000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    // The result is kept and asserted only after Finish(), so that a failure shows the whole
    // output.
    const bool done = point.WaitFor("done", 20000);
    const std::string& out = point.Finish();
    ASSERT_TRUE(done) << out;

    EXPECT_NE(out.find("echo True a <b> & c|9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fault 800 |Echo & Trouble <800>|\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fault 606 |Action not authorized|\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fault 718 |Unknown Error|\n"), std::string::npos) << out;
    // The initial event, then one per Increment, each once and in order: a SEQ gap would
    // have made the control point subscribe again and hear the current value twice.
    std::string events;
    // The prefix "event " is 6 characters long, so "event 3" and its line break add "3 ". Without
    // a closing break, substr stops at the end of the text.
    for (size_t at = out.find("event "); at != std::string::npos; at = out.find("event ", at + 1))
        events += out.substr(at + 6, out.find('\n', at) - at - 6) + " ";
    // One comparison covers loss, repeats and order: a lost 3 would give "0 1 2 4 5 ".
    EXPECT_EQ(events, "0 1 2 3 4 5 ") << out;
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;
}

TEST(ServicePeer, CurlSubscribeAndUnsubscribe) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("curl"));
    // All ten curl calls below must fit into these 4 seconds.
    PeerProcess host(HostCommand(4), 15000);
    ASSERT_TRUE(host.WaitFor(" on port ", 5000)) << host.Finish();
    ASSERT_TRUE(host.WaitFor("\n", 1000));
    std::smatch port;
    // The match points into this string, so it needs a name and must outlive port; the same holds
    // for granted and sid.
    const std::string advertised = host.Output();
    // The line break in the pattern keeps a half-read port number from matching.
    ASSERT_TRUE(std::regex_search(advertised, port, std::regex(" on port ([0-9]+)\n"))) << advertised;
    const std::string url = "http://127.0.0.1:" + port[1].str() + "/event/echo";
    const auto curl = [&](const std::string& method, const std::vector<std::string>& headers) {
        std::vector<std::string> argv{"curl", "-s", "-i", "-m", "5", "-X", method};
        for (const std::string& h : headers) {
            argv.push_back("-H");
            argv.push_back(h);
        }
        argv.push_back(url);
        PeerProcess peer(argv, 10000);
        // With -i the answer starts with its status line. "not started" matches no expected
        // status, so a curl that cannot run fails the test.
        return peer.Started() ? peer.Finish() : std::string("not started");
    };

    const std::string granted =
        curl("SUBSCRIBE", {"CALLBACK: <http://127.0.0.1:9/evt>", "NT: upnp:event", "TIMEOUT: Second-600"});
    ASSERT_EQ(granted.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << granted;
    std::smatch sid;
    ASSERT_TRUE(std::regex_search(granted, sid, std::regex("\r\nSID: (uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                           "[0-9a-f]{4}-[0-9a-f]{12})\r\n")))
        << granted;
    EXPECT_NE(granted.find("\r\nTIMEOUT: Second-600\r\n"), std::string::npos) << granted;

    // A renewal sends the SID alone. It keeps that SID, and without a TIMEOUT of its own it gets
    // 1800 seconds, not the 600 granted before.
    const std::string renewed = curl("SUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_EQ(renewed.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << renewed;
    EXPECT_NE(renewed.find("\r\nSID: " + sid[1].str() + "\r\nTIMEOUT: Second-1800\r\n"), std::string::npos)
        << renewed;
    // The first four differ from the granted request in their callback: its network, a host name
    // or the scheme. The fifth has no callback, and the last renews an unknown SID.
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"CALLBACK: <http://10.199.0.2:9/evt>", "NT: upnp:event"},  // another interface's network
             {"CALLBACK: <http://203.0.113.5/evt>", "NT: upnp:event"},
             {"CALLBACK: <http://localhost:9/evt>", "NT: upnp:event"},
             {"CALLBACK: <https://127.0.0.1:9/evt>", "NT: upnp:event"},
             {"NT: upnp:event"},
             {"SID: uuid:00000000-0000-0000-0000-000000000000"}}) {
        const std::string answer = curl("SUBSCRIBE", refused);
        EXPECT_EQ(answer.rfind("HTTP/1.1 412 ", 0), 0u) << refused[0] << "\n" << answer;
    }
    const std::string gone = curl("UNSUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_EQ(gone.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << gone;
    // The same SID is refused now, which shows that the first call really removed the
    // subscription.
    const std::string again = curl("UNSUBSCRIBE", {"SID: " + sid[1].str()});
    EXPECT_EQ(again.rfind("HTTP/1.1 412 ", 0), 0u) << again;
    // Finish() waits for the host's own end, where the block count must follow "stopped" directly.
    const std::string& hostOut = host.Finish();
    EXPECT_NE(hostOut.find("stopped\nhost blocks still allocated: 0"), std::string::npos) << hostOut;
}

}  // namespace
