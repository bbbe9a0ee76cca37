/*
 * Checks with real threads that readers share the lock, that a writer has it alone and that a
 * waiting writer holds back new readers. A worker fulfils a promise once it is inside, and the
 * main thread watches the matching future: Finishes expects it to become ready, StillWaiting
 * expects it not to for a while. The last test does without such signals and lets eleven threads
 * collide, counting every overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/platform/CRWLock.h"

namespace {
using namespace std::chrono_literals;

// Long enough that a thread which could take the lock would have; the tests never
// depend on it being short.
constexpr auto kSettle = 50ms;
// Reached only when a test fails, since the wait ends as soon as the future is ready.
constexpr auto kLimit = 10s;

bool Finishes(std::future<void>& done) { return done.wait_for(kLimit) == std::future_status::ready; }
bool StillWaiting(std::future<void>& done) { return done.wait_for(kSettle) == std::future_status::timeout; }
}  // namespace

TEST(CRWLock, ReadersHoldTheLockTogether) {
    CRWLock lock;
    lock.ReadLock();
    std::promise<void> entered;
    std::future<void> done = entered.get_future();
    std::thread reader([&] {
        lock.ReadLock();
        entered.set_value();
        lock.ReadUnlock();
    });
    EXPECT_TRUE(Finishes(done));  // while the first reader still holds it
    reader.join();
    lock.ReadUnlock();
}

// The first writer stays inside until writerGo is set, which gives the main thread time to see
// both the reader and the second writer blocked behind it.
TEST(CRWLock, WriterWaitsForReadersAndExcludesEveryone) {
    CRWLock lock;
    lock.ReadLock();
    std::promise<void> writerIn, writerGo;
    std::future<void> writerDone = writerIn.get_future();
    std::thread writer([&] {
        lock.WriteLock();
        writerIn.set_value();
        writerGo.get_future().wait();
        lock.WriteUnlock();
    });
    EXPECT_TRUE(StillWaiting(writerDone));
    lock.ReadUnlock();
    ASSERT_TRUE(Finishes(writerDone));

    std::promise<void> readerIn, secondWriterIn;
    std::future<void> readerDone = readerIn.get_future(), secondWriterDone = secondWriterIn.get_future();
    std::thread reader([&] {
        lock.ReadLock();
        readerIn.set_value();
        lock.ReadUnlock();
    });
    std::thread secondWriter([&] {
        lock.WriteLock();
        secondWriterIn.set_value();
        lock.WriteUnlock();
    });
    EXPECT_TRUE(StillWaiting(readerDone));
    EXPECT_TRUE(StillWaiting(secondWriterDone));
    // Both waiting threads must now get in, in whichever order; the test does not ask which is
    // first.
    writerGo.set_value();
    EXPECT_TRUE(Finishes(readerDone));
    EXPECT_TRUE(Finishes(secondWriterDone));
    writer.join();
    reader.join();
    secondWriter.join();
}

TEST(CRWLock, WaitingWriterKeepsNewReadersOut) {
    CRWLock lock;
    lock.ReadLock();
    std::atomic<int> order{0};
    // Plain ints are enough: each is written by one thread and read only after that thread has
    // been joined.
    int writerTurn = 0, readerTurn = 0;
    std::thread writer([&] {
        lock.WriteLock();
        writerTurn = ++order;
        lock.WriteUnlock();
    });
    // The writer has announced itself once the lock says so; from then on it is waiting
    // for the first reader only.
    while (!lock.WriterPending()) std::this_thread::yield();

    std::promise<void> readerIn;
    std::future<void> readerDone = readerIn.get_future();
    std::thread reader([&] {
        lock.ReadLock();
        readerTurn = ++order;
        readerIn.set_value();
        lock.ReadUnlock();
    });
    EXPECT_TRUE(StillWaiting(readerDone));  // a reader already holds it, yet the new one waits
    // With the first reader gone the writer must go first and take turn 1; the reader that came
    // after it takes turn 2.
    lock.ReadUnlock();
    EXPECT_TRUE(Finishes(readerDone));
    writer.join();
    reader.join();
    EXPECT_EQ(writerTurn, 1);
    EXPECT_EQ(readerTurn, 2);
    EXPECT_FALSE(lock.WriterPending());
}

TEST(CRWLock, ReadersAndWritersOnManyThreadsNeverOverlap) {
    CRWLock lock;
    std::atomic<int> readersInside{0}, writersInside{0}, overlaps{0};
    // Each write adds 1 twice, so the value is even whenever no writer is inside. A reader that
    // sees an odd number has caught a writer halfway.
    long shared = 0;  // written only under the write lock, read under the read lock
    auto reader = [&] {
        for (int i = 0; i < 4000; ++i) {
            lock.ReadLock();
            ++readersInside;
            if (writersInside.load() != 0) ++overlaps;
            const long seen = shared;
            if (seen % 2 != 0) ++overlaps;  // a writer's half-done change
            --readersInside;
            lock.ReadUnlock();
        }
    };
    auto writer = [&] {
        for (int i = 0; i < 500; ++i) {
            lock.WriteLock();
            // fetch_add returns the count before this writer, so anything but 0 means another one
            // is inside.
            if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++overlaps;
            ++shared;
            // Giving up the processor between the two steps widens the window in which a faulty
            // lock would let someone in.
            std::this_thread::yield();
            ++shared;
            --writersInside;
            lock.WriteUnlock();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(reader);
    for (int i = 0; i < 3; ++i) threads.emplace_back(writer);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    // 3 writers, 500 rounds and 2 steps make 3000; a lost update would leave it lower.
    EXPECT_EQ(shared, 3 * 500 * 2);
    EXPECT_FALSE(lock.WriterPending());
}
