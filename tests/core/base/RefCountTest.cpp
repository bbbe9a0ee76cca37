/*
 * Exercises reference counting and host-supplied memory by creating probe objects through
 * NewHostObject and comparing the returned counts with the destructor counter and CountingHost's
 * tallies. The fixture resets both before each of its tests, as they are global.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/CNetRefCounted.h"
#include "support/CountingHost.h"

namespace {
class IProbe : public Quorvan::Nevrasca::INetRefCounted {
public:
    virtual int Value() = 0;
};

int g_destroyed = 0;

class CProbe : public CNetRefCountedObject<IProbe> {
public:
    explicit CProbe(bool pairInDestructor = false) : m_pair(pairInDestructor) {}
    ~CProbe() override {
        ++g_destroyed;
        if (m_pair) {  // an AddRef/Release pair made while dying
            // Were the count at zero here, this pair would take it to 1 and back to 0, the value
            // that starts destruction.
            AddRef();
            Release();
        }
    }
    int Value() override { return 42; }

private:
    bool m_pair;
};

class RefCount : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        g_destroyed = 0;
    }
};
}  // namespace

TEST_F(RefCount, ReleaseToZeroFreesThroughTheHostOnce) {
    IProbe* probe = NewHostObject<CProbe>(&CountingHost::Api);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(CountingHost::Get().mallocs, 1);
    // A new object already holds one reference, its creator's, so the first AddRef gives 2 and two
    // Releases are needed.
    EXPECT_EQ(probe->AddRef(), 2);
    EXPECT_EQ(probe->Release(), 1);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(CountingHost::Get().frees, 0);
    EXPECT_EQ(probe->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(CountingHost::Get().frees, 1);
    EXPECT_EQ(CountingHost::Get().live, 0);
}

TEST_F(RefCount, PairInDestructorDoesNotDestroyTwice) {
    IProbe* probe = NewHostObject<CProbe>(&CountingHost::Api, true);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(CountingHost::Get().frees, 1);
}

TEST_F(RefCount, MissingFreeMeansTheRuntimePair) {
    // With only malloc on offer, neither host function may be used: memory from one allocator must
    // not go to another's free.
    CountingHost::Offer({"malloc"});
    IProbe* probe = NewHostObject<CProbe>(&CountingHost::Api);
    ASSERT_NE(probe, nullptr);
    probe->Release();
    EXPECT_EQ(CountingHost::Get().mallocs, 0);
    EXPECT_EQ(CountingHost::Get().frees, 0);
    EXPECT_EQ(g_destroyed, 1);

    IProbe* runtime = NewHostObject<CProbe>(nullptr);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->Value(), 42);
    runtime->Release();
}

TEST_F(RefCount, FailedMallocGivesNoObject) {
    CountingHost::FailMalloc(true);
    EXPECT_EQ(NewHostObject<CProbe>(&CountingHost::Api), nullptr);
    // No destructor may run, as no object was ever built.
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(RefCount, ConcurrentAddRefReleaseKeepsTheCount) {
    IProbe* probe = NewHostObject<CProbe>(&CountingHost::Api);
    ASSERT_NE(probe, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([probe] {
            // The creator's reference keeps the count at 1 or more throughout, so no thread can
            // destroy the probe. A lost update among the 800000 pairs would show as an early
            // destruction or a wrong final count.
            for (int i = 0; i < 100000; ++i) {
                probe->AddRef();
                probe->Release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(probe->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(CountingHost::Get().live, 0);
}

TEST(HostAllocator, ContainersAllocateThroughTheRecord) {
    // Not part of the fixture, so it has to reset the tallies itself.
    CountingHost::Reset();
    {
        // The inner scope ends the vector's life before live is read; otherwise its storage would
        // still be counted.
        CQVStdAllocator<int> alloc(&CountingHost::Api);
        std::vector<int, CQVStdAllocator<int>> values(alloc);
        for (int i = 0; i < 100; ++i) values.push_back(i);
        EXPECT_GT(CountingHost::Get().mallocs, 0);
    }
    EXPECT_EQ(CountingHost::Get().live, 0);
}
