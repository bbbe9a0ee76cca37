// A GUPnP MediaServer and MediaRenderer (Python, GUPnP 1.6 and GUPnPAV's DIDL-Lite
// writer, gupnp_media_peer.py) on loopback inside tests/netns, listed, browsed whole,
// searched and played on by the host program's control point (qv_host --cp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "interop/ControlPointRun.h"
#include "interop/PeerOutput.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace {

// Each test gets a peer process of its own from the fixture, runs the host's control point against
// it, and then checks the text both have printed. The control point's output shows what it made of
// the peer's answers, and the peer's log shows what reached it. The names and UDNs must stay equal
// to those the peer announces, since the tests address its devices by either one.
const char kServer[] = "GUPnP Media Server Peer";
const char kServerUdn[] = "uuid:2f1e0d9c-8b7a-4654-9321-0fedcba98765";
const char kRenderer[] = "GUPnP Media Renderer Peer";
const char kRendererUdn[] = "uuid:3a2b1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d";
const std::vector<std::string> kLoopback = {"--bind", "127.0.0.1"};

// The binding goes last, so the command and its operands keep their places in front.
std::vector<std::string> With(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), kLoopback.begin(), kLoopback.end());
    return arguments;
}

// The object lines of an output, as printed.
std::vector<std::string> ObjectLines(const std::string& out) {
    std::vector<std::string> lines;
    // A container gives four fields and an item six. The order of ReadObjects is kept, so
    // comparing with a vector checks the order of the results too.
    for (const CpObject& o : ReadObjects(out))
        lines.push_back(o.kind + "\t" + o.id + "\t" + o.title + "\t" + o.className +
                        (o.kind == "item" ? "\t" + o.url + "\t" + o.duration : ""));
    return lines;
}

class GupnpMediaPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps gtest from running the test's body, so the tests
        // use peer without a null check.
        if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
        ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
        peer = std::make_unique<PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_media_peer.py", "50"}, 60000);
        ASSERT_TRUE(peer->WaitFor("ready\n", 10000)) << peer->Finish();
    }
    std::unique_ptr<PeerProcess> peer;
};

TEST_F(GupnpMediaPeer, ControlPointListsBrowsesTheWholeTreeAndSearches) {
    const std::string list = RunControlPoint(With({"list", "--seconds", "3"}), 20000);
    EXPECT_NE(list.find(std::string("server\t") + kServer + "\t" + kServerUdn + "\thttp://127.0.0.1:"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find(std::string("renderer\t") + kRenderer + "\t" + kRendererUdn + "\thttp://127.0.0.1:"),
              std::string::npos)
        << list;
    // The line break in front makes the number whole: "12 devices" would not pass.
    EXPECT_NE(list.find("\n2 devices\n"), std::string::npos) << list;

    std::string failed;
    const std::map<std::string, CpObject> tree = BrowseTree(kServer, kLoopback, &failed);
    EXPECT_EQ(failed, "");
    std::set<std::string> lines;
    // The parent's id comes first, so an object under the wrong container fails, while the set
    // leaves the order of the walk open. Containers have an empty URL and duration, so their lines
    // end in the two separating spaces.
    for (const CpObject& o : ObjectsOf(tree))
        lines.insert(o.parent + " " + o.kind + " " + o.id + " " + o.title + " " + o.className + " " + o.url + " " +
                     o.duration);
    // GUPnPAV writes durations in whole seconds; "&" comes back unescaped.
    EXPECT_EQ(lines, (std::set<std::string>{
                         "0 container music Music object.container.storageFolder  ",
                         "0 container photos Photos object.container.storageFolder  ",
                         "music item track1 First Song object.item.audioItem.musicTrack http://127.0.0.1:9/first.mp3 "
                         "0:03:25.000",
                         "music item track2 Second & Last object.item.audioItem.musicTrack "
                         "http://127.0.0.1:9/second.mp3 1:02:03.000",
                         "photos item photo1 Sunset object.item.imageItem.photo http://127.0.0.1:9/sunset.jpg -",
                     }));

    // By UDN this time.
    const std::string audio =
        RunControlPoint(With({"search", kServerUdn, "upnp:class derivedfrom \"object.item.audioItem\""}), 20000);
    // The criterion takes in derived classes: both musicTrack items match audioItem, the photo and
    // the containers do not.
    EXPECT_EQ(
        ObjectLines(audio),
        (std::vector<std::string>{
            "item\ttrack1\tFirst Song\tobject.item.audioItem.musicTrack\thttp://127.0.0.1:9/first.mp3\t0:03:25.000",
            "item\ttrack2\tSecond & Last\tobject.item.audioItem.musicTrack\thttp://127.0.0.1:9/second.mp3\t"
            "1:02:03.000"}))
        << audio;
    EXPECT_NE(audio.find("\n2 objects\n"), std::string::npos) << audio;

    const std::string missing = RunControlPoint(With({"browse", kServer, "nosuch"}), 20000);
    // The line gives the action, the HTTP status, the UPnP error code and its text.
    EXPECT_NE(missing.find("\nfault Browse 500 701 No such object\n"), std::string::npos) << missing;
    EXPECT_NE(missing.find("host blocks still allocated: 0\n"), std::string::npos) << missing;
    // The peer's log comes through a pipe and may lag behind the control point's exit. Once the
    // Search line is read, the log of the tree browse before it is there for the count below.
    EXPECT_TRUE(peer->WaitFor("action Search upnp:class derivedfrom \"object.item.audioItem\"\n", 5000))
        << peer->Output();
    // Every browse asked for direct children.
    EXPECT_EQ(CountIn(peer->Output(), "BrowseMetadata"), 0u) << peer->Output();
}

TEST_F(GupnpMediaPeer, ControlPointPlaysOnTheRenderer) {
    const std::string url = "http://127.0.0.1:9/song.mp3?a=1&b=2";
    const std::string out = RunControlPoint(With({"play", kRenderer, url, "--seconds", "3"}), 30000);
    EXPECT_EQ(MissingInOrder(out, {std::string("renderer ") + kRenderer + " " + kRendererUdn + "\n",
                                   "SetAVTransportURI ok\n", "Play ok\n", "state PLAYING\n",
                                   "position 0:00:01 of 0:01:00\n", "Stop ok\n", "host blocks still allocated: 0\n"}),
              "")
        << out;
    // The peer saw the URL whole (its "&" escaped on the way) and a Stop after the Play.
    EXPECT_TRUE(peer->WaitFor("action Stop\n", 5000)) << peer->Output();
    // Stop is the last action of the run, so after the wait above the two earlier ones can be
    // looked for as well.
    EXPECT_EQ(
        MissingInOrder(peer->Output(), {"action SetAVTransportURI " + url + "\n", "action Play 1\n", "action Stop\n"}),
        "")
        << peer->Output();
}

TEST_F(GupnpMediaPeer, PrintsLastChangeEvents) {
    const std::string out =
        RunControlPoint(With({"play", kRendererUdn, "http://127.0.0.1:9/a.mp3", "--seconds", "2"}), 30000);
    // The control point's own line decides, so the checks below run as soon as it subscribes.
    if (out.find("\nnot subscribed to ") != std::string::npos)
        GTEST_SKIP() << "the control point does not subscribe to events yet:\n" << out;
    // An event may come before the answer that caused it: only the ends are in order.
    EXPECT_EQ(MissingInOrder(out, {"subscribed http://127.0.0.1:", "event TransportState=PLAYING duration=0:01:00\n"}),
              "")
        << out;
    // This order is checked apart from the events: the subscription ends after the Stop, and the
    // block count comes last.
    EXPECT_EQ(MissingInOrder(out, {"Stop ok\n", "unsubscribed\n", "host blocks still allocated: 0\n"}), "") << out;
}

}  // namespace
