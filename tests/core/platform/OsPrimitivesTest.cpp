/*
 * Checks the event, mutex and clock primitives that the threaded code builds on. An event is
 * looked at in two ways, by waiting on it and by polling its descriptor, and both must agree on
 * whether it is set. A manual-reset event stays set until it is reset, while a successful wait
 * uses up an auto-reset one.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "core/platform/OsPrimitives.h"

namespace {
// The zero time-out only looks at the state. Polling does not use up the event, so an auto-reset
// event still releases the wait that follows.
bool PollReadable(OsEvent e) {
    pollfd p{OsEventPollFd(e), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}
}  // namespace

TEST(OsEvent, ManualResetStaysSetUntilReset) {
    OsEvent e;
    ASSERT_EQ(OsEventCreate(&e, true, false), 0);
    EXPECT_EQ(OsEventWait(e, 0), kOsWaitTimeout);
    EXPECT_FALSE(PollReadable(e));
    OsEventSet(e);
    EXPECT_EQ(OsEventWait(e, 0), 0u);
    EXPECT_EQ(OsEventWait(e, 0), 0u);
    EXPECT_TRUE(PollReadable(e));
    OsEventReset(e);
    EXPECT_EQ(OsEventWait(e, 10), kOsWaitTimeout);
    EXPECT_FALSE(PollReadable(e));
    OsEventClose(&e);
    EXPECT_EQ(e, nullptr);
}

TEST(OsEvent, AutoResetReleasesOneWait) {
    OsEvent e;
    ASSERT_EQ(OsEventCreate(&e, false, true), 0);
    EXPECT_TRUE(PollReadable(e));
    EXPECT_EQ(OsEventWait(e, 0), 0u);
    EXPECT_EQ(OsEventWait(e, 0), kOsWaitTimeout);
    EXPECT_FALSE(PollReadable(e));
    OsEventClose(&e);
}

TEST(OsEvent, TimedAndInfiniteWaitsWakeOnSet) {
    OsEvent e;
    ASSERT_EQ(OsEventCreate(&e, false, false), 0);
    const int64_t start = GetTickCountMs();
    EXPECT_EQ(OsEventWait(e, 50), kOsWaitTimeout);
    // One millisecond less than asked for leaves room for rounding in a clock that counts whole
    // milliseconds.
    EXPECT_GE(GetTickCountMs() - start, 49);

    std::thread setter([e] {
        OsSleep(20);
        OsEventSet(e);
    });
    EXPECT_EQ(OsEventWait(e, kOsInfinite), 0u);
    setter.join();

    std::thread setter2([e] {
        OsSleep(20);
        OsEventSet(e);
    });
    EXPECT_EQ(OsEventWait(e, 10000), 0u);
    setter2.join();
    OsEventClose(&e);
    EXPECT_EQ(OsEventWait(nullptr, 0), kOsWaitTimeout);
}

TEST(OsMutex, IsRecursiveAndExcludes) {
    OsMutex m;
    ASSERT_EQ(OsMutexInit(&m), 0);
    OsMutexLock(&m);
    OsMutexLock(&m);  // re-entry from the same thread
    std::atomic<bool> entered{false};
    std::thread other([&] {
        OsLockGuard guard(m);
        entered = true;
    });
    // The pause gives the other thread time to reach the lock. Two locks need two unlocks: after
    // the first one the mutex is still held once, so the thread must stay out.
    OsSleep(30);
    EXPECT_FALSE(entered);
    OsMutexUnlock(&m);
    OsSleep(10);
    EXPECT_FALSE(entered);
    OsMutexUnlock(&m);
    other.join();
    EXPECT_TRUE(entered);
    OsMutexDestroy(&m);
}

TEST(OsClock, IsMonotonicAndInMilliseconds) {
    int64_t last = GetTickCountMs();
    for (int i = 0; i < 100000; ++i) {
        int64_t now = GetTickCountMs();
        ASSERT_GE(now, last);
        last = now;
    }
    const int64_t before = GetTickCountMs();
    OsSleep(100);
    const int64_t elapsed = GetTickCountMs() - before;
    EXPECT_GE(elapsed, 99);
    // The wide upper limit tolerates a busy machine but still catches a clock that counts in
    // microseconds, where 100 ms would read as about 100000.
    EXPECT_LT(elapsed, 5000);
}
