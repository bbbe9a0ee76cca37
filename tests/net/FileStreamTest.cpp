/*
 * Checks the file-backed INetStream that NetOpenFileStream returns, using real files in a
 * temporary directory. The fixture creates the directory, and its helpers write a file, open it
 * through CountingHost and read it to the end. The tests then compare content, position, size,
 * time and type with what was written. A test has to release its streams before it ends, because
 * teardown expects the host's live count to be back at zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "INetStream.h"
#include "support/CountingHost.h"

namespace fs = std::filesystem;
using Quorvan::Nevrasca::INetStream;

namespace {

// UTF-8 (as the file system names files) to the host's UTF-16.
std::u16string ToUtf16(const std::string& utf8) {
    // The lead byte gives the number of continuation bytes and the mask for its own payload bits,
    // so the input must be well-formed UTF-8. For the bytes E2 82 AC, extra is 2 and the mask is
    // 0x0F, so cp goes 0x2, 0x82, 0x20AC.
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += extra + 1;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need two UTF-16 units. U+1F3B5 less 0x10000 is 0xF3B5,
            // whose upper bits 0x3C give D83C and whose lower ten bits 0x3B5 give DFB5.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        std::random_device seed;
        // The random suffix keeps test runs that overlap out of each other's files.
        m_dir = fs::temp_directory_path() / ("qv_net_stream_" + std::to_string(seed()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of teardown.
        fs::remove_all(m_dir, ignored);
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }

    fs::path Write(const std::string& name, const std::string& content) {
        fs::path path = m_dir / name;
        // The temporary ofstream is destroyed at the end of this statement, so the content is
        // flushed and closed before a test opens the path. Binary mode keeps newline bytes as they
        // are.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    INetStream* Open(const fs::path& path, uint32_t bufferSize = 1024) {
        std::u16string utf16 = ToUtf16(path.string());
        return NetOpenFileStream(&CountingHost::Api, utf16.c_str(), bufferSize);
    }
    static std::string ReadAll(INetStream* stream, uint32_t piece) {
        std::string result;
        std::vector<char> buffer(piece);
        for (;;) {
            // A value no read here should return, so a Read that leaves the count unset fails the
            // check below.
            uint32_t got = 12345;
            EXPECT_TRUE(stream->Read(buffer.data(), piece, &got));
            EXPECT_LE(got, piece);
            result.append(buffer.data(), got);
            // A short read marks the end. When the size is a multiple of piece, one more read
            // returning 0 ends the loop: 10000 bytes in pieces of 1000 take eleven reads. A piece
            // of 0 would never get out.
            if (got < piece) break;
        }
        uint32_t got = 1;
        EXPECT_TRUE(stream->Read(buffer.data(), piece, &got));  // at the end: true, 0 bytes
        EXPECT_EQ(got, 0u);
        return result;
    }

    fs::path m_dir;
};

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7, so data served from the wrong block
    // shows up: byte 0 is 0 but byte 256 is 1.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return text;
}

TEST_F(FileStream, ReadsInPiecesAcrossTheBuffer) {
    const std::string content = Pattern(10000);
    fs::path path = Write("data.bin", content);
    // The sizes sit below, at and above the 1024-byte buffer that Open asks for by default. The
    // last one exceeds the whole file, so its first read is already short.
    for (uint32_t piece : {1u, 7u, 1000u, 1023u, 1024u, 1025u, 4096u, 20000u}) {
        SCOPED_TRACE(piece);
        INetStream* stream = Open(path);
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(stream->IsOpen());
        EXPECT_EQ(stream->GetSize(), 10000);
        EXPECT_EQ(ReadAll(stream, piece), content);
        EXPECT_EQ(stream->Tell(), 10000);
        EXPECT_EQ(stream->Release(), 0);
    }
}

TEST_F(FileStream, SeeksWithinTheFileOnly) {
    const std::string content = Pattern(5000);
    INetStream* stream = Open(Write("seek.bin", content), 512);
    ASSERT_NE(stream, nullptr);
    // With 300-byte reads and a 512-byte buffer, the targets below fall inside the range just read
    // (150), just before it (50) and far from it (4000).
    char buffer[300];
    uint32_t got = 0;
    // Each step: seek target, then a read that checks the bytes there.
    for (int64_t offset : {100, 150, 50, 4000, 600, 0, 4900}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(stream->Seek(offset));
        EXPECT_EQ(stream->Tell(), offset);
        ASSERT_TRUE(stream->Read(buffer, sizeof(buffer), &got));
        // Only the last target runs into the end: from 4900, 100 of the 300 bytes are left.
        uint32_t expected = static_cast<uint32_t>(std::min<int64_t>(sizeof(buffer), 5000 - offset));
        ASSERT_EQ(got, expected);
        EXPECT_EQ(std::string(buffer, got), content.substr(offset, got));
        EXPECT_EQ(stream->Tell(), offset + got);
    }
    EXPECT_TRUE(stream->Seek(5000));  // the end itself: the next read gives nothing
    EXPECT_TRUE(stream->Read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(stream->Seek(5001));
    EXPECT_FALSE(stream->Seek(-1));
    // The two refused seeks must leave the position where it was.
    EXPECT_EQ(stream->Tell(), 5000);
    EXPECT_TRUE(stream->Read(buffer, 0, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(stream->Read(nullptr, 10, &got));
    EXPECT_EQ(stream->Release(), 0);
}

// The buffer of 4096 is larger than the 3000-byte file, so one fill can hold all of it. A stream
// that dropped its buffer on reaching the end would return the 'x' bytes after the seek.
TEST_F(FileStream, AReadAtTheEndKeepsTheBufferForASeekBack) {
    const std::string before = Pattern(3000);
    fs::path path = Write("kept.bin", before);
    INetStream* stream = Open(path, 4096);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream, 1000), before);  // ends with a read at the end
    // The file changes underneath; the bytes already buffered are served, not read again.
    Write("kept.bin", std::string(3000, 'x'));
    ASSERT_TRUE(stream->Seek(0));
    char buffer[3000];
    uint32_t got = 0;
    ASSERT_TRUE(stream->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), before);
    EXPECT_EQ(stream->Release(), 0);
}

TEST_F(FileStream, HandlesSparseFilesBeyondFourGigabytes) {
    // Both numbers lose their meaning in 32 bits: the marker would become 12345 and the size 1 GiB
    // + 7.
    const int64_t marker = (int64_t{1} << 32) + 12345;
    const int64_t size = (int64_t{5} << 30) + 7;
    fs::path path = Write("sparse.bin", "");
    std::error_code error;
    fs::resize_file(path, static_cast<uintmax_t>(size), error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    {
        // Opening for both input and output keeps the existing length, where a plain ofstream
        // would truncate the file to nothing.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(marker);
        file << "MARK";
    }
    INetStream* stream = Open(path, 1 << 20);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), size);
    char buffer[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(stream->Seek(marker - 2));
    ASSERT_TRUE(stream->Read(buffer, 8, &got));
    ASSERT_EQ(got, 8u);
    // The explicit length of 8 keeps the zero bytes on both sides of the marker in the comparison.
    EXPECT_EQ(std::string(buffer, 8), std::string("\0\0MARK\0\0", 8));
    ASSERT_TRUE(stream->Seek(size - 3));
    ASSERT_TRUE(stream->Read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(stream->Tell(), size);
    EXPECT_FALSE(stream->Seek(size + 1));
    EXPECT_EQ(stream->Release(), 0);
}

TEST_F(FileStream, ReportsModificationTimeInSecondsSince1970) {
    fs::path path = Write("time.txt", "x");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    INetStream* stream = Open(path);
    ASSERT_NE(stream, nullptr);
    const int64_t written = stream->GetModificationTime();
    EXPECT_NEAR(static_cast<double>(written), static_cast<double>(now), 5.0);
    EXPECT_EQ(stream->Release(), 0);

    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(48));
    stream = Open(path);
    ASSERT_NE(stream, nullptr);
    // The file was moved back 172800 seconds. One second of slack covers fractions lost when times
    // are cut to whole seconds.
    EXPECT_NEAR(static_cast<double>(stream->GetModificationTime()), static_cast<double>(written - 48 * 3600), 1.0);
    EXPECT_EQ(stream->Release(), 0);
}

TEST_F(FileStream, GuessesMimeTypesFromTheName) {
    // Write does not create directories, so the parent of the last case must exist first. Its dot
    // belongs to the directory, and the file "cover" must get no type from it.
    fs::create_directories(m_dir / "album.mkv");
    const std::pair<const char*, const char*> cases[] = {
        {"a.mp3", "audio/mpeg"},      {"b.WMA", "audio/x-ms-wma"},   {"c.wav", "audio/wav"},
        {"d.m4a", "audio/mp4"},       {"e.aac", "audio/aac"},        {"f.flac", "audio/flac"},
        {"g.ogg", "audio/ogg"},       {"h.mp4", "video/mp4"},        {"i.m4v", "video/mp4"},
        {"j.mov", "video/quicktime"}, {"k.3gp", "video/3gpp"},       {"l.avi", "video/avi"},
        {"m.divx", "video/avi"},      {"n.mkv", "video/x-mkv"},      {"o.wmv", "video/x-ms-wmv"},
        {"p.asf", "video/x-ms-asf"},  {"q.mpg", "video/mpeg"},       {"r.Mpeg", "video/mpeg"},
        {"s.ts", "video/MP2T"},       {"t.m2ts", "video/MP2T"},      {"u.vob", "video/mpeg"},
        {"v.jpg", "image/jpeg"},      {"w.JPEG", "image/jpeg"},      {"x.png", "image/png"},
        {"y.gif", "image/gif"},       {"z.bmp", "image/bmp"},        {"desc.xml", "text/xml"},
        {"index.html", "text/html"},  {"notes.txt", "text/plain"},   {"two.dots.mp3", "audio/mpeg"},
        {"noextension", nullptr},     {"unknown.xyz", nullptr},      {"trailingdot.", nullptr},
        {"album.mkv/cover", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        INetStream* stream = Open(Write(c.first, "data"));
        ASSERT_NE(stream, nullptr);
        // EXPECT_STREQ accepts a null expectation and matches it only with null, so names without
        // a known extension go through the same check.
        EXPECT_STREQ(stream->GetMimeType(1), c.second);
        EXPECT_STREQ(stream->GetMimeType(0), c.second);
        EXPECT_EQ(stream->Release(), 0);
    }
}

TEST_F(FileStream, RefusesWhatItCannotOpen) {
    EXPECT_EQ(Open(m_dir / "missing.mp3"), nullptr);
    EXPECT_EQ(Open(m_dir), nullptr);  // a directory
    EXPECT_EQ(NetOpenFileStream(&CountingHost::Api, nullptr, 1024), nullptr);
    // A high surrogate followed by an ordinary character, and below a low one before a high one,
    // have no valid UTF-8 form, so opening must fail.
    std::u16string unpaired = ToUtf16((m_dir / "x").string()) + u'\xD800' + u"y.txt";
    EXPECT_EQ(NetOpenFileStream(&CountingHost::Api, unpaired.c_str(), 1024), nullptr);
    std::u16string lowFirst = ToUtf16((m_dir / "x").string()) + u'\xDC00' + u'\xD800';
    EXPECT_EQ(NetOpenFileStream(&CountingHost::Api, lowFirst.c_str(), 1024), nullptr);
    fs::path path = Write("ok.bin", "abc");
    // The file exists, so the refused allocation is what makes this open fail.
    CountingHost::FailMalloc(true);
    EXPECT_EQ(Open(path), nullptr);
    CountingHost::FailMalloc(false);
}

TEST_F(FileStream, OpensNonAsciiPathsAsUtf8) {
    const std::string name = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5.txt";  // café € 🎵
    // A decoy without the accent: a conversion that simplified é to e would open this file and
    // read the wrong text.
    Write("cafe \xE2\x82\xAC \xF0\x9F\x8E\xB5.txt", "wrong file");
    fs::path path = Write(name, "right file");
    std::u16string utf16 = ToUtf16(path.string());
    ASSERT_NE(utf16.find(u'\xD83C'), std::u16string::npos);  // the note is a surrogate pair
    // A buffer size of 0 must still give a working stream.
    INetStream* stream = NetOpenFileStream(&CountingHost::Api, utf16.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream, 64), "right file");
    EXPECT_EQ(std::u16string(stream->GetPath()), utf16);
    EXPECT_STREQ(stream->GetMimeType(1), "text/plain");
    EXPECT_EQ(stream->Release(), 0);
}

}  // namespace
