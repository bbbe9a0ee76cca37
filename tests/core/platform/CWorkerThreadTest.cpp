#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "core/platform/CWorkerThread.h"
#include "support/WaitUntil.h"

namespace {
struct Owner {
    OsEvent stop = nullptr;
    std::atomic<int> runs{0};
    Owner() { OsEventCreate(&stop, true, false); }
    ~Owner() { OsEventClose(&stop); }
    // Counted last: once runs has moved, the thread has let go of the owner.
    void Run() {
        OsEventWait(stop, 10000);
        ++runs;
    }
};
}  // namespace

TEST(CWorkerThread, StartJoinAndRestart) {
    Owner owner;
    CWorkerThread worker;
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Join(), 0);  // never started: at once

    ASSERT_EQ((worker.Start<Owner, &Owner::Run>(&owner, true)), 0);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ((worker.Start<Owner, &Owner::Run>(&owner, true)), -1);  // already running
    OsEventSet(owner.stop);
    EXPECT_EQ(worker.Join(), 0);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(owner.runs, 1);

    OsEventReset(owner.stop);
    ASSERT_EQ((worker.Start<Owner, &Owner::Run>(&owner, true)), 0);
    OsEventSet(owner.stop);
    worker.Join();
    EXPECT_EQ(owner.runs, 2);
}

TEST(CWorkerThread, MissingOwnerOrEntryIsRefused) {
    CWorkerThread worker;
    Owner owner;
    EXPECT_EQ(worker.Start(nullptr, [](void*) {}, true), -1);
    EXPECT_EQ(worker.Start(&owner, nullptr, true), -1);
    EXPECT_FALSE(worker.IsRunning());
}

TEST(CWorkerThread, NonJoinableReportsRunningForever) {
    Owner owner;
    OsEventSet(owner.stop);
    CWorkerThread worker;
    ASSERT_EQ((worker.Start<Owner, &Owner::Run>(&owner, false)), 0);
    ASSERT_TRUE(WaitUntil([&] { return owner.runs == 1; }));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(worker.Join(), 0);  // not waited for
    EXPECT_EQ((worker.Start<Owner, &Owner::Run>(&owner, false)), -1);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A thread the system will not make: Start fails and leaves the worker idle, so Join
// cannot hang. The address-space limit that forces the failure is set in a child.
TEST(CWorkerThread, FailedThreadCreationLeavesWorkerIdle) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Owner owner;
        CWorkerThread worker;
        rlimit limit{0, 0};
        getrlimit(RLIMIT_AS, &limit);
        // Room for what is mapped now, none for an 8 MiB thread stack.
        FILE* f = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!f || fscanf(f, "%lu", &pages) != 1) _exit(3);
        fclose(f);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (1 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        int rc = worker.Start<Owner, &Owner::Run>(&owner, true);
        if (rc != -1) _exit(5);
        if (worker.IsRunning()) _exit(6);
        worker.Join();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
