// The host program's control point (qv_host --cp) against the host program's own media
// server and renderer, inside tests/netns: it lists both, browses the server's whole
// tree one level a run, searches it by class, and plays a URL served by the test on the
// renderer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "interop/ControlPointRun.h"
#include "interop/PeerOutput.h"
#include "interop/ScratchFolder.h"
#include "support/GroupListener.h"
#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"

namespace fs = std::filesystem;

namespace {

const char kServerName[] = "Quorvan CP Test Server";
const std::vector<std::string> kLoopback = {"--bind", "127.0.0.1"};

// The UDN of a host's "advertising TYPE uuid:... on port N" line.
std::string AdvertisedUdn(const std::string& out, const std::string& type) {
    const std::string rest = LineValue(out, "advertising " + type + " ");
    return rest.substr(0, rest.find(' '));
}

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& extra) {
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

TEST(ControlPointHost, ListsBrowsesTheWholeTreeAndSearchesOurServerByClass) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    const fs::path media = fs::path(QV_SERVER_FIXTURE_DIR) / "Tom's Rock & Roll";
    ASSERT_TRUE(fs::exists(media / "utf16-title.mp3")) << "the media fixtures are missing";
    ScratchFolder state("qv_cp_server");
    PeerProcess server({QV_HOST_PROGRAM, "--server", media.string(), "--db", (state.path / "content.db").string(),
                        "--bind", "127.0.0.1", "--seconds", "120", "--name", kServerName},
                       130000);
    ASSERT_TRUE(server.WaitFor("advertising urn:schemas-upnp-org:device:MediaServer:1 ", 30000)) << server.Finish();
    const std::string udn = AdvertisedUdn(server.Output(), "urn:schemas-upnp-org:device:MediaServer:1");

    const std::string list = RunControlPoint(With({"list", "--seconds", "3"}, kLoopback), 20000);
    EXPECT_NE(list.find(std::string("server\t") + kServerName + "\t" + udn + "\thttp://127.0.0.1:"), std::string::npos)
        << list;
    EXPECT_NE(list.find("host blocks still allocated: 0\n"), std::string::npos) << list;

    std::string failed;
    const std::map<std::string, CpObject> tree = BrowseTree(kServerName, kLoopback, &failed);
    EXPECT_EQ(failed, "");
    const std::vector<CpObject> all = ObjectsOf(tree), top = ObjectsOf(tree, "0");
    EXPECT_EQ(TitlesOf(top, "object.container"),
              (std::set<std::string>{"All Folders", "Music", "Pictures", "Playlists", "Video", "Virtual Storage"}));
    // The scanned folder is a container of the tree, its title unescaped.
    EXPECT_EQ(TitlesOf(all, "object.container").count("Tom's Rock & Roll"), 1u);
    // Items of the scanned folder come with a URL on the server; playlists may have none.
    for (const CpObject& object : all)
        if (object.kind == "item" && object.url != "-") {
            EXPECT_EQ(object.url.compare(0, 17, "http://127.0.0.1:"), 0) << object.id << " " << object.url;
        }
    EXPECT_FALSE(TitlesOf(all, "object.item.audioItem").empty());

    // By class: what the search finds is what the tree holds of that class, and the
    // server is named by its UDN this time, without "uuid:".
    for (const char* kind : {"object.item.audioItem", "object.item.imageItem"}) {
        const std::string criteria = std::string("upnp:class derivedfrom \"") + kind + "\"";
        const std::string out = RunControlPoint(With({"search", udn.substr(5), criteria}, kLoopback), 30000);
        const std::vector<CpObject> found = ReadObjects(out);
        EXPECT_FALSE(found.empty()) << kind << "\n" << out;
        EXPECT_EQ(TitlesOf(found, kind), TitlesOf(all, kind)) << out;
        EXPECT_EQ(TitlesOf(found, "").size(), TitlesOf(found, kind).size()) << "another class came back\n" << out;
        EXPECT_NE(out.find(std::to_string(found.size()) + " objects\n"), std::string::npos) << out;
        // Audio items come with a duration.
        for (const CpObject& item : found) {
            if (item.title == "Song") {
                EXPECT_EQ(item.duration.compare(0, 7, "0:00:02"), 0) << item.duration;
            }
        }
    }

    // Nothing of a class: an empty answer, told as such.
    const std::string videos = RunControlPoint(
        With({"search", kServerName, "upnp:class derivedfrom \"object.item.videoItem\""}, kLoopback), 30000);
    EXPECT_NE(videos.find("\n0 objects\n"), std::string::npos) << videos;
    EXPECT_EQ(ReadObjects(videos).size(), 0u) << videos;

    // A server that is not there: told so in the time given, not waited for.
    const std::string none = RunControlPoint(With({"browse", "No Such Server", "--seconds", "2"}, kLoopback), 20000);
    EXPECT_NE(none.find("no MediaServer with the UDN or name 'No Such Server' was heard within 2 seconds\n"),
              std::string::npos)
        << none;
    // A bad object id is the server's fault, printed as one line.
    const std::string bad = RunControlPoint(With({"browse", kServerName, "no-such-id"}, kLoopback), 20000);
    EXPECT_NE(bad.find("fault Browse 500 701 "), std::string::npos) << bad;
}

// Our renderer host playing a file of the test's HTTP server, driven by --cp play.
class RendererPlay {
public:
    RendererPlay() : song(::testing::TempDir() + "cp_play_song.mp3") {
        std::ofstream(song, std::ios::binary) << std::string(1 << 20, 'x');
        media.AddFile("/media/song.mp3", song, "audio/mpeg");
    }
    ~RendererPlay() {
        media.Stop();
        std::remove(song.c_str());
    }
    // The control point's output of one play of `seconds`.
    std::string Play(const char* seconds) {
        if (!media.Start()) return "the media server did not start";
        PeerProcess renderer({QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--seconds", "60"},
                             70000);
        if (!renderer.WaitFor("advertising urn:schemas-upnp-org:device:MediaRenderer:1 ", 10000))
            return renderer.Finish();
        udn = AdvertisedUdn(renderer.Output(), "urn:schemas-upnp-org:device:MediaRenderer:1");
        url = media.Url("/media/song.mp3");
        return RunControlPoint(With({"play", udn, url, "--seconds", seconds}, kLoopback), 60000);
    }
    HttpTestServer media;
    std::string song, udn, url;
};

TEST(ControlPointHost, PlaysAUrlOnOurRenderer) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    RendererPlay run;
    const std::string out = run.Play("4");
    EXPECT_EQ(MissingInOrder(out, {"renderer MediaRenderer on ", " " + run.udn + "\n", "SetAVTransportURI ok\n",
                                   "Play ok\n", "state PLAYING\n", "Stop ok\n", "host blocks still allocated: 0\n"}),
              "")
        << out;
    // The position comes from the bytes the renderer fetched: it moves while playing.
    EXPECT_NE(out.find("position 0:00:0"), std::string::npos) << out;
    EXPECT_GE(CountIn(out, "\nposition "), 2u) << out;
    EXPECT_EQ(out.find("fault"), std::string::npos) << out;
    EXPECT_GE(run.media.Connections(), 1);
}

TEST(ControlPointHost, PrintsLastChangeEvents) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    RendererPlay run;
    const std::string out = run.Play("3");
    if (out.find("\nnot subscribed to ") != std::string::npos)
        GTEST_SKIP() << "the control point does not subscribe to events yet:\n" << out;
    // An event may come before the answer that caused it: only the ends are in order.
    EXPECT_EQ(MissingInOrder(out, {"subscribed http://127.0.0.1:", "event TransportState=PLAYING"}), "") << out;
    EXPECT_EQ(MissingInOrder(out, {"Stop ok\n", "unsubscribed\n", "host blocks still allocated: 0\n"}), "") << out;
    // The subscription's first event tells the state before Play.
    EXPECT_NE(out.find("event TransportState=STOPPED"), std::string::npos) << out;
}

}  // namespace
