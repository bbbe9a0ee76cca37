// The change-event queue: how pushed events merge, and who owns them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/CHostPlacement.h"
#include "core/platform/FS_EventsQueue.h"
#include "support/CountingHost.h"

namespace {

// Each byte becomes one UTF-16 unit with no decoding, so this is right for ASCII text only.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Null gives an empty string, which the IsUnder cases rely on when they print a null path.
std::string Narrow(const char16_t* units) {
    std::string out;
    for (; units && *units; ++units) out.push_back(static_cast<char>(*units));
    return out;
}

// Each test gets a fresh queue whose memory comes from the counting host, so the live count in
// TearDown shows whether everything was given back. A popped event belongs to the test until
// FreeEvent; one still queued belongs to the queue.
class FS_EventsQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        m_queue = NewHostObject<FS_EventsQueue>(&CountingHost::Api, &CountingHost::Api);
        ASSERT_NE(m_queue, nullptr);
    }
    void TearDown() override {
        if (m_queue) {
            // Zero means that this was the last reference. The live count is read only after it,
            // because the queue itself is allocated from the same host.
            EXPECT_EQ(m_queue->Release(), 0);
        }
        EXPECT_EQ(CountingHost::Get().live.load(), 0);  // queued events went with the queue
    }
    // The queue takes the event over even when merging drops it: nothing here frees it, and
    // TearDown would find it still live.
    void Push(const std::string& path) {
        m_queue->PushEvent(FS_EventsQueue::FS_EventImpl::Create(Wide(path).c_str(), &CountingHost::Api));
    }
    std::vector<std::string> Drain() {
        std::vector<std::string> paths;
        while (FS_EventsQueue::FS_Event* event = m_queue->PopEvent()) {
            // The path is copied before FreeEvent, as the event owns the text.
            paths.push_back(Narrow(event->GetPath()));
            m_queue->FreeEvent(event);
        }
        return paths;
    }

    FS_EventsQueue* m_queue = nullptr;
};

TEST_F(FS_EventsQueueTest, PushedEventsMergeSoThatNoQueuedDirectoryCoversAnother) {
    struct Case {
        const char* name;
        std::vector<std::string> pushes;
        std::vector<std::string> queued;  // oldest first
    };
    const Case cases[] = {
        {"a parent absorbs a queued child", {"/m/A/b", "/m/A"}, {"/m/A"}},
        {"a child of a queued parent is dropped", {"/m/A", "/m/A/b/c"}, {"/m/A"}},
        {"a longer name is not below", {"/m/A", "/m/AB"}, {"/m/A", "/m/AB"}},
        {"a shorter name is not above", {"/m/AB", "/m/A"}, {"/m/AB", "/m/A"}},
        {"one trailing separator is ignored", {"/m/A", "/m/A/"}, {"/m/A"}},
        {"and the other way round", {"/m/A/", "/m/A"}, {"/m/A/"}},
        {"the same directory twice", {"/m/A", "/m/A"}, {"/m/A"}},
        {"units compare exactly", {"/m/a", "/m/A"}, {"/m/a", "/m/A"}},
        {"a parent takes the place of the last child, others keep theirs",
         {"/m/A/x", "/m/B", "/m/A/y", "/m/C", "/m/A"},
         {"/m/B", "/m/C", "/m/A"}},
        {"an older parent keeps its place", {"/m/A", "/m/B", "/m/A/z"}, {"/m/A", "/m/B"}},
        {"'\\' does not separate here", {"/m/A", "/m/A\\b"}, {"/m/A", "/m/A\\b"}},
        {"the file-system root covers everything", {"/m/A", "/"}, {"/"}},
    };
    for (const Case& c : cases) {
        // Drain empties the queue after each row, so no row sees the events of another. For
        // "/m/A", "/m/B", "/m/A/z" the third push finds its parent queued and is dropped, which
        // leaves the first two in their order.
        for (const std::string& path : c.pushes) Push(path);
        EXPECT_EQ(Drain(), c.queued) << c.name;
    }
}

TEST_F(FS_EventsQueueTest, EmptyQueueAndNullEventsAreHarmless) {
    EXPECT_EQ(m_queue->PopEvent(), nullptr);
    // Push hands over the result of Create unchecked, and Create gives null for a null path or a
    // failed allocation, so the queue has to accept null.
    m_queue->PushEvent(nullptr);
    m_queue->FreeEvent(nullptr);
    EXPECT_EQ(FS_EventsQueue::FS_EventImpl::Create(nullptr, &CountingHost::Api), nullptr);
    EXPECT_EQ(m_queue->PopEvent(), nullptr);
    // The queue's own watch operations do nothing.
    m_queue->AddWatch(u"/m");
    m_queue->Start();
    m_queue->Stop();
    m_queue->RemoveWatch(u"/m");
    EXPECT_EQ(m_queue->PopEvent(), nullptr);
}

TEST_F(FS_EventsQueueTest, QueuedEventsAreFreedWithTheQueueAndAFailedAllocationPushesNothing) {
    // Taken after SetUp, so the queue's own memory is in the baseline and only the events count:
    // two events with two blocks each make the 4.
    const long before = CountingHost::Get().live.load();
    Push("/m/A");
    Push("/m/B");
    EXPECT_EQ(CountingHost::Get().live.load(), before + 4);  // each event and its path
    CountingHost::FailMalloc(true);
    EXPECT_EQ(FS_EventsQueue::FS_EventImpl::Create(u"/m/C", &CountingHost::Api), nullptr);
    CountingHost::FailMalloc(false);
    EXPECT_EQ(CountingHost::Get().live.load(), before + 4);
    // TearDown releases the queue with both events still in it.
}

// A path is under itself and under its parents. "/m/AB" starts with "/m/A", but the next unit is
// 'B' and not a separator, so it is not under it. Null on either side gives false.
TEST(FS_EventsQueueIsUnder, ComparesWholeSegments) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool under;
    };
    const Case cases[] = {
        {u"/m/A", u"/m/A", true},   {u"/m/A/b", u"/m/A", true}, {u"/m/A/", u"/m/A", true},
        {u"/m/A", u"/m/A/", true},  {u"/m/AB", u"/m/A", false}, {u"/m/A", u"/m/A/b", false},
        {u"/m/a", u"/m/A", false},  {u"/x", u"/", true},        {nullptr, u"/m", false},
        {u"/m", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FS_EventsQueue::IsUnder(c.a, c.b), c.under) << Narrow(c.a) << " under " << Narrow(c.b);
    }
}

}  // namespace
