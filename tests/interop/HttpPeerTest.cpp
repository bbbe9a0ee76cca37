// curl and ffprobe against the stack's connection handler: plain and ranged GETs, HEAD,
// connection reuse, chunked uploads, and a media file probed over HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/HttpTestServer.h"
#include "support/PeerProcess.h"

namespace {

// Several stream blocks, so streaming and echoing go past the first one.
constexpr long kSize = 300000;

// Only the exact value "1" counts; an unset variable or any other text makes the fixture skip its
// tests.
bool InHarness() {
    const char* harness = std::getenv("QV_NETNS");
    return harness && std::strcmp(harness, "1") == 0;
}

class HttpPeer : public ::testing::Test {
protected:
    // Prepares the files but leaves the server stopped, so that a test can still add one of its
    // own before Start(), as the ffprobe test does.
    void SetUp() override {
        if (!InHarness()) GTEST_SKIP() << "needs tests/netns";
        ASSERT_TRUE(PeerProcess::Exists("curl"));
        dir = std::filesystem::temp_directory_path() / ("qv_http_peer_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string content(kSize, '\0');
        // The i / 7 term keeps the bytes from repeating every 256, so a range served from a wrong
        // offset nearby fails the comparison. Byte 7 is 917 + 1 = 918, cut to 150.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it.
        std::ofstream(Path("data.bin"), std::ios::binary) << content;
        server.AddFile("/data.bin", Path("data.bin"), "application/octet-stream");
        server.AddFixed("/small.txt", "small body\n", "text/plain");
    }
    // Also runs after a skipped SetUp, when dir is still empty. The server stops first, before the
    // files it serves are deleted.
    void TearDown() override {
        server.Stop();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Gives back what the program printed. "not started" matches no expected output, so a missing
    // program fails the check that follows.
    static std::string Run(const std::vector<std::string>& argv) {
        PeerProcess peer(argv, 20000);
        return peer.Started() ? peer.Finish() : "not started";
    }
    // cmp of a downloaded file with `length` bytes of data.bin from `offset`.
    std::string Compare(const std::string& got, long offset, long length) {
        const std::string expected = Path("expected.bin");
        // tail counts bytes from 1: offset 100 becomes +101, and head then keeps 100 bytes, which
        // are bytes 100 to 199.
        Run({"sh", "-c",
             "tail -c +" + std::to_string(offset + 1) + " '" + Path("data.bin") + "' | head -c " +
                 std::to_string(length) + " > '" + expected + "'"});
        // cmp is silent and succeeds only on equal files, so the result is exactly "SAME\n"; a
        // difference, a short file or a missing one gives something else.
        return Run({"sh", "-c", "cmp '" + expected + "' '" + got + "' && echo SAME"});
    }

    std::filesystem::path dir;
    HttpTestServer server;
};

TEST_F(HttpPeer, CurlGetHeadAndRanges) {
    ASSERT_TRUE(server.Start());
    const std::string url = server.Url("/data.bin");

    const std::string get = Run({"curl", "-sS", "-v", "--max-time", "10", "-o", Path("whole.bin"), url});
    EXPECT_NE(get.find("< HTTP/1.1 200 OK"), std::string::npos) << get;
    EXPECT_NE(get.find("< Content-Length: 300000"), std::string::npos) << get;
    EXPECT_EQ(Compare(Path("whole.bin"), 0, kSize), "SAME\n");

    // HEAD: the same header block as GET, and no body.
    auto headers = [](std::string text) {
        // The two requests may fall in different seconds, so the date is masked; the match stops
        // before the '\r' to keep the line ending compared.
        text = std::regex_replace(text, std::regex("DATE: [^\r]*"), "DATE: *");
        return text;
    };
    // -D - prints the header block while the body is thrown away, which leaves the same kind of
    // text as -I prints for HEAD.
    const std::string getHeaders = Run({"curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/null", url});
    const std::string head = Run({"curl", "-sS", "--max-time", "10", "-I", url});
    EXPECT_EQ(headers(head), headers(getHeaders));
    EXPECT_NE(head.find("Content-Length: 300000\r\n"), std::string::npos) << head;

    // Both ends of a range are inclusive, so 100-199 is 100 bytes.
    const std::string part = Run({"curl", "-sS", "-v", "--max-time", "10", "-r", "100-199", "-o", Path("part.bin"), url});
    EXPECT_NE(part.find("< HTTP/1.1 206 Partial Content"), std::string::npos) << part;
    EXPECT_NE(part.find("< Content-Range: bytes 100-199/300000"), std::string::npos) << part;
    EXPECT_EQ(Compare(Path("part.bin"), 100, 100), "SAME\n");

    // A range without a start means the last bytes: 300000 - 500 = 299500, up to 299999.
    const std::string tail = Run({"curl", "-sS", "-v", "--max-time", "10", "-r", "-500", "-o", Path("tail.bin"), url});
    EXPECT_NE(tail.find("< Content-Range: bytes 299500-299999/300000"), std::string::npos) << tail;
    EXPECT_EQ(Compare(Path("tail.bin"), kSize - 500, 500), "SAME\n");

    const std::string missing = Run({"curl", "-sS", "-v", "--max-time", "10", "-o", "/dev/null", server.Url("/nothing")});
    EXPECT_NE(missing.find("< HTTP/1.1 404 Not Found"), std::string::npos) << missing;
    EXPECT_NE(missing.find("< Content-Length: 0"), std::string::npos) << missing;
}

TEST_F(HttpPeer, CurlReusesTheConnectionForTwoUrls) {
    ASSERT_TRUE(server.Start());
    // curl pairs each -o with a URL in order, and one process fetches both, which is what allows
    // the reuse.
    const std::string out = Run({"curl", "-sS", "-v", "--max-time", "10", "-o", Path("a.txt"), server.Url("/small.txt"),
                                 "-o", Path("b.bin"), server.Url("/data.bin")});
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(Compare(Path("b.bin"), 0, kSize), "SAME\n");
    std::ifstream small(Path("a.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(small), {}), "small body\n");
}

TEST_F(HttpPeer, CurlChunkedUpload) {
    ASSERT_TRUE(server.Start());
    // The explicit header makes curl send the file in chunks instead of announcing its length.
    const std::string out =
        Run({"curl", "-sS", "-v", "--max-time", "10", "-H", "Transfer-Encoding: chunked", "--data-binary",
             "@" + Path("data.bin"), "-o", Path("echo.bin"), server.Url("/echo")});
    EXPECT_NE(out.find("> Transfer-Encoding: chunked"), std::string::npos) << out;
    EXPECT_NE(out.find("< HTTP/1.1 200 OK"), std::string::npos) << out;
    EXPECT_EQ(Compare(Path("echo.bin"), 0, kSize), "SAME\n");
}

TEST_F(HttpPeer, FfprobeReadsTheDurationOverRanges) {
    if (!PeerProcess::Exists("ffmpeg") || !PeerProcess::Exists("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // An MP4 with its index at the end: the probe has to seek there with a range.
    const std::string clip = Path("clip.mp4");
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10", "-c:v",
         "mpeg4", clip});
    // The output of ffmpeg is dropped above, so a failed encoding shows up here.
    ASSERT_TRUE(std::filesystem::exists(clip));
    server.AddFile("/clip.mp4", clip, "video/mp4");
    ASSERT_TRUE(server.Start());
    const std::string out = Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                 "default=noprint_wrappers=1:nokey=1", server.Url("/clip.mp4")});
    // atof gives 0 for text that is no number, so an error message from ffprobe fails here too.
    EXPECT_NEAR(std::atof(out.c_str()), 3.0, 0.05) << out;
    EXPECT_GT(server.RangedRequests(), 0);
}

}  // namespace
