// The directory-change source over real inotify in a private temporary tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/CHostPlacement.h"
#include "core/platform/WinFS_Events.h"
#include "support/CountingHost.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Narrow(const char16_t* units) {
    std::string out;
    for (; units && *units; ++units) out.push_back(static_cast<char>(*units));
    return out;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class WinFS_EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        char pattern[] = "/tmp/qv_inotify_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(Abs("A/sub"));
        fs::create_directories(Abs("Outside"));
        m_source = NewHostObject<WinFS_Events>(&CountingHost::Api, &CountingHost::Api);
        ASSERT_NE(m_source, nullptr);
        ASSERT_TRUE(m_source->IsReady());
    }
    void TearDown() override {
        if (m_source) {
            EXPECT_EQ(m_source->Release(), 0);
        }
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
        fs::remove_all(m_root);
    }

    std::string Abs(const std::string& relative) const { return m_root + "/" + relative; }
    void Watch(const std::string& relative) { m_source->AddWatch(Wide(Abs(relative)).c_str()); }
    void Unwatch(const std::string& relative) { m_source->RemoveWatch(Wide(Abs(relative)).c_str()); }

    // Pops what is queued now, relative to the test folder.
    std::vector<std::string> PopAll() {
        std::vector<std::string> paths;
        while (auto* event = m_source->PopEvent()) {
            const std::string path = Narrow(event->GetPath());
            paths.push_back(path.compare(0, m_root.size() + 1, m_root + "/") == 0 ? path.substr(m_root.size() + 1)
                                                                                 : path);
            m_source->FreeEvent(event);
        }
        return paths;
    }
    // Collects events until every expected path has come, then for two more passes, so a
    // surplus shows too.
    std::set<std::string> Collect(const std::set<std::string>& expected) {
        std::set<std::string> seen;
        WaitUntil([&] {
            for (const std::string& p : PopAll()) seen.insert(p);
            return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
        }, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (const std::string& p : PopAll()) seen.insert(p);
        return seen;
    }

    std::string m_root;
    WinFS_Events* m_source = nullptr;
};

TEST_F(WinFS_EventsTest, FileChangesReportTheDirectoryThatHoldsThemRenamesOnce) {
    Watch("A");
    m_source->Start();
    Touch(Abs("A/sub/x.mp3"));
    EXPECT_EQ(Collect({"A/sub"}), (std::set<std::string>{"A/sub"}));
    Touch(Abs("A/y.mp3"));
    EXPECT_EQ(Collect({"A"}), (std::set<std::string>{"A"}));
    // The old name and the new one are both records of A: one event.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    PopAll();
    fs::rename(Abs("A/y.mp3"), Abs("A/z.mp3"));
    std::vector<std::string> events;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& p : PopAll()) events.push_back(p);
        return !events.empty();
    }, 3000));
    EXPECT_EQ(events, (std::vector<std::string>{"A"}));
    m_source->Stop();
    m_source->Stop();  // a second Stop does nothing
}

TEST_F(WinFS_EventsTest, ANewDirectoryIsWatchedWithWhatItAlreadyHolds) {
    Watch("A");
    // Made while the source's thread does not run: by the time it sees the new
    // directory, it holds a file and a directory with a file of its own.
    fs::create_directories(Abs("A/new/deep"));
    Touch(Abs("A/new/f.mp3"));
    Touch(Abs("A/new/deep/g.mp3"));
    m_source->Start();
    // A/new and what it holds come merged into A, or on their own when the test took A
    // from the queue before the source's pass reached them: never anything outside A/new.
    const std::set<std::string> seen = Collect({"A"});
    for (const std::string& path : seen) EXPECT_TRUE(path == "A" || path.rfind("A/new", 0) == 0) << path;
    Touch(Abs("A/new/deep/h.mp3"));
    EXPECT_EQ(Collect({"A/new/deep"}), (std::set<std::string>{"A/new/deep"}));
}

TEST_F(WinFS_EventsTest, DirectoriesMovedOutStopReportingAndMovedInStart) {
    fs::create_directories(Abs("A/leaving/inner"));
    fs::create_directories(Abs("Outside/arriving/inner"));
    Watch("A");
    m_source->Start();
    fs::rename(Abs("A/leaving"), Abs("Outside/leaving"));
    fs::rename(Abs("Outside/arriving"), Abs("A/arriving"));
    // The arrival's content comes merged into A, or on its own when the test took A from
    // the queue first; nothing of what left.
    for (const std::string& path : Collect({"A"}))
        EXPECT_TRUE(path == "A" || path.rfind("A/arriving", 0) == 0) << path;
    Touch(Abs("Outside/leaving/inner/x.mp3"));
    Touch(Abs("A/arriving/inner/y.mp3"));
    EXPECT_EQ(Collect({"A/arriving/inner"}), (std::set<std::string>{"A/arriving/inner"}));
    // Moved within the tree: it reports under its new name only.
    fs::rename(Abs("A/arriving"), Abs("A/sub/moved"));
    Collect({"A"});  // A/sub merged into A
    Touch(Abs("A/sub/moved/inner/z.mp3"));
    EXPECT_EQ(Collect({"A/sub/moved/inner"}), (std::set<std::string>{"A/sub/moved/inner"}));
}

TEST_F(WinFS_EventsTest, NamesFromTheKernelAreTakenAsTheyAre) {
    Watch("A");
    m_source->Start();
    // A '\\' in a name is part of the name here: the change is in A/sub, not in A/sub/a.
    Touch(Abs("A/sub/a\\b.mp3"));
    EXPECT_EQ(Collect({"A/sub"}), (std::set<std::string>{"A/sub"}));
    // A directory that no path of ours can name changes its parent but gets no watch.
    fs::create_directories(Abs("A/odd\\dir"));
    EXPECT_EQ(Collect({"A"}), (std::set<std::string>{"A"}));
    Touch(Abs("A/odd\\dir/c.mp3"));
    EXPECT_EQ(Collect({}), (std::set<std::string>{}));
}

TEST_F(WinFS_EventsTest, ADeletedRootIsReportedEveryPassButQueuedOnceUntilItsWatchGoes) {
    Watch("A");
    m_source->Start();
    fs::remove_all(Abs("A"));
    ASSERT_TRUE(WaitUntil([&] { return !PopAll().empty(); }, 3000));
    // Reported again on the next passes, and merged into one queued event.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(PopAll(), (std::vector<std::string>{"A"}));
    Unwatch("A");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(PopAll(), (std::vector<std::string>{}));
}

TEST_F(WinFS_EventsTest, TwoTextsOfOneDirectoryShareItsWatchAndEachReportsInItsOwnText) {
    const std::string other = m_root + "\\A";  // '\' separates in the host's paths
    Watch("A");
    Watch("A");  // the same text again: still one watch
    m_source->AddWatch(Wide(other).c_str());
    m_source->Start();
    Touch(Abs("A/sub/x.mp3"));
    EXPECT_EQ(Collect({"A/sub", other + "/sub"}), (std::set<std::string>{"A/sub", other + "/sub"}));
    // Ending one text keeps the kernel watch for the other.
    m_source->RemoveWatch(Wide(other).c_str());
    Touch(Abs("A/sub/y.mp3"));
    EXPECT_EQ(Collect({"A/sub"}), (std::set<std::string>{"A/sub"}));
    Unwatch("A");
    Touch(Abs("A/sub/z.mp3"));
    EXPECT_EQ(Collect({}), (std::set<std::string>{}));
}

TEST_F(WinFS_EventsTest, RemovingAWatchPurgesItsQueuedEventsUnlessAnotherRootCoversThem) {
    fs::create_directories(Abs("B/music"));
    Watch("A");
    Watch("B");
    Watch("B/music");  // a share inside a share
    m_source->Start();
    Touch(Abs("A/sub/x.mp3"));
    Touch(Abs("B/music/y.mp3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    m_source->Stop();  // both events stay queued
    Unwatch("A");
    Unwatch("B/music");
    EXPECT_EQ(PopAll(), (std::vector<std::string>{"B/music"}));
}

TEST_F(WinFS_EventsTest, ALostChangesSignalReportsEveryRoot) {
    fs::create_directories(Abs("B"));
    Watch("A");
    Watch("B");
    // More records than the kernel queues, made while nothing reads them: each file
    // gives a creation and a close-after-write.
    long limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    for (long i = 0; i < limit / 2 + 64; ++i) {
        const int fd = open(Abs("A/sub/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    m_source->Start();
    // B saw no change of its own: only the lost-changes signal can have reported it.
    const std::set<std::string> seen = Collect({"A", "B"});
    EXPECT_EQ(seen.count("A"), 1u);
    EXPECT_EQ(seen.count("B"), 1u);
}

TEST_F(WinFS_EventsTest, PathsThatAreNotDirectoriesGetNoWatch) {
    Touch(Abs("file.mp3"));
    Watch("file.mp3");
    Watch("missing");
    m_source->AddWatch(nullptr);
    m_source->AddWatch(u"");
    m_source->Start();
    Touch(Abs("file.mp3"));
    EXPECT_EQ(Collect({}), (std::set<std::string>{}));  // a root never watched is not "gone"
}

TEST(WinFS_EventsJoinPath, JoinsWithOneSeparator) {
    struct Case {
        const char16_t* dir;
        const char16_t* name;
        const char* joined;  // NULL: no text
    };
    const Case cases[] = {
        {u"/m/A", u"b.mp3", "/m/A/b.mp3"}, {u"/m/A/", u"b", "/m/A/b"}, {u"/m/A", nullptr, "/m/A"},
        {u"/m/A", u"", "/m/A"},            {u"", u"b", nullptr},       {nullptr, u"b", nullptr},
        {u"/m\\A", u"b", "/m\\A/b"},
    };
    for (const Case& c : cases) {
        char16_t* joined = WinFS_Events::JoinPath(nullptr, c.dir, c.name);
        if (c.joined) {
            EXPECT_EQ(Narrow(joined), c.joined);
        } else {
            EXPECT_EQ(joined, nullptr);
        }
        std::free(joined);
    }
}

}  // namespace
