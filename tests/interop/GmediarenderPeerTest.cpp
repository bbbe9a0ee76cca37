// gmediarender (Debian's, a renderer on libupnp, run as a program) on qv1 of tests/netns,
// found and driven by the host program's control point (qv_host --cp play) from qv0: it
// fetches a WAV file the test serves and plays it into a GStreamer sink that keeps time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "interop/ControlPointRun.h"
#include "interop/PeerOutput.h"
#include "interop/ScratchFolder.h"
#include "support/GroupListener.h"
#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

namespace {

const char kGmediarender[] = "/usr/bin/gmediarender";
const char kName[] = "QV gmediarender Peer";
const char kUdn[] = "uuid:6a8d7a2e-0b7b-4c1f-9d3e-1f2a3b4c5d6e";
const char kOurAddress[] = "10.199.0.1";  // qv0; gmediarender is on qv1

void Put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xff));
}

// A silent WAV file of `seconds`: 8 kHz, mono, 16 bits.
void WriteWav(const std::string& path, uint32_t seconds) {
    const uint32_t data = seconds * 8000 * 2;
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    Put(out, 36 + data, 4);
    out << "WAVEfmt ";
    Put(out, 16, 4);
    Put(out, 1, 2);         // PCM
    Put(out, 1, 2);         // mono
    Put(out, 8000, 4);      // samples a second
    Put(out, 8000 * 2, 4);  // bytes a second
    Put(out, 2, 2);
    Put(out, 16, 2);
    out << "data";
    Put(out, data, 4);
    out << std::string(data, '\0');
}

class GmediarenderPeer : public ::testing::Test {
protected:
    GmediarenderPeer() : scratch("qv_gmediarender_peer") {}

    // The control point's output of one play of `seconds`, with gmediarender's log
    // beside it on failure.
    std::string Play(const char* seconds) {
        const std::string wav = (scratch.path / "silence.wav").string();
        WriteWav(wav, 60);
        media.AddFile("/media/silence.wav", wav, "audio/wav");
        if (!media.Start(kOurAddress)) return "the media server did not start";
        log = (scratch.path / "gmediarender.log").string();
        // libupnp needs an interface that is not loopback: qv1.
        PeerProcess renderer(LoggedTo(log, {kGmediarender, "-I", "qv1", "-f", kName, "-u", std::string(kUdn).substr(5),
                                            "--gstout-audiopipe", "fakesink sync=true"}),
                             60000);
        // Searched for only once it listens: a control point's search is sent when it
        // starts, and the renderer's first announcement may come before that.
        if (!renderer.Started() ||
            !WaitUntil([&] { return Log().find("Ready for rendering") != std::string::npos; }, 10000))
            return "gmediarender did not start:\n" + Log();
        url = media.Url("/media/silence.wav");
        return RunControlPoint({"play", kName, url, "--seconds", seconds, "--bind", kOurAddress}, 60000);
    }
    std::string Log() const { return std::string(std::istreambuf_iterator<char>(std::ifstream(log).rdbuf()), {}); }

    ScratchFolder scratch;
    HttpTestServer media;
    std::string log, url;
};

TEST_F(GmediarenderPeer, ControlPointPlaysAUrlAndStops) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access(kGmediarender, X_OK), 0) << "Debian's gmediarender is not installed";
    const std::string out = Play("4");
    EXPECT_EQ(MissingInOrder(out, {std::string("renderer ") + kName + " " + kUdn + "\n", "SetAVTransportURI ok\n",
                                   "Play ok\n", "state PLAYING\n", "position 0:00:01 of 0:01:00\n", "Stop ok\n",
                                   "host blocks still allocated: 0\n"}),
              "")
        << out << "\n"
        << Log();
    EXPECT_EQ(out.find("fault"), std::string::npos) << out;
    EXPECT_GE(media.Connections(), 1);
}

TEST_F(GmediarenderPeer, PrintsLastChangeEvents) {
    if (!InNetworkHarness()) GTEST_SKIP() << "needs tests/netns";
    ASSERT_EQ(access(kGmediarender, X_OK), 0) << "Debian's gmediarender is not installed";
    const std::string out = Play("3");
    if (out.find("\nnot subscribed to ") != std::string::npos)
        GTEST_SKIP() << "the control point does not subscribe to events yet:\n" << out;
    // An event may come before the answer that caused it: only the ends are in order.
    EXPECT_EQ(MissingInOrder(out, {"subscribed http://10.199.0.2:", "event TransportState=PLAYING"}), "")
        << out << "\n" << Log();
    EXPECT_EQ(MissingInOrder(out, {"Stop ok\n", "unsubscribed\n", "host blocks still allocated: 0\n"}), "") << out;
}

}  // namespace
