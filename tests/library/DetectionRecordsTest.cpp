// File detection and the records the scanner writes: the skip test, the order in which
// detectors are tried, the records built from a property list, the current values an
// update compares, and detections handed to the host.
#include <algorithm>
#include <thread>

#include "FakeDetector.h"
#include "LibraryTestSupport.h"
#include "library/CObjectRecords.h"
#include "support/CountingHost.h"

using namespace LibraryTest;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

namespace {

// Shares the library fixture's commander, database and folders under a separate suite name.
class DetectionTest : public LibraryFixture {};

TEST_F(DetectionTest, FilesThatArePlainlyNotMediaAreSkippedByTheirFirstBytes) {
    // Most names end in .mp3, so a skip has to come from the bytes. Explicit lengths keep the NUL
    // in "MZ\x90\x00", which would otherwise end the string. "\x7f" stands apart from "ELF"
    // because the hex escape would swallow the E as another digit.
    struct Case {
        const char* name;
        std::string bytes;
        bool skipped;
    } cases[] = {
        {"program.avi", std::string("MZ\x90\x00", 4) + std::string(100, 'x'), true},
        {"crash.mp3", "MDMP" + std::string(20, 'x'), true},
        {"doc.mp3", "%PDF-1.4", true},
        {"old.mp3", "ZM", true},
        {"mac.mp3", "Joy!peff", true},
        {"archive.mp3", std::string("PK\x03\x04", 4), true},
        {"bz.mp3", "BZh9", true},
        {"gz.mp3", std::string("\x1f\x8b\x08", 3), true},
        {"other.mp3", std::string("\x1f\xd9", 2), true},
        {"elf.mp3", std::string("\x7f" "ELF", 4), true},
        {"rar.mp3", "RE~^", true},
        {"one-byte.mp3", "B", false},  // the two-byte signature needs two bytes
        {"zip-start.mp3", "PK", false},
        {"empty.mp3", "", false},
        {"id3.mp3", "ID3\x03", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(std::string("Media/") + c.name, c.bytes);
        EXPECT_EQ(Commander().IsSkippedFile(Path16(std::string("Media/") + c.name).c_str()), c.skipped);
    }
    // A file that can't be read counts as skipped, so the caller needs no separate test for it.
    EXPECT_TRUE(Commander().IsSkippedFile(Path16("Media/missing.mp3").c_str()));
    // Skipped files never reach a detector: none is added even though its name says AVI.
    EXPECT_EQ(m_commander->AddFolder(Path16("Media").c_str()), 0);
}

TEST_F(DetectionTest, TheDetectorOfTheGuessedTypeIsTriedFirstThenAllOthersFromTheStart) {
    DetectLog log;
    // Both fakes refuse every stream and write to one log, which therefore shows the order of
    // calls across them. Only the first claims a MIME type.
    FakeDetector* flac = FakeDetector::Create("flac", {"audio/flac"}, false, {}, &log);
    FakeDetector* last = FakeDetector::Create("last", {}, false, {}, &log);
    ASSERT_EQ(m_commander->AddDetector(flac), 0);
    ASSERT_EQ(m_commander->AddDetector(last), 0);
    // The commander holds its own references from here on, so the test can drop its own at once.
    flac->Release();
    last->Release();
    // The signature alone is not a usable FLAC file: no built-in detector accepts it, so detection
    // runs on to the added ones.
    WriteFile("Media/song.flac", "fLaC" + std::string(4000, '\0'));
    WriteFile("Media/song.bin", "fLaC" + std::string(4000, '\0'));

    // Guessed type audio/flac: that detector first, on the stream as opened; after the
    // nine built-in ones the other added one, rewound; the refusing one is not asked again.
    EXPECT_EQ(m_commander->DetectFile(Path16("Media/song.flac").c_str()), nullptr);
    // Detect logs the offset before it reads up to 100 bytes. Had the stream not been rewound
    // after the first fake, the second would have logged 100 instead of 0. A second "flac" entry
    // would mean the sweep asked it again.
    EXPECT_EQ(log, (DetectLog{{"flac", 0}, {"last", 0}}));
    // No guess: in registration order, each from the start.
    log.clear();
    EXPECT_EQ(m_commander->DetectFile(Path16("Media/song.bin").c_str()), nullptr);
    // The same log by another route: with no guess from the name, the fakes come up simply because
    // "flac" was added before "last".
    EXPECT_EQ(log, (DetectLog{{"flac", 0}, {"last", 0}}));
    // A recognised file never reaches the added detectors.
    log.clear();
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    IMediaDetector* mp3 = m_commander->DetectFile(Path16("Media/a.mp3").c_str());
    ASSERT_NE(mp3, nullptr);
    EXPECT_STREQ(mp3->GetMimeType(), "audio/mpeg");
    mp3->Release();
    // A built-in detector accepted the file, which ended the search before the added ones.
    EXPECT_TRUE(log.empty());
}

TEST_F(DetectionTest, ADetectionHandedOutStaysValidWhileTheCommanderDetectsOtherFiles) {
    Put("cbr-id3v23-id3v1.mp3", "Media/song.mp3");
    Put("exif-II.jpg", "Media/Pictures/photo.jpg");
    Put("divx.avi", "Media/Pictures/clip.avi");
    IMediaDetector* song = m_commander->DetectFile(Path16("Media/song.mp3").c_str());
    ASSERT_NE(song, nullptr);
    // Another detection on this thread, and a whole scan on another, reuse the detectors.
    IMediaDetector* photo = m_commander->DetectFile(Path16("Media/Pictures/photo.jpg").c_str());
    // Joined at once, so the scan is over before the checks. What matters is that it ran on
    // another thread while both detections were still held.
    std::thread scan([&] { m_commander->AddFolder(Path16("Media/Pictures").c_str()); });
    scan.join();
    ASSERT_NE(photo, nullptr);
    // If the result shared state with the detectors, it could now describe the photo or the clip.
    // Type, title and artist must still be those of the song.
    EXPECT_STREQ(song->GetMimeType(), "audio/mpeg");
    EXPECT_STREQ(song->GetPropertyValue("dc:title"), "Song");
    EXPECT_STREQ(song->GetPropertyValue("upnp:artist"), "Artist");
    EXPECT_STREQ(photo->GetMimeType(), "image/jpeg");
    EXPECT_FALSE(song->Detect(nullptr));  // a copy of results, not a detector
    song->Release();
    photo->Release();
    EXPECT_EQ(m_commander->DetectFile(Path16("Media/missing.mp3").c_str()), nullptr);
}

// Records as "name=text[pair=value,...]" lines (NULL written as "NULL").
std::vector<std::string> Lines(const UpnpXmlElement* records, uint32_t count) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < count; ++i) {
        const UpnpXmlElement& r = records[i];
        // NULL is spelled out so that a missing text differs from an empty one: "res=NULL" against
        // "res=".
        std::string line = std::string(r.name ? r.name : "NULL") + "=" + (r.text ? r.text : "NULL");
        // The first attribute opens the bracket and later ones add a comma, so a record without
        // attributes has no brackets: "dc:title=T", but "res=[res@size=5,res@bitrate=8]".
        for (uint32_t j = 0; j < r.attributeCount; ++j) {
            line += (j ? "," : "[") + std::string(r.attributes[j].name ? r.attributes[j].name : "NULL") + "=" +
                    (r.attributes[j].value ? r.attributes[j].value : "NULL");
        }
        if (r.attributeCount) line += "]";
        lines.push_back(line);
    }
    return lines;
}

TEST(ObjectRecordsTest, PropertiesAreGroupedIntoElementsInByteOrderOfTheirNames) {
    using Properties = std::vector<FakeDetector::Property>;
    // The part of a name before '@' chooses the record. In the first case the three res@
    // properties share one "res" record, which gets empty text because no plain "res" exists.
    // Records are sorted by name, while attributes keep the order they arrived in: size, duration,
    // protocolInfo. Nothing before '@' gives the nameless record. In the unsigned case 0xC3 is 195
    // and sorts after 'z' (122); as a signed char it would be -61 and come first.
    struct Case {
        const char* what;
        Properties properties;
        std::vector<std::string> records;
    } cases[] = {
        {"an audio file (byte order: 'res' before 'upnp:class' before 'vovizi:filepath')",
         {{"dc:title", "Song"}, {"vovizi:filepath", "/m/a.mp3"}, {"res@size", "10"}, {"dc:date", "2020-01-01"},
          {"upnp:class", "object.item.audioItem.musicTrack"}, {"res@duration", "0:00:02.000"},
          {"res@protocolInfo", "http-get:*:audio/mpeg:*"}},
         {"dc:date=2020-01-01", "dc:title=Song",
          "res=[res@size=10,res@duration=0:00:02.000,res@protocolInfo=http-get:*:audio/mpeg:*]",
          "upnp:class=object.item.audioItem.musicTrack", "vovizi:filepath=/m/a.mp3"}},
        {"attributes before the element: empty text, the later element dropped",
         {{"res@size", "5"}, {"res", "http://x"}, {"res@bitrate", "8"}},
         {"res=[res@size=5,res@bitrate=8]"}},
        {"the first of two equal elements wins", {{"dc:title", "One"}, {"dc:title", "Two"}}, {"dc:title=One"}},
        {"object attributes go to the nameless record, first",
         {{"dc:title", "T"}, {"@restricted", "1"}, {"@searchable", "0"}},
         {"NULL=NULL[@restricted=1,@searchable=0]", "dc:title=T"}},
        {"bytes compare unsigned", {{"\xc3\xa9t\xc3\xa9", "summer"}, {"zz", "z"}}, {"zz=z", "\xc3\xa9t\xc3\xa9=summer"}},
        {"no properties, no records", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counters, so the live count below belongs to this case alone.
        CountingHost::Reset();
        {
            FakeDetector* fake = FakeDetector::Create("fake", {}, true, c.properties);
            // Lives in the inner scope so that its destructor has run before the live blocks are
            // counted. The fake is made without the host's memory and does not add to that count.
            CObjectRecords records(HostMemory::From(&CountingHost::Api));
            ASSERT_TRUE(records.FromDetector(*fake));
            EXPECT_EQ(Lines(records.Data(), records.Count()), c.records);
            fake->Release();
        }
        EXPECT_EQ(CountingHost::Get().live, 0);
    }
}

TEST(ObjectRecordsTest, RunningOutOfMemoryLeavesNoRecordsAndNoBlocks) {
    // Made before allocation is set to fail. Its properties cover plain text, an element's
    // attribute and an object attribute.
    FakeDetector* fake = FakeDetector::Create("fake", {}, true, {{"dc:title", "T"}, {"res@size", "1"}, {"@id", "3"}});
    CountingHost::Reset();
    {
        CObjectRecords records(HostMemory::From(&CountingHost::Api));
        CountingHost::FailMalloc(true);
        EXPECT_FALSE(records.FromDetector(*fake));
        EXPECT_FALSE(records.ForContainer("/m/folder"));
        CountingHost::FailMalloc(false);
        // Both ways of filling the records failed, and neither may leave a partial list behind:
        // the count is 0 and the data pointer null.
        EXPECT_EQ(records.Count(), 0u);
        EXPECT_EQ(records.Data(), nullptr);
    }
    // Read after the records are destroyed, so a block kept by a failed build would show up here.
    EXPECT_EQ(CountingHost::Get().live, 0);
    fake->Release();
}

TEST_F(DetectionTest, CurrentValuesFollowTheRecordsNamesWithTheStoredTextsAndValues) {
    Put("cbr-id3v23-id3v1.mp3", "Media/song.mp3");
    ASSERT_EQ(m_commander->AddFolder(Path16("Media").c_str()), 1);
    auto* detector = m_commander->DetectFile(Path16("Media/song.mp3").c_str());
    ASSERT_NE(detector, nullptr);
    HostMemory memory = HostMemory::From(&CountingHost::Api);
    CObjectRecords fresh(memory);
    // These records serve twice: they name what is to be looked up in the stored item, and they
    // are the expected answer.
    ASSERT_TRUE(fresh.FromDetector(*detector));
    detector->Release();

    const std::string path = Abs("Media/song.mp3");
    // The pair only points at the path's characters, so the string has to outlive the query. The
    // casts are needed because the pair's fields are not const.
    Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair filter{const_cast<char*>("vovizi:filepath"),
                                                           const_cast<char*>(path.c_str())};
    int32_t role = 0;
    m_database->GetOrCreateRole("QV FS", "All Folders", &role);
    auto* items = m_database->Query(&filter, 1, role, nullptr, nullptr, -1, 1, nullptr);
    ASSERT_NE(items, nullptr);
    auto* item = items->First();
    ASSERT_NE(item, nullptr);
    CObjectRecords current(memory);
    // Takes names and layout from the fresh records but the texts from the stored item, so old and
    // new can be compared position by position.
    ASSERT_TRUE(current.CurrentValues(fresh, item));
    // What was stored is what a fresh detection gives: same names, texts and values.
    EXPECT_EQ(Lines(current.Data(), current.Count()), Lines(fresh.Data(), fresh.Count()));
    // A null item fails and also empties the list: the records filled just above are gone, not
    // left as stale values.
    EXPECT_FALSE(current.CurrentValues(fresh, nullptr));
    EXPECT_EQ(current.Count(), 0u);

    // A name the item lacks keeps NULL text and values.
    FakeDetector* other = FakeDetector::Create("x", {}, true, {{"dc:publisher", "P"}, {"dc:publisher@id", "1"}, {"dc:title", "Song"}});
    CObjectRecords wanted(memory);
    ASSERT_TRUE(wanted.FromDetector(*other));
    // The same object is filled again after the failed call, which shows that a failure does not
    // make it unusable.
    ASSERT_TRUE(current.CurrentValues(wanted, item));
    // The stored song has no publisher, yet that record and its id attribute keep their places
    // with NULL. The title comes from the item.
    EXPECT_EQ(Lines(current.Data(), current.Count()),
              (std::vector<std::string>{"dc:publisher=NULL[dc:publisher@id=NULL]", "dc:title=Song"}));
    other->Release();
    item->Release();
    items->Release();
}

}  // namespace
