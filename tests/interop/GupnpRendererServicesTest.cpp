// The host program's media renderer as control points that trust SCPDs see it, inside
// tests/netns: GUPnP introspects its three services (the required actions with their
// standard arguments, each listed action answered or given its standard fault), and
// gupnp-event-dumper, subscribed to all three, hears the ConnectionManager say what
// GetProtocolInfo answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "interop/PeerOutput.h"
#include "support/GroupListener.h"
#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"

namespace {

TEST(RendererServicesPeer, RequiredActionsAnswersAndConnectionEvents) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is not installed";
    ASSERT_TRUE(PeerProcess::Exists("gupnp-event-dumper") && PeerProcess::Exists("stdbuf"));
    HttpTestServer media;
    const std::string song = ::testing::TempDir() + "renderer_services_song.mp3";
    std::ofstream(song, std::ios::binary) << std::string(1 << 20, 'x');
    media.AddFile("/media/song.mp3", song, "audio/mpeg");
    ASSERT_TRUE(media.Start());

    PeerProcess host({QV_HOST_PROGRAM, "--renderer", QV_RENDERER_DIR, "--bind", "127.0.0.1", "--seconds", "15"}, 25000);
    ASSERT_TRUE(host.WaitFor("advertising", 5000)) << host.Finish();
    // The ConnectionManager's initial event as gupnp-event-dumper prints it. Now and then
    // the dumper misses the initial event of one of the services it subscribes to at the
    // same moment; a second dumper subscribes anew.
    const std::string sinkLine = "|urn:upnp-org:serviceId:ConnectionManager|SinkProtocolInfo|";
    const auto hasSinkLine = [&](const std::string& text) {
        const size_t at = text.find(sinkLine);
        return at != std::string::npos && text.find('\n', at) != std::string::npos;
    };
    std::string dumped;
    for (int attempt = 0; attempt < 2 && !hasSinkLine(dumped); ++attempt) {
        // Its lines go through stdio, which a pipe would hold back until it is killed.
        PeerProcess events({"stdbuf", "-oL", "gupnp-event-dumper"}, 6000);
        events.WaitFor(sinkLine, 5000);
        // On 100 ms at a time until the line is whole (the text waited for never comes).
        for (int wait = 0; wait < 10 && !hasSinkLine(events.Output()); ++wait) events.WaitFor("\n\n\n", 100);
        dumped = events.Output();
    }
    ASSERT_TRUE(hasSinkLine(dumped)) << dumped;
    const std::string cm = "|urn:upnp-org:serviceId:ConnectionManager|";
    PeerProcess point({"/usr/bin/python3", QV_INTEROP_DIR "/gupnp_renderer_services_peer.py",
                       media.Url("/media/song.mp3")},
                      30000);
    const bool done = point.WaitFor("done", 30000);
    const std::string out = point.Finish();
    ASSERT_TRUE(done) << out;
    // The host's own lines tell why a call went wrong (a media fetch that failed, say).
    const std::string hostOut = host.Finish();

    // 11 required actions of AVTransport, 2 of RenderingControl, 3 of ConnectionManager,
    // each listed with its standard arguments.
    EXPECT_EQ(CountIn(out, "\nrequired avt "), 11u) << out;
    EXPECT_EQ(CountIn(out, "\nrequired rcs "), 2u) << out;
    EXPECT_EQ(CountIn(out, "\nrequired cm "), 3u) << out;
    for (const char* wrong : {"required-missing", "required-arguments", "unexpected", "uncalled", "unlisted",
                              "introspection-failed", " 401\n"})
        EXPECT_EQ(out.find(wrong), std::string::npos) << wrong << "\n" << out << hostOut;
    // Every call of the table was made, each on an action the SCPD lists.
    EXPECT_EQ(CountIn(out, "\ncall "), std::stoul(LineValue(out, "\ncalls "))) << out;
    EXPECT_NE(out.find("call avt Next 711\ncall avt Previous 711\n"), std::string::npos) << out;
    EXPECT_EQ(LineValue(out, "\ndirection "), "Input") << out;

    // The subscriber learns what the action answers.
    const std::string sink = LineValue(out, "\nsink-list ");
    EXPECT_EQ("|" + LineValue(dumped, cm + "SinkProtocolInfo|") + "|", sink) << dumped;
    EXPECT_EQ("|" + LineValue(dumped, cm + "SourceProtocolInfo|") + "|", LineValue(out, "\nsource-list ")) << dumped;
    EXPECT_EQ(LineValue(dumped, cm + "CurrentConnectionIDs|"), "0") << dumped;
    // Every format the stack's own detectors name is offered to the renderer.
    for (const char* mime : {"audio/mpeg", "audio/wav", "audio/x-ms-wma", "video/mpeg", "video/MP2T", "video/MP2P",
                             "video/mp4", "video/quicktime", "video/3gpp", "video/avi", "video/x-ms-wmv",
                             "video/x-ms-asf", "video/asf", "video/x-mkv", "image/jpeg"})
        EXPECT_NE(sink.find(std::string("http-get:*:") + mime + ":*"), std::string::npos) << mime << "\n" << sink;

    EXPECT_NE(hostOut.find("host blocks still allocated: 0\n"), std::string::npos) << hostOut;
    media.Stop();
    std::remove(song.c_str());
}

}  // namespace
