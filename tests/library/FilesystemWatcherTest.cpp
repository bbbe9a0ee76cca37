// The folder watcher end to end: real inotify over a share, real media files and a real
// database file, with the watcher made through its export.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "IUpnpContentDirectoryItemEnumerator.h"
#include "IUpnpFilesystemWatcher.h"
#include "LibraryTestSupport.h"
#include "core/base/CHostPlacement.h"
#include "core/platform/FS_EventsQueue.h"
#include "library/CFilesystemWatcher.h"
#include "support/CountingHost.h"
#include "support/WaitUntil.h"

using namespace LibraryTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpFilesystemWatcher;
using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

class FilesystemWatcherTest : public LibraryFixture {
protected:
    void TearDown() override {
        if (m_watcher) {
            EXPECT_EQ(m_watcher->Release(), 0);
        }
        m_watcher = nullptr;
        LibraryFixture::TearDown();
    }
    void MakeWatcher() {
        m_watcher = GetUpnpFilesystemWatcherInterface(&CountingHost::Api, m_commander);
        ASSERT_NE(m_watcher, nullptr);
    }
    int32_t Share(const std::string& relativePath) { return m_watcher->AddFolder(Path16(relativePath).c_str()); }

    // Asked through the database object while the watcher writes: a second connection to
    // the file would hold read locks that make the scanner's writes fail.
    uint32_t Matches(const char* name, const std::string& value) {
        int32_t role = 0;
        m_database->GetOrCreateRole("QV FS", "All Folders", &role);
        UpnpNameValuePair filter{const_cast<char*>(name), const_cast<char*>(value.c_str())};
        return m_database->GetMatchCount(&filter, 1, role, nullptr);
    }
    bool Stored(const std::string& relativePath) { return Matches("vovizi:filepath", Abs(relativePath)) > 0; }
    // The objects right below the container of a folder.
    uint32_t StoredIn(const std::string& relativePath) {
        int32_t role = 0;
        m_database->GetOrCreateRole("QV FS", "All Folders", &role);
        const std::string path = Abs(relativePath);
        UpnpNameValuePair filter{const_cast<char*>("vovizi:filepath"), const_cast<char*>(path.c_str())};
        auto* items = m_database->Query(&filter, 1, role, nullptr, nullptr, -1, 1, nullptr);
        if (!items) return 0;
        uint32_t count = 0;
        if (auto* folder = items->First()) {
            if (folder->GetObjectID()) count = Matches("@parentID", folder->GetObjectID()->GetString());
            folder->Release();
        }
        items->Release();
        return count;
    }

    IUpnpFilesystemWatcher* m_watcher = nullptr;
};

TEST_F(FilesystemWatcherTest, TheExportWatchesSharedDirectoriesAndStartsAndStopsOnce) {
    EXPECT_EQ(GetUpnpFilesystemWatcherInterface(&CountingHost::Api, nullptr), nullptr);
    Put("cbr-info-mono.mp3", "Single/b.mp3");
    ASSERT_EQ(m_commander->AddFolder(Path16("Media").c_str()), 0);
    ASSERT_EQ(m_commander->AddFolder(Path16("Single/b.mp3").c_str()), 1);
    MakeWatcher();
    EXPECT_EQ(m_watcher->Stop(), -6);
    EXPECT_EQ(m_watcher->Start(), 0);
    EXPECT_EQ(m_watcher->Start(), -6);
    // Media was shared before the watcher existed: it is watched all the same.
    Put("cbr-info-mono.mp3", "Media/a.mp3");
    EXPECT_TRUE(WaitUntil([&] { return Stored("Media/a.mp3"); }, 2000));
    EXPECT_EQ(m_watcher->Stop(), 0);
    EXPECT_EQ(m_watcher->Stop(), -6);
    EXPECT_EQ(m_watcher->Start(), 0);
    EXPECT_EQ(m_watcher->AddFolder(nullptr), 0);
    EXPECT_EQ(m_watcher->RemoveFolder(nullptr), 0);
    EXPECT_EQ(Share("Missing"), 0);  // nothing to share, nothing watched
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media", "Single/b.mp3"}));
}

TEST_F(FilesystemWatcherTest, ACopiedFileArrivesARenameFollowsADeletionGoes) {
    MakeWatcher();
    ASSERT_EQ(Share("Media"), 0);
    ASSERT_EQ(m_watcher->Start(), 0);
    Put("cbr-info-mono.mp3", "Media/song.mp3");
    EXPECT_TRUE(WaitUntil([&] { return Stored("Media/song.mp3"); }, 2000));
    std::filesystem::rename(Abs("Media/song.mp3"), Abs("Media/renamed.mp3"));
    EXPECT_TRUE(WaitUntil([&] { return Stored("Media/renamed.mp3") && !Stored("Media/song.mp3"); }, 2000));
    Put("cbr-info-mono.mp3", "Media/new/deeper/other.mp3");  // directories made on the way
    EXPECT_TRUE(WaitUntil([&] { return Stored("Media/new/deeper/other.mp3"); }, 2000));
    std::filesystem::remove(Abs("Media/renamed.mp3"));
    EXPECT_TRUE(WaitUntil([&] { return !Stored("Media/renamed.mp3"); }, 2000));
    ASSERT_EQ(m_watcher->Stop(), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/new <- Media",
                                                "Media/new/deeper <- Media/new",
                                                "Media/new/deeper/other.mp3 <- Media/new/deeper"}));
}

TEST_F(FilesystemWatcherTest, AThousandFilesCopiedInAtOnceAllArrive) {
    MakeWatcher();
    ASSERT_EQ(Share("Media"), 0);
    ASSERT_EQ(m_watcher->Start(), 0);
    std::filesystem::create_directories(Abs("Staging"));
    for (int i = 0; i < 1000; ++i) Put("cbr-info-mono.mp3", "Staging/t" + std::to_string(i) + ".mp3");
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        std::filesystem::copy_file(Abs("Staging/" + name), Abs("Media/" + name));
    }
    EXPECT_TRUE(WaitUntil([&] { return StoredIn("Media") == 1000; }, 60000)) << StoredIn("Media");
}

TEST_F(FilesystemWatcherTest, AFolderRemovedWhileItsChangesAreQueuedIsNotScannedBackIn) {
    MakeWatcher();
    ASSERT_EQ(Share("Media"), 0);
    std::filesystem::create_directories(Abs("Other"));
    ASSERT_EQ(Share("Other"), 0);
    // Changes in Other are queued while the watcher's own thread is stopped.
    ASSERT_EQ(m_watcher->Start(), 0);
    ASSERT_EQ(m_watcher->Stop(), 0);
    ASSERT_EQ(m_watcher->Start(), 0);
    Put("cbr-info-mono.mp3", "Other/late.mp3");
    // Removed with the other separator and a trailing one: the canonical folder goes.
    ASSERT_EQ(m_watcher->RemoveFolder(U16(Abs("Other") + "\\").c_str()), 0);
    Put("cbr-info-mono.mp3", "Media/marker.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Stored("Media/marker.mp3"); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Put("cbr-info-mono.mp3", "Other/later.mp3");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(m_watcher->Stop(), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/marker.mp3 <- Media"}));
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{"Media"}));
}

TEST_F(FilesystemWatcherTest, OnlyChangesAtOrBelowASharedFolderAreRescanned) {
    // A queue filled by hand stands in for the system's source.
    FS_EventsQueue* queue = NewHostObject<FS_EventsQueue>(&CountingHost::Api, &CountingHost::Api);
    ASSERT_NE(queue, nullptr);
    m_watcher = CFilesystemWatcher::Create(&CountingHost::Api, m_commander, queue);
    ASSERT_NE(m_watcher, nullptr);
    Put("cbr-info-mono.mp3", "Other/stray.mp3");
    ASSERT_EQ(Share("Media"), 0);
    Put("cbr-info-mono.mp3", "Media/sub/kept.mp3");
    std::filesystem::create_directories(Abs("MediaX"));
    // Handled in this order: once Media's content is in, the other two were passed over.
    for (const char* path : {"Other", "MediaX", "Media"}) {
        queue->PushEvent(FS_EventsQueue::FS_EventImpl::Create(Path16(path).c_str(), &CountingHost::Api));
    }
    ASSERT_EQ(m_watcher->Start(), 0);
    EXPECT_TRUE(WaitUntil([&] { return Stored("Media/sub/kept.mp3"); }, 3000));
    ASSERT_EQ(m_watcher->Stop(), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Media <- All Folders", "Media/sub <- Media",
                                                "Media/sub/kept.mp3 <- Media/sub"}));
    EXPECT_EQ(queue->Release(), 1);  // the watcher still holds its own
}

TEST_F(FilesystemWatcherTest, ADeletedShareIsUnwatchedAndItsObjectsGo) {
    MakeWatcher();
    Put("cbr-info-mono.mp3", "Media/sub/a.mp3");
    ASSERT_EQ(Share("Media"), 2);
    ASSERT_EQ(m_watcher->Start(), 0);
    std::filesystem::remove_all(Abs("Media"));
    EXPECT_TRUE(WaitUntil([&] { return !Stored("Media/sub/a.mp3") && !Stored("Media"); }, 3000));
    ASSERT_EQ(m_watcher->Stop(), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{}));
    EXPECT_EQ(SharedFolders(), (std::vector<std::string>{}));
}

TEST_F(FilesystemWatcherTest, StoppingDuringARescanCutsItShortAndTheNextStartFinishesIt) {
    MakeWatcher();
    ASSERT_EQ(Share("Media"), 0);
    std::atomic<bool> rescanning{false};
    m_observer.m_hook = [&](size_t) {
        rescanning = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk
    };
    // Files land while the watcher runs: the first rescan meets them all.
    ASSERT_EQ(m_watcher->Start(), 0);
    for (int i = 0; i < 300; ++i) Put("cbr-info-mono.mp3", "Media/t" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(WaitUntil([&] { return rescanning.load(); }, 3000));
    ASSERT_EQ(m_watcher->Stop(), 0);  // returns with the rescan cut short
    const size_t seen = m_observer.Count();
    EXPECT_LT(seen, 300u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_observer.Count(), seen);  // nothing runs after Stop
    m_observer.m_hook = nullptr;
    ASSERT_EQ(m_watcher->Start(), 0);
    EXPECT_TRUE(WaitUntil([&] { return StoredIn("Media") == 300; }, 30000)) << StoredIn("Media");
    // Released while running: the threads end and every block goes back (TearDown).
}

}  // namespace
