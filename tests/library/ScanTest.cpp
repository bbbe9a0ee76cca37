// Scanning and rescanning real media fixtures into a real database file, read back with
// sqlite3 after each step.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "FakeDetector.h"
#include "LibraryTestSupport.h"
#include "support/WaitUntil.h"

using namespace LibraryTest;

namespace {

// Lets the scan tests name folders relative to the test root; the helpers make the absolute UTF-16
// or SQL form. Counts returned by AddFolder and Rescan are passed through unchanged.
class ScanTest : public LibraryFixture {
protected:
    int32_t AddFolder(const std::string& relativePath) { return m_commander->AddFolder(Path16(relativePath).c_str()); }
    int32_t Rescan(const std::string& relativePath) { return m_commander->Rescan(Path16(relativePath).c_str()); }
    std::string UpdateId() { return SqlOne("select var_value from variables where var_name = 'SystemUpdateID'"); }
    // The id stays text, ready to be put into another query. An unknown path gives "<no row>", so
    // two lookups of missing files would compare equal.
    std::string ObjectOf(const std::string& relativePath) {
        return SqlOne("select dlna_object_id from dlna_files where path = '" + Abs(relativePath) + "'");
    }
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The observer's calls with each directory level sorted: listing order is the system's.
std::vector<std::string> ByLevel(const std::vector<std::string>& calls, const std::vector<size_t>& levelSizes) {
    std::vector<std::string> out;
    // Consecutive slices of the calls are sorted one by one. With sizes {1, 3, 2, 1}, call 0
    // stands alone, calls 1 to 3 and 4 to 5 are sorted among themselves, and call 6 comes last. A
    // path reported in the wrong level still lands in the wrong slice and fails the comparison.
    size_t at = 0;
    for (size_t size : levelSizes) {
        // Both ends are clamped to the number of calls, so a scan that reported too little gives a
        // short list and a readable mismatch instead of an iterator past the end.
        std::vector<std::string> level(calls.begin() + static_cast<long>(std::min(at, calls.size())),
                                       calls.begin() + static_cast<long>(std::min(at + size, calls.size())));
        for (const std::string& path : Sorted(level)) out.push_back(path);
        at += size;
    }
    // Calls beyond the stated levels are kept, so surplus reports make the comparison fail rather
    // than vanish.
    for (; at < calls.size(); ++at) out.push_back(calls[at]);
    return out;
}

TEST_F(ScanTest, AFolderIsWalkedBreadthFirstIntoContainersAndItems) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    Put("vbr-xing.mp3", "Media/sub/b.mp3");
    Put("plain.jpg", "Media/sub/deeper/c.jpg");
    Put("canonical.wav", "Media/z.wav");
    EXPECT_EQ(AddFolder("Media"), 6);  // everything below the folder's own container
    // Seven calls against six additions: the shared folder itself is reported too, but it is not
    // part of the returned count.
    EXPECT_EQ(ByLevel(Progress(), {1, 3, 2, 1}),
              (std::vector<std::string>{"Media", "Media/a.mp3", "Media/sub", "Media/z.wav", "Media/sub/b.mp3",
                                        "Media/sub/deeper", "Media/sub/deeper/c.jpg"}));
    // Rows sort as whole strings, so "Media/sub <- Media" precedes "Media/sub/b.mp3 <- Media/sub"
    // because a space sorts before a slash.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/a.mp3 <- Media",
                                                "Media/sub <- Media", "Media/sub/b.mp3 <- Media/sub",
                                                "Media/sub/deeper <- Media/sub",
                                                "Media/sub/deeper/c.jpg <- Media/sub/deeper",
                                                "Media/z.wav <- Media"}));
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media"}));
    EXPECT_EQ(Sql("select o.dc_title || '|' || c.upnp_class from dlna_files f join dlna_objects o on "
                  "o.dlna_object_id = f.dlna_object_id join upnp_classes c on c.upnp_class_id = o.upnp_class_id "
                  "where f.path like '%sub' or f.path like '%deeper' order by 1"),
              (std::vector<std::string>{"deeper|object.container.storageFolder", "sub|object.container.storageFolder"}));
    EXPECT_EQ(Sql("select m.mime_type from dlna_files f join mime_types m on m.mime_type_id = f.mime_type_id "
                  "where f.path like '%.mp3' or f.path like '%.jpg' or f.path like '%.wav' order by 1"),
              (std::vector<std::string>{"audio/mpeg", "audio/mpeg", "audio/wav", "image/jpeg"}));
}

TEST_F(ScanTest, TheStoredFormIsCanonicalAndAFolderIsSharedOnce) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    // The trailing backslash must be gone from what is stored: the folder list, the path looked up
    // below and the title all show plain "Media".
    EXPECT_EQ(m_commander->AddFolder(U16(Abs("Media") + "\\").c_str()), 1);
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media"}));
    EXPECT_EQ(SqlOne("select o.dc_title from dlna_files f join dlna_objects o on o.dlna_object_id = "
                     "f.dlna_object_id where f.path = '" + Abs("Media") + "'"),
              "Media");
    // Adding the same folder in its plain form finds it shared already and adds nothing; the count
    // at the end shows that the item was not stored twice either.
    EXPECT_EQ(AddFolder("Media"), 0);
    EXPECT_EQ(m_commander->AddFolder(nullptr), -1);
    EXPECT_EQ(SqlOne("select count(*) from dlna_files where path = '" + Abs("Media/a.mp3") + "'"), "1");
}

TEST_F(ScanTest, ASingleFileIsSharedWhenADetectorRecognisesIt) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    // The extension alone promises audio. The content has to be recognised as well, otherwise the
    // file is neither added nor shared.
    WriteFile("Media/notes.mp3", "not audio at all, only words in a file");
    EXPECT_EQ(AddFolder("Media/a.mp3"), 1);
    EXPECT_EQ(AddFolder("Media/notes.mp3"), 0);
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media/a.mp3"}));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media/a.mp3 <- All Folders"}));
    // Its rescan refreshes the one object and adds nothing.
    EXPECT_EQ(Rescan("Media/a.mp3"), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media/a.mp3 <- All Folders"}));
}

TEST_F(ScanTest, ARescanDeletesWhatVanishedRefreshesWhatStayedAndAddsWhatIsNew) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    Put("vbr-xing.mp3", "Media/sub/b.mp3");
    // Three entries below the share: a.mp3, sub and sub/b.mp3.
    ASSERT_EQ(AddFolder("Media"), 3);
    // Kept to show later that a changed file retains its object id instead of being deleted and
    // added anew.
    const std::string a = ObjectOf("Media/a.mp3");

    // Nothing changed: nothing added, updated or deleted.
    const std::string before = UpdateId();
    // A null path rescans the shares as a whole. The unchanged SystemUpdateID proves that no write
    // was counted as a change, which a return of 0 alone would not show.
    EXPECT_EQ(m_commander->Rescan(nullptr), 0);
    EXPECT_EQ(UpdateId(), before);

    std::filesystem::remove(Abs("Media/sub/b.mp3"));
    Put("cbr-id3v23-id3v1.mp3", "Media/sub/c.mp3");
    Put("cbr-id3v23-id3v1.mp3", "Media/a.mp3");  // the same file with other contents
    // Only additions are counted. Removing b.mp3 and refreshing a.mp3 leave the result at 1, for
    // c.mp3.
    EXPECT_EQ(Rescan("Media"), 1);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/a.mp3 <- Media",
                                                "Media/sub <- Media", "Media/sub/c.mp3 <- Media/sub"}));
    EXPECT_EQ(ObjectOf("Media/a.mp3"), a);  // updated in place
    // The replacement file carries tags, so the title and artist now come from them; this shows
    // the refresh read the new contents.
    EXPECT_EQ(SqlOne("select dc_title from dlna_objects where dlna_object_id = " + a), "Song");
    EXPECT_EQ(Value("Media/a.mp3", "upnp:artist"), "Artist");
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media"}));
}

TEST_F(ScanTest, ARescanDetectsEachKnownFileOnceAndNewFilesOnce) {
    DetectLog log;
    const std::string song = Abs("Media/song.flac");
    FakeDetector* fake = FakeDetector::Create(
        "flac", {"audio/flac"}, true,
        {{"dc:title", "Fake"}, {"upnp:class", "object.item.audioItem.musicTrack"}, {"vovizi:filepath", song.c_str()}},
        &log);
    ASSERT_EQ(m_commander->AddDetector(fake), 0);
    // Gives up the test's own reference at once; the scans below still reach the fake through the
    // commander's registration.
    fake->Release();
    WriteFile("Media/song.flac", "fLaC" + std::string(100, '\0'));
    ASSERT_EQ(AddFolder("Media"), 1);
    EXPECT_EQ(log.size(), 1u);
    // The refresh detects it again; the walk after it finds it known and leaves it.
    log.clear();
    EXPECT_EQ(Rescan("Media"), 0);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/song.flac <- Media"}));
}

TEST_F(ScanTest, AShareThatVanishedIsRemovedWithEverythingBelowIt) {
    // The object count before anything is shared is the baseline that the last check must return
    // to.
    const std::string objects = SqlOne("select count(*) from dlna_objects");
    Put("cbr-info-mono.mp3", "Media/Gone/a.mp3");
    Put("plain.jpg", "Media/Gone/sub/b.jpg");
    Put("plain.jpg", "Media/Kept/c.jpg");
    // Three entries: a.mp3, sub and sub/b.jpg. The second share is there to show that removing the
    // first leaves its neighbour alone.
    ASSERT_EQ(AddFolder("Media/Gone"), 3);
    ASSERT_EQ(AddFolder("Media/Kept"), 1);
    std::filesystem::remove_all(Abs("Media/Gone"));
    EXPECT_EQ(Rescan("Media/Gone"), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media/Kept <- All Folders", "Media/Kept/c.jpg <- Media/Kept"}));
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media/Kept"}));
    // With the last share gone, any object above the baseline would be a leftover container.
    m_commander->RemoveFolder(Path16("Media/Kept").c_str());
    // Value containers made for the items (dates, albums) went with them.
    EXPECT_EQ(SqlOne("select count(*) from dlna_objects"), objects);
}

TEST_F(ScanTest, TheMimeFilterHoldsAtScanByTheDetectorsTypesAndAtRescanByTheDetectedType) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    Put("short.mpg", "Media/v.mpg");
    Put("ts188.ts", "Media/t.ts");
    Put("plain.jpg", "Media/p.jpg");
    const char* video[] = {"video/mpeg"};
    m_commander->SetMimeFilter(video, 1);
    // The two additions are v.mpg and t.ts; the MP3 and the JPEG are held back by the filter.
    EXPECT_EQ(AddFolder("Media"), 2);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/t.ts <- Media", "Media/v.mpg <- Media"}));

    m_commander->SetMimeFilter(nullptr, 0);
    // A null list with count 0 lifts the filter. The two files held back before are now added,
    // while the two known ones are not counted again.
    EXPECT_EQ(Rescan("Media"), 2);  // everything is allowed again
    EXPECT_EQ(Tree().size(), 5u);
    const char* audio[] = {"audio/mpeg", "IMAGE/JPEG"};  // compared without case
    m_commander->SetMimeFilter(audio, 2);
    // The filter also works against stored items: the rescan drops v.mpg and t.ts although both
    // files still exist. The result is 0 because deletions are not counted.
    EXPECT_EQ(m_commander->Rescan(nullptr), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/a.mp3 <- Media", "Media/p.jpg <- Media"}));
}

TEST_F(ScanTest, RemoveFolderComparesTheCanonicalFormExactly) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    const std::u16string asGiven = U16(Abs("Media") + "\\");
    ASSERT_EQ(m_commander->AddFolder(asGiven.c_str()), 1);
    // A form that differs from the stored one matches nothing, yet the call returns 0 just as a
    // real removal does. The result cannot tell the two apart, so the tree and folder list are
    // checked after each call.
    EXPECT_EQ(m_commander->RemoveFolder(asGiven.c_str()), 0);
    EXPECT_EQ(Tree().size(), 2u);
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media"}));
    EXPECT_EQ(m_commander->RemoveFolder(Path16("Media").c_str()), 0);
    EXPECT_EQ(Tree(), std::vector<std::string>{});
    EXPECT_EQ(SharedFolders(), std::vector<std::string>{});
    // Only the null path is reported as an error here.
    EXPECT_EQ(m_commander->RemoveFolder(nullptr), -1);
}

TEST_F(ScanTest, TheWalkStaysInsideTheShareAndReadsOnlyRegularFilesWithNamesItCanKeep) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    Put("vbr-xing.mp3", "Outside/x.mp3");
    Put("vbr-xing.mp3", "Media/back\\slash.mp3");  // would name Media/back/slash.mp3
    Put("vbr-xing.mp3", "Media/back/slash.mp3");
    Put("vbr-xing.mp3", "Media/\xff\xfe.mp3");      // not UTF-8
    // This link points back at its own parent, so a walk that followed it would go round in
    // circles. The next one leads out of the share to a file that must not appear.
    std::filesystem::create_directory_symlink(Abs("Media"), Abs("Media/loop"));
    std::filesystem::create_directory_symlink(Abs("Outside"), Abs("Media/out"));
    // Opening a FIFO for reading blocks until a writer appears, so a scan that tried to read this
    // entry would hang instead of failing.
    ASSERT_EQ(mkfifo(Abs("Media/pipe.mp3").c_str(), 0600), 0);

    EXPECT_EQ(AddFolder("Media"), 3);  // a.mp3, back, back/slash.mp3
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/a.mp3 <- Media", "Media/back <- Media",
                                                "Media/back/slash.mp3 <- Media/back"}));
    // Links and the pipe are reported as progress although they are not added. The two files whose
    // names cannot be kept are not reported at all, which makes five entries on the second level
    // instead of seven.
    EXPECT_EQ(ByLevel(Progress(), {1, 5, 1}),
              (std::vector<std::string>{"Media", "Media/a.mp3", "Media/back", "Media/loop", "Media/out",
                                        "Media/pipe.mp3", "Media/back/slash.mp3"}));
    // The seven are the six entries reported below the share plus Media itself. Neither link is
    // followed, and the two names that cannot be kept are left out here too.
    EXPECT_EQ(m_commander->CountFiles(Path16("Media").c_str()), 7u);
    // A rescan meets the same entries and adds nothing.
    EXPECT_EQ(Rescan("Media"), 0);
    EXPECT_EQ(Tree().size(), 4u);
}

TEST_F(ScanTest, CountFilesCountsTheFolderAndEveryEntryBelowIt) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    WriteFile("Media/.hidden", "x");
    std::filesystem::create_directories(Abs("Media/empty"));
    // Media, a.mp3, .hidden and empty. Hidden files and files no detector would accept count as
    // well, so this number can exceed what a scan adds.
    EXPECT_EQ(m_commander->CountFiles(Path16("Media").c_str()), 4u);
    EXPECT_EQ(m_commander->CountFiles(Path16("Media/a.mp3").c_str()), 1u);
    EXPECT_EQ(m_commander->CountFiles(nullptr), 0u);
    EXPECT_EQ(Tree(), std::vector<std::string>{});  // counting writes nothing
}

TEST_F(ScanTest, ARescanOfAFolderWithoutAContainerAddsItsEntriesUnderAllFolders) {
    Put("cbr-info-mono.mp3", "Other/x.mp3");
    // Other was never added, so it has no container to hang its entries on. They go directly under
    // All Folders, and the rescan does not turn the folder into a share.
    EXPECT_EQ(Rescan("Other"), 1);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Other/x.mp3 <- All Folders"}));
    EXPECT_EQ(SharedFolders(), std::vector<std::string>{});
}

// Seconds of an "H:MM:SS.mmm" duration text; -1 when it is not one.
double Seconds(const std::string& text) {
    int h = 0, m = 0, s = 0, ms = 0;
    // All four fields are required, so "<no row>" gives -1 and fails the comparison. The last
    // field is read as a whole number of milliseconds and needs its three digits: "0:01:02.500"
    // gives 62.5.
    if (std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

TEST_F(ScanTest, StoredDurationsAgreeWithFfprobe) {
    const char* fixtures[] = {"cbr-id3v23-id3v1.mp3", "vbr-xing.mp3", "cbr-info-mono.mp3", "mpeg2-22050.mp3",
                              "canonical.wav", "with-list.wav", "faststart.mp4", "moov-end.mp4", "audio.m4a",
                              "divx.avi", "video-first.mkv", "video.wmv", "audio.wma", "long.mpg", "ts188.ts"};
    for (const char* name : fixtures) Put(name, std::string("Media/") + name);
    // Every fixture must be recognised; a single unsupported one would make the count fall short
    // before durations are compared.
    ASSERT_EQ(AddFolder("Media"), static_cast<int32_t>(std::size(fixtures)));
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const double expected = std::stod(Probe(name).at("duration"));
        const double stored = Seconds(Value(std::string("Media/") + name, "res@duration"));
        // The tolerance is 3 percent but at least 0.1 s: a clip of 2 s may differ by 0.1 s, one of
        // 10 s by 0.3 s.
        EXPECT_NEAR(stored, expected, std::max(0.1, expected * 0.03));
    }
}

TEST_F(ScanTest, AbortScanFromAnotherThreadStopsALargeScanAtItsNextStep) {
    const int folders = 20, perFolder = 40;
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < perFolder; ++i)
            Put("cbr-info-mono.mp3", "Media/f" + std::to_string(f) + "/t" + std::to_string(i) + ".mp3");
    // Twenty folders with 40 files each, plus the folders themselves, make 820 entries; CountFiles
    // adds the share and gives 821.
    const uint32_t entries = static_cast<uint32_t>(folders * (perFolder + 1));
    EXPECT_EQ(m_commander->CountFiles(Path16("Media").c_str()), entries + 1);

    // Starts at a value that the checks below reject, so a result that was never stored cannot
    // pass for a count.
    std::atomic<int32_t> added{-2};
    std::thread scan([&] { added = AddFolder("Media"); });
    // Waits until the walk is well under way, since an abort made before it starts has no effect,
    // as the end of this test shows.
    ASSERT_TRUE(WaitUntil([&] { return m_observer.Count() >= 30; }, 60000));
    m_commander->AbortScan();
    // Read after the abort, so steps taken up to this moment are already included and only one
    // more may follow.
    const size_t seenAtAbort = m_observer.Count();
    scan.join();
    // At most the entry in hand when the abort came is examined after it.
    EXPECT_LE(m_observer.Count(), seenAtAbort + 1);
    EXPECT_GE(added.load(), 0);
    EXPECT_LT(added.load(), static_cast<int32_t>(entries));
    // What was added is in the file: every object below the share, nothing else.
    EXPECT_EQ(SqlOne("select count(*) from dlna_files where path like '" + Abs("Media/") + "%'"),
              std::to_string(added.load()));

    // An abort made before a walk does not touch it.
    m_commander->AbortScan();
    Put("plain.jpg", "Second/p.jpg");
    EXPECT_EQ(AddFolder("Second"), 1);
}

TEST_F(ScanTest, AbortScanEndsACountFromAnotherThread) {
    for (int f = 0; f < 50; ++f) std::filesystem::create_directories(Abs("Media/d" + std::to_string(f) + "/e/f"));
    const uint32_t full = m_commander->CountFiles(Path16("Media").c_str());
    // Fifty chains of three folders make 150, plus Media itself.
    EXPECT_EQ(full, 151u);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> counted{0};
    // An abort before the count begins would be lost, so the main thread repeats it until done is
    // set. The result is stored before done, and the join follows in any case.
    std::thread count([&] {
        counted = m_commander->CountFiles(Path16("Media").c_str());
        done = true;
    });
    while (!done) m_commander->AbortScan();
    count.join();
    // Timing decides how far the count gets, so a full count is accepted too. The folder itself is
    // the least that can be counted.
    EXPECT_GE(counted.load(), 1u);
    EXPECT_LE(counted.load(), full);
}

}  // namespace
