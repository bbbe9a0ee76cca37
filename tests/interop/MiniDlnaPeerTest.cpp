// MiniDLNA (Debian's minidlna, run as a program with a configuration of the test's own)
// serving the media fixtures on qv0 of tests/netns, found, browsed whole and searched by
// the host program's control point (qv_host --cp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "interop/ControlPointRun.h"
#include "interop/ScratchFolder.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

const char kMiniDlna[] = "/usr/sbin/minidlnad";
const char kName[] = "QV MiniDLNA Peer";
const char kAddress[] = "10.199.0.1";  // qv0's address in tests/netns
const std::vector<std::string> kOnQv0 = {"--bind", kAddress};

// A TCP port that is free on the address now.
uint16_t FreePort(const char* address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t length = sizeof local;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        port = ntohs(local.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

TEST(MiniDlnaPeer, ControlPointBrowsesTheWholeTreeAndSearchesByClass) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access(kMiniDlna, X_OK), 0) << "Debian's minidlna is not installed";
    const fs::path fixtures = fs::path(QV_SERVER_FIXTURE_DIR) / "Tom's Rock & Roll";
    ASSERT_TRUE(fs::exists(fixtures / "utf16-title.mp3")) << "the media fixtures are missing";
    ScratchFolder scratch("qv_minidlna_peer");
    // A plain folder name: MiniDLNA 1.3.0 puts a folder's "&" into its SOAP answers
    // unescaped, and an answer that is not XML is no answer.
    const fs::path media = scratch.path / "media";
    fs::copy(fixtures, media, fs::copy_options::recursive);
    const uint16_t port = FreePort(kAddress);
    ASSERT_NE(port, 0);
    const fs::path config = scratch.path / "minidlna.conf";
    fs::create_directories(scratch.path / "db");
    std::ofstream(config) << "media_dir=A," << media.string() << "\nmedia_dir=P," << media.string()
                          << "\ndb_dir=" << (scratch.path / "db").string() << "\nlog_dir=" << scratch.path.string()
                          << "\nfriendly_name=" << kName << "\nport=" << port
                          << "\nnetwork_interface=qv0\ninotify=no\nnotify_interval=10\n";
    // -S: in the foreground; -R: a new database.
    const std::string log = (scratch.path / "out.log").string();
    PeerProcess server(
        LoggedTo(log, {kMiniDlna, "-f", config.string(), "-P", (scratch.path / "pid").string(), "-S", "-R"}), 110000);
    ASSERT_TRUE(server.Started());

    // It scans in the background: wait until the search finds every audio fixture it
    // will find (the count stays the same over two looks).
    const std::string audio = "upnp:class derivedfrom \"object.item.audioItem\"";
    std::string searched;
    size_t last = 0;
    const bool settled = WaitUntil(
        [&] {
            searched = RunControlPoint({"search", kName, audio, "--bind", kAddress}, 30000);
            const size_t now = ReadObjects(searched).size();
            const bool same = now > 0 && now == last;
            last = now;
            return same;
        },
        60000);
    ASSERT_TRUE(settled) << searched << "\n" << std::ifstream(log).rdbuf();
    const std::vector<CpObject> found = ReadObjects(searched);
    EXPECT_EQ(TitlesOf(found, "").size(), TitlesOf(found, "object.item.audioItem").size()) << searched;
    const std::string base = "http://" + std::string(kAddress) + ":" + std::to_string(port) + "/";
    for (const CpObject& item : found) {
        EXPECT_EQ(item.kind, "item");
        EXPECT_EQ(item.url.compare(0, base.size(), base), 0) << item.url;
    }
    EXPECT_EQ(TitlesOf(found, "").count("Song"), 1u) << searched;

    const std::string list = RunControlPoint({"list", "--seconds", "3", "--bind", kAddress}, 20000);
    EXPECT_NE(list.find(std::string("server\t") + kName + "\tuuid:"), std::string::npos) << list;
    EXPECT_NE(list.find("\t" + base + "rootDesc.xml\n"), std::string::npos) << list;
    EXPECT_NE(list.find("host blocks still allocated: 0\n"), std::string::npos) << list;

    std::string failed;
    const std::map<std::string, CpObject> tree = BrowseTree(kName, kOnQv0, &failed);
    EXPECT_EQ(failed, "");
    const std::vector<CpObject> all = ObjectsOf(tree), top = ObjectsOf(tree, "0");
    // Its root holds storage folders: containers whatever their class is called.
    EXPECT_EQ(TitlesOf(top, "object.container"),
              (std::set<std::string>{"Browse Folders", "Music", "Pictures", "Video"}));
    for (const CpObject& object : top) EXPECT_EQ(object.kind, "container") << object.id;
    EXPECT_EQ(TitlesOf(all, "object.item.audioItem"), TitlesOf(found, "object.item.audioItem"));
    EXPECT_FALSE(TitlesOf(all, "object.item.imageItem").empty());

    const std::string images = RunControlPoint(
        {"search", kName, "upnp:class derivedfrom \"object.item.imageItem\"", "--bind", kAddress}, 30000);
    EXPECT_EQ(TitlesOf(ReadObjects(images), "object.item.imageItem"), TitlesOf(all, "object.item.imageItem")) << images;
}

}  // namespace
