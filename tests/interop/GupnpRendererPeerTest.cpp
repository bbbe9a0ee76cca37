// The host program as a media renderer, driven end to end inside tests/netns by a GUPnP
// control point (Python, with GUPnPAV's protocol-info parser) while gupnp-event-dumper
// listens beside it. The media comes from a small HTTP server in the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NetMd5.h"
#include "interop/PeerOutput.h"
#include "support/DeviceDoubles.h"
#include "support/GroupListener.h"
#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"

namespace {

// The renderer's UDN: its prefix and the first 12 hex digits of the MD5 of the host name.
std::string ExpectedUdn() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    NetMd5Context context;
    NetMd5Init(&context);
    NetMd5Update(&context, name, std::char_traits<char>::length(name));
    uint8_t digest[16];
    NetMd5Final(&context, digest);
    char hex[33];
    NetBytesToHex(digest, 16, hex, sizeof hex);
    return "uuid:5543bc25-6f9a-4dc4-896c-" + std::string(hex, 12);
}

TEST(RendererPeer, GupnpControlPointDrivesTheRenderer) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    HttpTestServer media;
    // At the renderer's pace (16,000 bytes a second) this plays far longer than the test.
    // A file, so that the renderer's ranged GET on resume gets its 206.
    const std::string song = ::testing::TempDir() + "renderer_peer_song.mp3";
    std::ofstream(song, std::ios::binary) << std::string(1 << 20, 'x');
    media.AddFile("/media/song.mp3", song, "audio/mpeg");
    ASSERT_TRUE(media.Start());
    const std::string url = media.Url("/media/song.mp3?a=1&b=2");

    // Verbose: the host's log shows the dumper's subscriptions.
    PeerProcess host({QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--seconds", "20",
                      "--verbose"},
                     60000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    // The dumper is subscribed to all three services before the control point changes
    // anything. It subscribes before it reads a service's description and prints only
    // the variables it has read by then, so an initial event may pass it unprinted: its
    // subscriptions, not its first lines, tell that it is there. Its lines go through
    // stdio, which a pipe would hold back until it is killed.
    // Seldom, a dumper finds nothing at all in the first seconds (it never fetches the
    // description, although the host answers searches meanwhile): a fresh one is started.
    std::unique_ptr<PeerProcess> events;
    if (PeerProcess::Exists("gupnp-event-dumper") && PeerProcess::Exists("stdbuf")) {
        bool subscribed = false;
        for (int attempt = 0; attempt < 3 && !subscribed; ++attempt) {
            const size_t before = CountIn(host.Output(), "\tSUBSCRIBE: ");
            events = std::make_unique<PeerProcess>(std::vector<std::string>{"stdbuf", "-oL", "gupnp-event-dumper"},
                                                   16000);
            for (int slice = 0; slice < 50 && !subscribed; ++slice) {
                host.WaitFor("\x01", 100);  // reads for 100 ms
                subscribed = CountIn(host.Output(), "\tSUBSCRIBE: ") >= before + 3;
            }
        }
        EXPECT_TRUE(subscribed) << host.Output();
    }
    // Started after the host, the control point finds it through the answer to its search.
    PeerProcess point({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_renderer_peer.py", url, media.Url("/missing.mp3")},
                      30000);
    const bool done = point.WaitFor("done", 30000);
    const std::string out = point.Finish();
    ASSERT_TRUE(done) << out;

    const std::vector<std::string> expected = {
        "device " + ExpectedUdn() + "\n",
        "source ||\n",
        "sink http-get audio/mpeg\n",
        "event avt AVTransportURI=" + url + "\n",
        "uri-event-matches\n",
        "media-uri True metadata True\n",
        "event avt TransportState=PLAYING\n",
        // The position comes from the bytes the renderer has fetched.
        "position True True\n",
        "state PLAYING\n",
        "volume 50\nevent rcs Volume/Master=37\nvolume 37\n",
        "fault Frobnicate 401 Invalid Action\n",
        "fault GetBrightness 401 Invalid Action\n",
        "fault GetTransportInfo 718 InvalidInstanceID\n",
        "fault GetVolume 702 InvalidInstanceID\n",
        "fault Pause 718 InvalidInstanceID\n",
        "event avt TransportState=PAUSED_PLAYBACK\n",
        "resumed\n",
        "event avt TransportState=STOPPED\n",
        "event avt TransportStatus=ERROR_OCCURRED\nstate STOPPED\n",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
        at = found + line.size();
    }
    // The two initial events come in either order.
    EXPECT_NE(out.find("initial rcs Mute/Master=0 Volume/Master=50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("initial avt TransportState=STOPPED\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sink-unparsed"), std::string::npos) << out;
    EXPECT_EQ(out.find("fault-missing"), std::string::npos) << out;
    // A SEQ gap would have made GUPnP subscribe again: a second initial event, or a loss.
    EXPECT_EQ(CountIn(out, "initial "), 2u) << out;
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;

    if (events) {
        // Read before the host ends: a peer is read only until its own time limit.
        const std::string dumped = events->Finish();
        // The same LastChange events, seen by a subscriber of its own.
        EXPECT_NE(dumped.find("|urn:upnp-org:serviceId:AVTransport|LastChange|<Event"), std::string::npos) << dumped;
        EXPECT_NE(dumped.find("TransportState val=\"PLAYING\""), std::string::npos) << dumped;
        EXPECT_NE(dumped.find(url.substr(0, url.find('&')) + "&amp;b=2"), std::string::npos) << dumped;
        EXPECT_NE(dumped.find("Volume channel=\"Master\" val=\"37\""), std::string::npos) << dumped;
    }
    const std::string hostOut = host.Finish();
    EXPECT_NE(hostOut.find("cannot fetch " + media.Url("/missing.mp3") + ": HTTP status 404\n"), std::string::npos)
        << hostOut;
    EXPECT_NE(hostOut.find("host blocks still allocated: 0\n"), std::string::npos) << hostOut;
    // Play after Pause went on from the bytes already read.
    EXPECT_GE(media.RangedRequests(), 1);
    media.Stop();
    std::remove(song.c_str());
}

// A URI with a line break of its own, from a control point: the host's log line about
// the failed fetch shows the break as an escape and starts no line of the peer's.
TEST(RendererPeer, UriFromTheNetworkCannotForgeALogLine) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    PeerProcess host({QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--seconds", "4"}, 15000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    ASSERT_TRUE(host.WaitFor("\n", 1000)) << host.Output();
    const uint16_t port = static_cast<uint16_t>(std::stoul(LineValue(host.Output(), " on port ")));
    const auto post = [&](const std::string& action, const std::string& arguments) {
        const std::string type = "urn:schemas-upnp-org:service:AVTransport:1";
        const std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
            action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>" + arguments + "</u:" + action +
            "></s:Body></s:Envelope>";
        return HttpExchange(port, "POST /upnp/control/AVTransport HTTP/1.1\r\nHOST: 127.0.0.1\r\n"
                                  "CONTENT-TYPE: text/xml\r\nSOAPACTION: \"" + type + "#" + action +
                                      "\"\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // Port 9 on loopback: nothing listens, so the fetch fails at once.
    EXPECT_EQ(post("SetAVTransportURI", "<CurrentURI>http://127.0.0.1:9/a&#13;&#10;FORGED LINE&#9;end</CurrentURI>"
                                        "<CurrentURIMetaData></CurrentURIMetaData>")
                  .compare(0, 15, "HTTP/1.1 200 OK"),
              0);
    EXPECT_EQ(post("Play", "<Speed>1</Speed>").compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_TRUE(host.WaitFor("cannot fetch", 5000)) << host.Output();
    const std::string out = host.Finish();
    EXPECT_NE(out.find("cannot fetch http://127.0.0.1:9/a\\r\\nFORGED LINE\\tend: "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nFORGED LINE"), std::string::npos) << out;
}

}  // namespace
