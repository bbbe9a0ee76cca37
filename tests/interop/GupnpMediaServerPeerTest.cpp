// The host program as a media server over a scanned fixture folder, inside tests/netns:
// a GUPnP control point (Python, GUPnPAV's DIDL-Lite parser) finds it, browses its whole
// tree and searches it by class; the host's own defaults (XDG user-dirs, the XDG state
// folder) and its clean stop on SIGTERM are checked beside that.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interop/ScratchFolder.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace fs = std::filesystem;

namespace {

// The fixture folder's name becomes a container title that needs escaping.
const char kFolderTitle[] = "Tom's Rock & Roll";

std::string CdsPeerScript() {
    const std::string dir = QV_INTEROP_DIR;
    return dir + "/../services/cds/gupnp_cds_peer.py";
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// What every run of the server prints as it ends: the database closed, no block left.
void ExpectCleanEnd(const std::string& out) {
    EXPECT_NE(out.find("database closed\nstopped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("host blocks still allocated: 0\n"), std::string::npos) << out;
}

TEST(MediaServerPeer, GupnpControlPointBrowsesAndSearchesTheScannedFolder) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    const fs::path media = fs::path(QV_SERVER_FIXTURE_DIR) / kFolderTitle;
    ASSERT_TRUE(fs::exists(media / "utf16-title.mp3")) << "the media fixtures are missing";
    ScratchFolder state("qv_server_peer");
    const std::string db = (state.path / "content.db").string();

    // Through a shell that tells its pid and becomes the host, so that the test can stop
    // it with SIGINT as a user would.
    PeerProcess host({"/bin/sh", "-c", "echo \"pid $$\"; exec \"$0\" \"$@\"", QV_HOST_PROGRAM, "--server",
                      media.string(), "--db", db, "--bind", "127.0.0.1", "--seconds", "60", "--name",
                      "Tom's & Jerry's"},
                     70000);
    ASSERT_TRUE(host.WaitFor("advertising urn:schemas-upnp-org:device:MediaServer:1", 15000)) << host.Finish();
    // Not a terminal: the progress comes as whole lines, the last one with the totals.
    EXPECT_NE(host.Output().find("sharing " + fs::canonical(media).string() + "\n"), std::string::npos)
        << host.Output();
    EXPECT_EQ(host.Output().find('\r'), std::string::npos) << host.Output();
    const std::vector<std::string> done = Lines(host.Output(), "scan done: ");
    ASSERT_EQ(done.size(), 1u) << host.Output();
    EXPECT_EQ(done[0].find(", 0 added"), std::string::npos) << done[0];

    PeerProcess point({"/usr/bin/python3", CdsPeerScript()}, 30000);
    const bool finished = point.WaitFor("done", 30000);
    const std::string out = point.Finish();
    ASSERT_TRUE(finished) << out;
    EXPECT_EQ(out.find("unparsed"), std::string::npos) << out;
    EXPECT_EQ(out.find("childcount"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;

    // Every fixture that a detector knows is reached, below the folder's own container,
    // with titles as they were written.
    const std::vector<std::string> objects = Lines(out, "object ");
    const auto reached = [&](const std::string& classPrefix, const std::string& title) {
        for (const std::string& o : objects) {
            const size_t bar = o.rfind('|');
            const std::string cls = o.substr(0, bar).substr(o.substr(0, bar).rfind('|') + 1);
            if (cls.compare(0, classPrefix.size(), classPrefix) == 0 && o.substr(bar + 1) == title) return true;
        }
        return false;
    };
    EXPECT_TRUE(reached("object.container", kFolderTitle)) << out;
    EXPECT_TRUE(reached("object.item.audioItem", "Grüße ☃")) << out;
    EXPECT_TRUE(reached("object.item.audioItem", "Song")) << out;
    EXPECT_TRUE(reached("object.item.imageItem", "A sunny day") || reached("object.item.imageItem", "exif-II"))
        << out;
    EXPECT_EQ(out.find("|.probe"), std::string::npos) << out;
    // The class search gives audio items only, each of the folder's audio files among them.
    const std::vector<std::string> found = Lines(out, "search ");
    size_t audioFiles = 0;
    for (const auto& entry : fs::directory_iterator(media)) {
        const std::string ext = entry.path().extension().string();
        audioFiles += ext == ".mp3" || ext == ".mp2" || ext == ".wav";
    }
    EXPECT_EQ(found.size(), audioFiles) << out;
    for (const std::string& f : found) EXPECT_EQ(f.compare(0, 21, "object.item.audioItem"), 0) << f;

    // Its byebye goes out as it stops.
    GroupListener group(false);
    const std::vector<std::string> pid = Lines(host.Output(), "pid ");
    ASSERT_EQ(pid.size(), 1u) << host.Output();
    ASSERT_EQ(kill(std::stoi(pid[0]), SIGINT), 0);
    const std::string hostOut = host.Finish();
    ExpectCleanEnd(hostOut);
    if (group.ok()) {
        bool byebye = false;
        for (const std::string& d : group.Collect(500))
            byebye = byebye || (d.find("ssdp:byebye") != std::string::npos &&
                                d.find("urn:schemas-upnp-org:device:MediaServer:1") != std::string::npos);
        EXPECT_TRUE(byebye);
    }
    EXPECT_TRUE(fs::exists(db));
}

// Without folders it shares the user's music, pictures and videos folders as XDG
// user-dirs names them (the home folder itself meaning none), and keeps its database
// under the XDG state folder; SIGTERM stops it cleanly. A second run over the same
// database adds nothing new and drops what is gone.
TEST(MediaServerPeer, SharesTheUsersFoldersAndKeepsItsDatabaseInTheStateFolder) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    const fs::path fixtures = fs::path(QV_SERVER_FIXTURE_DIR) / kFolderTitle;
    ASSERT_TRUE(fs::exists(fixtures / "plain.jpg")) << "the media fixtures are missing";
    ScratchFolder home("qv_server_home");
    fs::create_directories(home.path / "config");
    fs::create_directories(home.path / "Tunes");
    fs::create_directories(home.path / "Videos");
    fs::copy_file(fixtures / "cbr-id3v23-id3v1.mp3", home.path / "Tunes" / "one.mp3");
    fs::copy_file(fixtures / "canonical.wav", home.path / "Tunes" / "two.wav");
    std::ofstream(home.path / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                           << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                                           << "XDG_PICTURES_DIR=\"$HOME/\"\n";
    const std::vector<std::string> run = {"env", "-u", "XDG_STATE_HOME", "HOME=" + home.path.string(),
                                          "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                                          "timeout", "-s", "TERM", "3", QV_HOST_PROGRAM, "--server", "--bind",
                                          "127.0.0.1"};
    const std::string db = (home.path / ".local/state/qv_host/content.db").string();

    PeerProcess first(run, 15000);
    const std::string out = first.Finish();
    EXPECT_NE(out.find("database " + db + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sharing " + (home.path / "Tunes").string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sharing " + (home.path / "Videos").string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sharing " + home.path.string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Pictures"), std::string::npos) << out;
    EXPECT_NE(out.find("advertising"), std::string::npos) << out;
    ExpectCleanEnd(out);
    EXPECT_TRUE(fs::exists(db));

    fs::remove(home.path / "Tunes" / "two.wav");
    PeerProcess second(run, 15000);
    const std::string again = second.Finish();
    const std::vector<std::string> done = Lines(again, "scan done: ");
    ASSERT_EQ(done.size(), 1u) << again;
    EXPECT_NE(done[0].find(", 0 added"), std::string::npos) << again;
    ExpectCleanEnd(again);
}

// Wrong command lines are refused before anything starts.
TEST(MediaServerPeer, RefusesWrongCommandLines) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--server", "/nonexistent/folder", "--seconds", "0"}, "none of the folders can be shared"},
        {{"--server", "--pace", "10"}, "--pace applies to --renderer only"},
        {{"--renderer", "x", "--db", "f"}, "--db applies to --server only"},
        {{"--server", "--renderer", "x"}, "--device, --renderer, --server and --cp are modes; give one"},
        {{"--name", "x"}, "--name applies to --server only"},
        {{"--server", "-h"}, "usage: qv_host"},
        {{"--seconds", "3"}, "--seconds needs --device, --renderer, --server or --cp"},
        {{"--cp"}, "--cp needs a command: list, browse, search or play"},
        {{"--cp", "frob"}, "--cp knows list, browse, search and play, not 'frob'"},
        {{"--cp", "search", "Server"}, "--cp search SERVER CRITERIA: an argument is missing"},
        {{"--cp", "browse", ""}, "--cp browse SERVER [OBJECTID]: an argument is missing"},
        {{"--cp", "list", "--db", "f"}, "--db applies to --server only"},
        {{"--cp", "play", "R", "http://h/", "--pace", "5"}, "--pace applies to --renderer only"},
        {{"--cp", "list", "--cp", "list"}, "--cp is given twice"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QV_HOST_PROGRAM};
        argv.insert(argv.end(), c.first.begin(), c.first.end());
        PeerProcess host(argv, 10000);
        const std::string out = host.Finish();
        EXPECT_NE(out.find(c.second), std::string::npos) << out;
    }
}

}  // namespace
