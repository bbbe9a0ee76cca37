// An upload by a real peer, inside tests/netns: gupnp-upload (gupnp-tools) finds the
// host program's media server, creates an item in "Virtual Storage" (CreateObject),
// has the server fetch the file from its own HTTP server (ImportResource) and waits
// for GetTransferProgress to say COMPLETED. The new item then shows in Browse with a
// media URL in place of its import URI, and that URL streams the very same bytes.
// Imports from anywhere but this machine are refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interop/PeerOutput.h"
#include "support/GroupListener.h"
#include "support/PeerProcess.h"

namespace fs = std::filesystem;

namespace {

const char kUploadContainer[] = "101";

std::string UploadPeerScript() { return std::string(QV_INTEROP_DIR) + "/cds_upload_peer.py"; }

std::string FirstWordAfter(const std::string& text, const std::string& prefix) {
    const std::string rest = LineValue(text, prefix);
    return rest.substr(0, rest.find(' '));
}

class ScratchFolder {
public:
    ScratchFolder() : path(fs::temp_directory_path() / ("qv_upload_peer_" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path / "media");
    }
    ~ScratchFolder() { fs::remove_all(path); }
    fs::path path;
};

TEST(MediaServerPeer, GupnpUploadsAnMp3ThatStreamsBackByteIdentical) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_TRUE(PeerProcess::Exists("gupnp-upload")) << "gupnp-tools is not installed";
    const fs::path mp3 = fs::path(QV_SERVER_FIXTURE_DIR) / "Tom's Rock & Roll" / "cbr-id3v23-id3v1.mp3";
    ASSERT_TRUE(fs::exists(mp3)) << "the media fixtures are missing";
    ScratchFolder scratch;
    const fs::path uploads = scratch.path / "uploads";

    PeerProcess host({"/bin/sh", "-c", "echo \"pid $$\"; exec \"$0\" \"$@\"", QV_HOST_PROGRAM, "--server",
                      (scratch.path / "media").string(), "--db", (scratch.path / "content.db").string(),
                      "--upload-folder", uploads.string(), "--bind", "127.0.0.1", "--seconds", "90"},
                     100000);
    ASSERT_TRUE(host.WaitFor("advertising urn:schemas-upnp-org:device:MediaServer:1", 15000)) << host.Finish();
    EXPECT_NE(host.Output().find("uploads into " + fs::canonical(uploads).string() + "\n"), std::string::npos)
        << host.Output();
    const std::string udn = FirstWordAfter(host.Output(), "advertising urn:schemas-upnp-org:device:MediaServer:1 ");
    const std::string port = LineValue(host.Output(), " on port ");
    ASSERT_EQ(udn.compare(0, 5, "uuid:"), 0) << host.Output();

    // GUPnP picks its HTTP port itself and may pick one an earlier test still holds; it
    // then stops before sending anything, so it is simply started again.
    std::string uploaded;
    for (int attempt = 0; attempt < 5; ++attempt) {
        PeerProcess upload({"/usr/bin/gupnp-upload", "-t", "5", "-e", "lo", "-u", udn, "-c", kUploadContainer,
                            mp3.string()},
                           40000);
        uploaded = upload.Finish();
        if (uploaded.find("Error creating the GUPnP context") == std::string::npos) break;
    }
    // gupnp-tools 0.12 frees a block twice once it has printed "Done.", so its exit
    // status says nothing; what it printed and what the server holds do.
    EXPECT_NE(uploaded.find("Done."), std::string::npos) << uploaded;
    ASSERT_TRUE(host.WaitFor("import 1: " + std::to_string(fs::file_size(mp3)) + " bytes into " +
                                 fs::canonical(uploads).string() + "/upload-",
                             10000))
        << host.Output() << uploaded;

    const fs::path back = scratch.path / "back.mp3";
    PeerProcess browse({"/usr/bin/python3", UploadPeerScript(),
                        "http://127.0.0.1:" + port + "/upnp/control/ContentDirectory", kUploadContainer,
                        back.string()},
                       30000);
    const bool finished = browse.WaitFor("done", 30000);
    const std::string seen = browse.Finish();
    ASSERT_TRUE(finished) << seen;
    // One item, titled by the file's name, whose resource is a media URL of the server
    // and no longer announces an import.
    EXPECT_EQ(CountIn(seen, "object "), 1u) << seen;
    const std::string object = LineValue(seen, "object ");
    EXPECT_NE(object.find("|object.item.audioItem.musicTrack|cbr-id3v23-id3v1.mp3|http://127.0.0.1:" + port +
                          "/media_content/"),
              std::string::npos)
        << seen;
    EXPECT_EQ(object.back(), '|') << "the import URI is still announced: " << seen;
    EXPECT_EQ(LineValue(seen, "fetched "), std::to_string(fs::file_size(mp3))) << seen;
    // cmp says nothing when the files are the same.
    PeerProcess compare({"/usr/bin/cmp", back.string(), mp3.string()}, 10000);
    EXPECT_EQ(compare.Finish(), "");
    EXPECT_TRUE(fs::exists(back));

    // The host fetches only from this machine, by number: another host, a name or
    // another scheme makes no transfer.
    const std::vector<std::string> refused = {"http://192.0.2.1/a.mp3", "http://localhost:" + port + "/a.mp3",
                                              "file://" + mp3.string()};
    std::vector<std::string> importArgs = {"/usr/bin/python3", UploadPeerScript(), "--import",
                                           "http://127.0.0.1:" + port + "/upnp/control/ContentDirectory",
                                           kUploadContainer};
    importArgs.insert(importArgs.end(), refused.begin(), refused.end());
    PeerProcess imports(importArgs, 30000);
    const bool answered = imports.WaitFor("done", 30000);
    const std::string said = imports.Finish();
    ASSERT_TRUE(answered) << said;
    EXPECT_EQ(LineValue(said, "import " + refused[0] + " "), "fault 501") << said;
    EXPECT_EQ(LineValue(said, "import " + refused[1] + " "), "fault 501") << said;
    EXPECT_EQ(LineValue(said, "import " + refused[2] + " "), "fault 715") << said;
    EXPECT_EQ(CountIn(host.Output(), "import 2"), 0u) << host.Output();

    const std::string pid = LineValue(host.Output(), "pid ");
    ASSERT_EQ(kill(std::stoi(pid), SIGINT), 0);
    const std::string out = host.Finish();
    EXPECT_NE(out.find("host blocks still allocated: 0\n"), std::string::npos) << out;
}

}  // namespace
