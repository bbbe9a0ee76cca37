/*
 * Tests the base classes for detectors and extractors through two small fakes whose results are
 * fixed. A detection runs the base check, which also starts a new property list with the title,
 * path and size, then adds the format's own properties, and ends with the protocol info and
 * whatever the extractor reports. The tests follow that list through its order, lookups, overrides
 * and copies. The objects get their memory from a counting host, so each fixture test also fails
 * if a block is left over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Fixtures.h"
#include "media/CMediaDetector.h"
#include "media/CMetaDataExtractor.h"
#include "media/FormatDuration.h"
#include "support/CountingHost.h"
#include "support/MemoryStream.h"

using Quorvan::Nevrasca::UpnpStack::IMediaDetector;

namespace {
// A format that is whatever the test says: a video with a resolution, or an audio file.
class FakeDetector : public CMediaDetector {
public:
    // The profile may be null, which leaves it out of the protocol info. The supported type is
    // fixed here and does not follow the type of the last detection.
    FakeDetector(UpnpGetApiFunc getApi, const char* profile) : CMediaDetector(getApi) {
        SetDlnaProfile(profile);
        AddSupportedMimeType("video/avi");
    }
    // Tests switch this between two detections to see that nothing of the earlier result remains.
    bool video = true;
    bool Detect(INetStream* stream) override {
        // The base call has to come first: it turns away null and closed streams and starts the
        // fresh list that the properties below are added to.
        if (!CMediaDetector::Detect(stream)) return false;
        BeginResult(90000, video ? "video/avi" : "audio/x-fake",
                    video ? Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_VIDEO
                          : Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
        AddProperty("upnp:class", video ? "object.item.videoItem" : "object.item.audioItem");
        AddDurationProperty();
        if (video) AddProperty("res@resolution", "640x480");
        // FinishDetection comes last because it appends the protocol info and the extractor's
        // properties after the format's own.
        return FinishDetection(stream);
    }
};

// Reports a title and an artist for every file.
class FakeExtractor : public CMetaDataExtractor {
public:
    explicit FakeExtractor(UpnpGetApiFunc getApi) : CMetaDataExtractor(getApi, "video/avi") {}
    bool Extract(INetStream* stream) override {
        // The base call refuses a null stream or one without a path, and it drops the tags of the
        // previous file before this one's are added.
        if (!CMetaDataExtractor::Extract(stream)) return false;
        AddProperty("dc:title", "Tagged");
        AddProperty("upnp:artist", "Someone");
        return true;
    }
    // Left empty so that the list holds just the two properties added in Extract, which a test
    // counts.
    void AddDefaultProperties() override {}
    using CMetaDataExtractor::SetAsciiValue;
    using CMetaDataExtractor::SetWideStringValue;
    using CMetaDataExtractor::Memory;
};

template <class T>
struct Releaser {
    // These objects live in host memory and are reference counted, so they are given back through
    // Release and not with delete.
    void operator()(T* object) const { object->Release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// The bytes are all zero, since the fakes look only at the stream and its path. The default of 16
// bytes shows up again as res@size=16.
MemoryStream StreamAt(const char* path, size_t size = 16) {
    return MemoryStream(std::vector<uint8_t>(size, 0), ToUtf16(path));
}

class DetectorFramework : public ::testing::Test {
protected:
    void SetUp() override { CountingHost::Reset(); }
    // The test body's own variables, the smart pointers among them, are destroyed before TearDown
    // runs, so any block still counted here was really lost.
    void TearDown() override { EXPECT_EQ(CountingHost::Get().live, 0) << "host blocks leaked"; }
};
}  // namespace

TEST_F(DetectorFramework, BasePropertiesComeInOrderFromThePath) {
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, nullptr));
    // The title is what follows the last slash or backslash, and it is present but empty when the
    // path ends in one. The path property keeps its separators as given.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {{"D:/Music/song.mp3", "song.mp3"},
                 {"D:\\Music\\song.mp3", "song.mp3"},
                 {"song.mp3", "song.mp3"},
                 {"/nonexistent/dir/", ""}};
    for (const auto& c : cases) {
        MemoryStream stream = StreamAt(c.path, 0);
        ASSERT_TRUE(detector->Detect(&stream)) << c.path;
        std::vector<std::string> lines = PropertyLines(*detector);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], std::string("dc:title=") + c.title);
        EXPECT_EQ(lines[1], std::string("vovizi:filepath=") + c.path);
        EXPECT_EQ(lines[2], "res@size=0");
        EXPECT_EQ(ValueOf(*detector, "dc:date"), "<none>") << "no such file, no date";
    }
}

TEST_F(DetectorFramework, DateIsTheFilesLastWriteTimeInUtc) {
    const std::string path = Fixtures::Path("plain.jpg");
    std::string expected;
    // The expected text comes from the system's date command, so the conversion to UTC is checked
    // against an independent source. If the command cannot be run, the string stays empty and the
    // assertion after it stops the test.
    if (FILE* date = popen(("date -u -r '" + path + "' +%Y-%m-%dT%H:%M:%S").c_str(), "r")) {
        char line[64] = {};
        if (fgets(line, sizeof line, date)) expected = std::string(line, std::strcspn(line, "\n"));
        pclose(date);
    }
    ASSERT_FALSE(expected.empty());
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, nullptr));
    MemoryStream stream = MemoryStream::FromFile(path);
    ASSERT_TRUE(detector->Detect(&stream));
    EXPECT_EQ(ValueOf(*detector, "dc:date"), expected);
    EXPECT_EQ(ValueOf(*detector, "res@size"), std::to_string(stream.GetSize()));
}

TEST_F(DetectorFramework, RefusesNullAndClosedStreams) {
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, nullptr));
    EXPECT_FALSE(detector->Detect(nullptr));
    MemoryStream stream = StreamAt("a.avi");
    stream.SetOpen(false);
    EXPECT_FALSE(detector->Detect(&stream));
    // A refused stream leaves neither the base properties nor a duration behind.
    EXPECT_EQ(detector->GetPropertyCount(), 0u);
    EXPECT_EQ(detector->GetDuration(), 0);

    MemoryStream pathless = StreamAt("a.avi");
    pathless.DropPath();
    EXPECT_TRUE(detector->Detect(&pathless)) << "no path: no title, but no crash either";
    EXPECT_EQ(ValueOf(*detector, "dc:title"), "<none>");
}

TEST(FormatDuration, Texts) {
    const struct {
        int64_t ms;
        // 3,723,004 ms is 1 hour, 2 minutes, 3 seconds and 4 ms. Hours have no leading zero and do
        // not roll over into days, so 25 hours stay 25.
        const char* text;
    } cases[] = {{0, "0:00:00.000"},
                 {3723004, "1:02:03.004"},
                 {59999, "0:00:59.999"},
                 {25 * 3600000LL, "25:00:00.000"},
                 {5500, "0:00:05.500"}};
    for (const auto& c : cases) {
        char text[128];
        FormatDurationMs(c.ms, text);
        EXPECT_STREQ(text, c.text) << c.ms;
    }
    // A null buffer must be tolerated; the call has no result to check.
    FormatDurationMs(1, nullptr);
}

TEST_F(DetectorFramework, ProtocolInfoWithAndWithoutProfile) {
    const struct {
        const char* profile;
        const char* expected;
    } cases[] = {
        {nullptr, "http-get:*:video/avi:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
        {"AVI", "http-get:*:video/avi:AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // The profile is set in the constructor, so each case needs its own detector. In the text
        // it stands before the first DLNA field, with a semicolon after it.
        Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, c.profile));
        MemoryStream stream = StreamAt("clip.avi");
        ASSERT_TRUE(detector->Detect(&stream));
        EXPECT_EQ(ValueOf(*detector, "res@protocolInfo"), c.expected);
        EXPECT_EQ(detector->GetDuration(), 90000);
        EXPECT_EQ(ValueOf(*detector, "res@duration"), "0:01:30.000");
    }
}

TEST_F(DetectorFramework, ExtractorOverridesOwnPropertiesOnce) {
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, nullptr));
    Ref<FakeExtractor> extractor(NewHostObject<FakeExtractor>(&CountingHost::Api, &CountingHost::Api));
    // Null is refused both before and after an extractor is set, so it cannot be used to take one
    // away.
    EXPECT_FALSE(detector->SetMetaDataExtractor(nullptr));
    ASSERT_TRUE(detector->SetMetaDataExtractor(extractor.get()));
    EXPECT_FALSE(detector->SetMetaDataExtractor(nullptr)) << "keeps the extractor it has";

    MemoryStream stream = StreamAt("D:/video/clip.avi");
    ASSERT_TRUE(detector->Detect(&stream));
    const std::vector<std::string> lines = PropertyLines(*detector);
    const std::vector<std::string> expected = {
        "vovizi:filepath=D:/video/clip.avi",
        "res@size=16",
        "upnp:class=object.item.videoItem",
        "res@duration=0:01:30.000",
        "res@resolution=640x480",
        "res@protocolInfo=http-get:*:video/avi:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000",
        "dc:title=Tagged",
        "upnp:artist=Someone",
    };
    EXPECT_EQ(lines, expected) << "own first, the file-name title gone, the tag's title once";
    // The index one past the last property gives null, which lets a caller walk the list without
    // asking for the count.
    EXPECT_EQ(detector->GetProperty(detector->GetPropertyCount()), nullptr);
    EXPECT_EQ(ValueOf(*detector, "dc:t"), "Tagged") << "the extractor matches by prefix";
    // Names are compared without regard to case.
    EXPECT_EQ(ValueOf(*detector, "DC:TITLE"), "Tagged");
    EXPECT_EQ(ValueOf(*detector, "res@size"), "16");
    EXPECT_EQ(extractor->GetPropertyValue("res@siz"), nullptr);
    EXPECT_EQ(detector->GetPropertyValue(nullptr), nullptr);
}

TEST_F(DetectorFramework, EachDetectionStartsAFreshList) {
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, nullptr));
    MemoryStream video = StreamAt("a.avi");
    ASSERT_TRUE(detector->Detect(&video));
    EXPECT_EQ(ValueOf(*detector, "res@resolution"), "640x480");
    detector->video = false;
    MemoryStream audio = StreamAt("b.wav");
    ASSERT_TRUE(detector->Detect(&audio));
    EXPECT_EQ(ValueOf(*detector, "res@resolution"), "<none>");
    EXPECT_STREQ(detector->GetMimeType(), "audio/x-fake");
    EXPECT_EQ(detector->GetMediaKind(), Quorvan::Nevrasca::UpnpStack::UPNP_MEDIA_KIND_AUDIO);
    // The list still names the one type given in the constructor, although the last detection
    // reported audio/x-fake.
    uint32_t count = 0;
    const char** mimes = detector->GetSupportedMimeTypes(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(mimes[0], "video/avi");
}

// A caller that got results must keep them while the detector moves on to other files.
TEST_F(DetectorFramework, CopiedResultsOutliveLaterDetections) {
    Ref<FakeDetector> detector(NewHostObject<FakeDetector>(&CountingHost::Api, &CountingHost::Api, "AVI"));
    Ref<FakeExtractor> extractor(NewHostObject<FakeExtractor>(&CountingHost::Api, &CountingHost::Api));
    detector->SetMetaDataExtractor(extractor.get());
    MemoryStream first = StreamAt("D:/first.avi");
    ASSERT_TRUE(detector->Detect(&first));
    const std::vector<std::string> before = PropertyLines(*detector);
    // The copy is an object of its own with a reference that the caller must release.
    Ref<IMediaDetector> copy(detector->CopyDetection());
    ASSERT_NE(copy, nullptr);
    // The raw pointer is kept across the next detection on purpose: it stays valid only if the
    // copy owns its strings and does not point into the detector's list.
    const char* heldPath = copy->GetPropertyValue("vovizi:filepath");

    detector->video = false;
    MemoryStream second = StreamAt("D:/second.wav");
    ASSERT_TRUE(detector->Detect(&second));

    EXPECT_STREQ(heldPath, "D:/first.avi");
    EXPECT_EQ(PropertyLines(*copy), before);
    EXPECT_STREQ(copy->GetMimeType(), "video/avi");
    EXPECT_STREQ(copy->GetDlnaProfile(), "AVI");
    EXPECT_EQ(copy->GetDuration(), 90000);
    EXPECT_EQ(ValueOf(*copy, "DC:TITLE"), "Tagged");
    // A copy is read-only: it neither detects nor takes an extractor.
    EXPECT_FALSE(copy->Detect(&second));
    EXPECT_FALSE(copy->SetMetaDataExtractor(extractor.get()));
    // Copying a copy gives the same object back with one more reference. Both smart pointers
    // release it, so a missing reference would free it twice.
    Ref<IMediaDetector> shared(copy->CopyDetection());
    EXPECT_EQ(shared.get(), copy.get());
}

TEST_F(DetectorFramework, StringSettersStayInsideTheBuffer) {
    Ref<FakeExtractor> extractor(NewHostObject<FakeExtractor>(&CountingHost::Api, &CountingHost::Api));
    // Heap copies of exactly the given size, so a read past the end shows in the sanitizer.
    auto run = [&](const std::vector<uint8_t>& bytes, bool wide, uint32_t offset, uint32_t length,
                   const char* expected) {
        // At least one byte is allocated, so an empty input still has a valid pointer.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes.size() ? bytes.size() : 1]);
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        char* out = nullptr;
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        const bool ok = wide ? extractor->SetWideStringValue(buffer.get(), size, offset, length, &out)
                             : extractor->SetAsciiValue(buffer.get(), size, offset, length, &out);
        EXPECT_EQ(ok, expected != nullptr) << (expected ? expected : "(refused)");
        if (ok && expected) {
            EXPECT_STREQ(out, expected);
        }
        // The setters allocate from the host, so the text has to go back through the same memory
        // functions or TearDown counts it as leaked.
        if (out) extractor->Memory().free(out);
    };
    const std::vector<uint8_t> abc = {'A', 'B', 'C', 0, 'Z'};
    run(abc, false, 0, 5, "ABC");
    run(abc, false, 1, 100, "BC");            // length clamped to the buffer
    run(abc, false, 4, 1, "Z");
    run(abc, false, 5, 1, nullptr);           // offset at the end
    // Offset plus length passes the largest signed 32-bit value, so the offset must be checked
    // against the size before the two are added as signed numbers.
    run(abc, false, 0x7FFFFFFF, 10, nullptr);
    run(abc, false, 0, 0, nullptr);
    run({'a', 0x09, 'b'}, false, 0, 3, nullptr);  // a tab is not printable
    run({'a', 0xE9}, false, 0, 2, nullptr);
    run({' ', ' ', 0}, false, 0, 3, "  ");

    const std::vector<uint8_t> wide = {'H', 0, 'i', 0, 0xE9, 0, 0, 0, 'X', 0};
    run(wide, true, 0, 10, "Hi\xC3\xA9");     // ends at the NUL unit
    run(wide, true, 2, 1000, "i\xC3\xA9");
    run(wide, true, 0, 3, "H");               // an odd byte is no unit
    run({'H', 0, 'i'}, true, 0, 3, "H");
    // Unlike the ASCII setter, which refuses an offset at the end, the wide one accepts it and
    // gives an empty text.
    run(wide, true, 10, 4, "");
    // The units D83D and DE00 form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 is U+1F600,
    // which takes four bytes in UTF-8.
    run({0x3D, 0xD8, 0x00, 0xDE}, true, 0, 4, "\xF0\x9F\x98\x80");
    run({0x00, 0xDC, 'a', 0}, true, 0, 4, nullptr);  // a lone low surrogate
    char* out = nullptr;
    EXPECT_FALSE(extractor->SetAsciiValue(abc.data(), 5, 0, 5, nullptr));
    EXPECT_FALSE(extractor->SetWideStringValue(abc.data(), 5, 0, 4, nullptr));
    // The output pointer must be null or hold an earlier result before each call, because a text
    // already there is freed.
    EXPECT_TRUE(extractor->SetAsciiValue(abc.data(), 5, 0, 5, &out));
    EXPECT_TRUE(extractor->SetAsciiValue(abc.data(), 5, 4, 1, &out)) << "replaces and frees the old text";
    EXPECT_STREQ(out, "Z");
    extractor->Memory().free(out);
}

TEST_F(DetectorFramework, ExtractorRefusesStreamsWithoutPath) {
    Ref<FakeExtractor> extractor(NewHostObject<FakeExtractor>(&CountingHost::Api, &CountingHost::Api));
    MemoryStream stream = StreamAt("x.avi");
    ASSERT_TRUE(extractor->Extract(&stream));
    EXPECT_EQ(extractor->GetPropertyCount(), 2u);
    stream.DropPath();
    EXPECT_FALSE(extractor->Extract(&stream));
    // The refusal of the pathless stream clears the list, so the two tags counted above cannot be
    // taken for results of this stream.
    EXPECT_EQ(extractor->GetPropertyCount(), 0u) << "the previous file's tags are gone";
    EXPECT_FALSE(extractor->Extract(nullptr));
    EXPECT_STREQ(extractor->GetMimeType(), "video/avi");
}
