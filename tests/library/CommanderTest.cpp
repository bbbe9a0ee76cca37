// The commander object: export, shared folders read back from the database, observers,
// detectors, and the file queries.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "FakeDetector.h"
#include "INetStream.h"
#include "LibraryTestSupport.h"
#include "support/CountingHost.h"

using namespace LibraryTest;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CommanderTest : public LibraryFixture {};

TEST_F(CommanderTest, ExportNeedsADatabaseAndStartsWithNoSharedFolders) {
    // Without a database the export returns null instead of a commander that could not store
    // anything.
    EXPECT_EQ(GetUpnpFileSystemCommander(&CountingHost::Api, nullptr), nullptr);
    EXPECT_EQ(m_commander->GetFolderCount(), 0u);
    EXPECT_EQ(m_commander->GetFolder(0), nullptr);
    // The scanner's role points at "All Folders".
    EXPECT_EQ(SqlOne("select o.dc_title from roles r join nodes n on n.node_id = r.node_id join dlna_objects o "
                     "on o.dlna_object_id = n.dlna_object_id where r.role_name = 'QV FS'"),
              "All Folders");
}

TEST_F(CommanderTest, SharedFoldersComeBackFromTheDatabaseInItsOrder) {
    Put("cbr-info-mono.mp3", "Media/One/a.mp3");
    Put("plain.jpg", "Media/Two/b.jpg");
    // The result counts files, not folders: one MP3 in Media/One gives 1.
    ASSERT_EQ(m_commander->AddFolder(Path16("Media/One").c_str()), 1);
    ASSERT_EQ(m_commander->AddFolder(Path16("Media/Two").c_str()), 1);
    // Closing and reopening leaves the database file as the only source of the shared folders, so
    // the list below can't come from the old commander's memory.
    Close();
    Open();
    ASSERT_NE(m_commander, nullptr);
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media/One", "Media/Two"}));
    // Two folders occupy indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(m_commander->GetFolder(2), nullptr);
    // Shared again: nothing is added twice.
    EXPECT_EQ(m_commander->AddFolder(Path16("Media/One").c_str()), 0);
}

TEST_F(CommanderTest, ADatabaseWithoutAllFoldersGivesNoCommander) {
    Close();
    sqlite3* db = nullptr;
    // Opened only after Close, so this direct connection does not compete with the library's own.
    // The update renames the "All Folders" object that the commander needs.
    ASSERT_EQ(sqlite3_open(m_dbPath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "update dlna_objects set dc_title = 'Elsewhere' where dc_title = 'All Folders'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    m_database = GetUpnpDatabaseInterface(&CountingHost::Api, U16(m_dbPath).c_str(), nullptr);
    // The altered database still opens; it is the commander's export that refuses it.
    ASSERT_NE(m_database, nullptr);
    EXPECT_EQ(GetUpnpFileSystemCommander(&CountingHost::Api, m_database), nullptr);
}

TEST_F(CommanderTest, ObserversAreCalledPerRegistrationAndRemovedOneAtATime) {
    RecordingObserver second;
    EXPECT_EQ(m_commander->AddObserver(nullptr), -1);
    EXPECT_EQ(m_commander->RemoveObserver(nullptr), -1);
    EXPECT_EQ(m_commander->RemoveObserver(&second), -1);
    EXPECT_EQ(m_commander->AddObserver(&second), 0);
    // Registering the same observer twice succeeds and counts twice. One removal leaves one
    // registration, which is why the scan below reports 2 paths to it and not 4 or none.
    EXPECT_EQ(m_commander->AddObserver(&second), 0);
    EXPECT_EQ(m_commander->RemoveObserver(&second), 0);
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    EXPECT_EQ(m_commander->AddFolder(Path16("Media").c_str()), 1);
    EXPECT_EQ(second.Paths().size(), 2u);  // the folder and a.mp3, once each
    // The fixture's own observer saw the same paths in the same order.
    EXPECT_EQ(second.Paths(), m_observer.Paths());
    EXPECT_EQ(second.m_stateCalls, 0);
    // Takes away the last registration, so the next removal finds nothing and gives -1.
    EXPECT_EQ(m_commander->RemoveObserver(&second), 0);
    EXPECT_EQ(m_commander->RemoveObserver(&second), -1);
}

TEST_F(CommanderTest, AddedDetectorsAreHeldByReference) {
    EXPECT_EQ(m_commander->AddDetector(nullptr), -1);
    FakeDetector* fake = FakeDetector::Create("fake", {"text/x-fake"}, false);
    EXPECT_EQ(m_commander->AddDetector(fake), 0);
    // Create starts the count at 1 and AddDetector raises it to 2, so dropping the test's own
    // reference leaves 1.
    EXPECT_EQ(fake->Release(), 1);  // the commander's reference
    Close();                        // and it goes with the commander
}

TEST_F(CommanderTest, FileQueriesActOnlyOnWhatTheyNameAndOpenOnlyRegularFiles) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    WriteFile("Media/empty.mp3", "");
    std::filesystem::create_directories(Abs("Media/dir"));
    std::filesystem::create_directory_symlink(Abs("Media/dir"), Abs("Media/dirlink"));
    std::filesystem::create_symlink(Abs("Media/a.mp3"), Abs("Media/filelink.mp3"));
    // Opening a pipe that has no writer normally blocks, so a query that opened before looking at
    // the file's type would hang the loop below.
    ASSERT_EQ(mkfifo(Abs("Media/pipe.mp3").c_str(), 0600), 0);
    // A device node, where the test may make one.
    (void)mknod(Abs("Media/null").c_str(), S_IFCHR | 0600, makedev(1, 3));
    // Taken from the fixture file, so the expectation follows it. The symlink must report this
    // size too, not that of the link itself.
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(FixturePath("cbr-info-mono.mp3")));
    struct Case {
        const char* path;
        int64_t size;
        bool exists, directory, opens;
    } cases[] = {
        {"Media/a.mp3", size, true, false, true},
        {"Media/empty.mp3", 0, true, false, true},
        {"Media/dir", -1, true, true, false},
        {"Media/dirlink", -1, true, false, false},  // a symlink is never a directory here
        {"Media/filelink.mp3", size, true, false, true},
        {"Media/pipe.mp3", -1, true, false, false},  // never blocks, never read
        {"Media/missing.mp3", -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::u16string path = Path16(c.path);
        // A size of -1 means there is no regular file behind the path. An empty file gives 0, so
        // the two stay distinguishable.
        EXPECT_EQ(m_commander->GetFileSize(path.c_str()), c.size);
        EXPECT_EQ(m_commander->Exists(path.c_str()), c.exists);
        EXPECT_EQ(m_commander->IsDirectory(path.c_str()), c.directory);
        Quorvan::Nevrasca::INetStream* stream = m_commander->OpenFile(path.c_str());
        // Being openable goes with having a size: in the table each path with a size of 0 or more
        // opens, and each with -1 gives null.
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream) stream->Release();
    }
    // Creating a device node usually needs privileges and the result of mknod was ignored, so
    // these checks run only if the node is there.
    if (std::filesystem::exists(Abs("Media/null"))) {
        EXPECT_EQ(m_commander->GetFileSize(Path16("Media/null").c_str()), -1);
        EXPECT_EQ(m_commander->OpenFile(Path16("Media/null").c_str()), nullptr);
    }
}

TEST_F(CommanderTest, AnEmptyMimeFilterLetsEveryDetectedFileThrough) {
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    Put("plain.jpg", "Media/b.jpg");
    const char* audio[] = {"audio/mpeg"};
    m_commander->SetMimeFilter(audio, 1);
    // A count of 0 clears the audio-only filter although the array still holds an entry. With the
    // filter in force the JPEG would be left out; without it both files count, giving 2.
    m_commander->SetMimeFilter(audio, 0);
    EXPECT_EQ(m_commander->AddFolder(Path16("Media").c_str()), 2);
}

}  // namespace
