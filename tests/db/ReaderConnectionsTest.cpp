// The database's read-only connections: one lease per query, a wait for the first given
// back when all are leased, and the shared writing connection only when there is no
// reader to be had.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "database/CReaderConnections.h"
#include "support/WaitUntil.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;

namespace {

// Passed to the pool as its prepare callback and accepts every connection; Refuse below reports an
// error instead, which leaves the pool without a reader to lease.
int Ready(sqlite3*) { return SQLITE_OK; }
int Refuse(sqlite3*) { return SQLITE_ERROR; }

// Every Take gets the writing connection together with m_statements and m_seen. A lease that falls
// back on the writer points at exactly these objects, so the tests can recognise it by address.
class ReaderConnections : public FreshDb {
protected:
    CReaderConnections::Lease Take(CReaderConnections& pool) { return pool.Take(m_db, &m_statements, &m_seen); }
    // Leases go back on the thread that took them, as a query's do.
    CReaderConnections::Lease TakeElsewhere(CReaderConnections& pool) {
        // launch::async runs the call on a thread other than the test's, and get() waits for it.
        // The calls therefore run one after another, and the captured references stay valid.
        return std::async(std::launch::async, [&] { return Take(pool); }).get();
    }
    static void GiveElsewhere(CReaderConnections& pool, const CReaderConnections::Lease& lease) {
        std::async(std::launch::async, [&] { pool.Give(lease); }).get();
    }
    CStatementCache m_statements{HostMemory::Runtime()};
    std::atomic<int> m_seen{0};
};

TEST_F(ReaderConnections, EachLeaseIsAConnectionOfItsOwnUntilAllAreLeasedThenAQueryWaitsForOne) {
    CReaderConnections pool(HostMemory::Runtime(), Ready, 3);
    ASSERT_EQ(pool.Capacity(), 3);
    pool.SetPath(m_path.c_str());
    std::vector<CReaderConnections::Lease> leases;
    std::set<sqlite3*> connections;
    // Leased from one thread each: a thread that holds one shares the writer instead.
    for (int i = 0; i < 3; ++i) leases.push_back(TakeElsewhere(pool));
    for (const auto& lease : leases) {
        EXPECT_TRUE(lease.own);
        EXPECT_NE(lease.db, m_db);
        // sqlite3_db_readonly gives 0 for a writable database and -1 for an unknown name, so only
        // an exact 1 proves a read-only connection.
        EXPECT_EQ(sqlite3_db_readonly(lease.db, "main"), 1);
        connections.insert(lease.db);
    }
    // A set drops duplicates, so three entries mean that no connection was leased twice.
    EXPECT_EQ(connections.size(), 3u);
    // The first keeps no version (a commit before the readers opened is noticed once);
    // the others start from what they saw when they opened.
    EXPECT_EQ(leases[0].seenVersion->load(), 0);
    EXPECT_NE(leases[1].seenVersion->load(), 0);

    // Set just before Take, so the 100 ms below is spent in the call itself; otherwise a thread
    // slow to start would look like one waiting for a reader.
    std::atomic<bool> waiting{false};
    auto fourth = std::async(std::launch::async, [&] {
        waiting = true;
        return Take(pool);
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, 10000));
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "a query went on while every reader was leased";
    // Only the second lease goes back while the other two stay out, so the waiting query can
    // continue only with leases[1].db.
    GiveElsewhere(pool, leases[1]);
    ASSERT_EQ(fourth.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const CReaderConnections::Lease given = fourth.get();
    EXPECT_TRUE(given.own);
    EXPECT_EQ(given.db, leases[1].db);
    // leases[1] is left out because its connection is now held through given; returning both would
    // give back one connection twice.
    for (const auto& lease : {leases[0], leases[2], given}) GiveElsewhere(pool, lease);
}

TEST_F(ReaderConnections, TheWritingConnectionIsSharedOnlyWhenNoReaderIsToBeHad) {
    // Each row takes the reader away for a different reason: a null path, a failing prepare
    // callback, or a thread that already holds a lease. With a capacity of 2, the nested case
    // still has a free reader, so it is the held lease that leads to the writer.
    struct Case {
        const char* what;
        int (*prepare)(sqlite3*);
        bool path;
        bool nested;
    } cases[] = {
        {"no file", Ready, false, false},
        {"readers refused", Refuse, true, false},
        {"a query inside another's lease", Ready, true, true},
    };
    for (const Case& c : cases) {
        CReaderConnections pool(HostMemory::Runtime(), c.prepare, 2);
        pool.SetPath(c.path ? m_path.c_str() : nullptr);
        CReaderConnections::Lease outer;
        if (c.nested) {
            outer = Take(pool);
            ASSERT_TRUE(outer.own) << c.what;
        }
        const CReaderConnections::Lease lease = Take(pool);
        EXPECT_FALSE(lease.own) << c.what;
        EXPECT_EQ(lease.db, m_db) << c.what;
        // A prepared statement belongs to the connection that compiled it, so the writer has to
        // come with its own statement cache.
        EXPECT_EQ(lease.statements, &m_statements) << c.what;
        EXPECT_EQ(lease.seenVersion, &m_seen) << c.what;
        pool.Give(lease);
        // In the first two cases outer is still default-constructed, so Give has to accept a lease
        // that was never taken.
        pool.Give(outer);
        // Once the outer lease is back, the same thread gets a reader of its own again.
        if (c.nested) {
            const CReaderConnections::Lease again = Take(pool);
            EXPECT_TRUE(again.own) << c.what;
            pool.Give(again);
        }
    }
}

TEST_F(ReaderConnections, AReaderSeesEveryCommitOfTheWritingConnection) {
    CReaderConnections pool(HostMemory::Runtime(), Ready, 2);
    pool.SetPath(m_path.c_str());
    const std::string before = One(m_db, "select var_value from variables where var_name = 'SystemUpdateID'");
    CReaderConnections::Lease lease = Take(pool);
    ASSERT_TRUE(lease.own);
    EXPECT_EQ(One(lease.db, "select var_value from variables where var_name = 'SystemUpdateID'"), before);
    pool.Give(lease);
    // SQLite converts the stored text to a number for the addition, so a value of 0 becomes 7 and
    // the reader below must return "7".
    ASSERT_EQ(sqlite3_exec(m_db, "update variables set var_value = var_value + 7 where var_name = 'SystemUpdateID'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    lease = Take(pool);
    EXPECT_EQ(One(lease.db, "select var_value from variables where var_name = 'SystemUpdateID'"),
              std::to_string(std::stoll(before) + 7));
    pool.Give(lease);
}

// Many more concurrent queries than readers, while a writer adds objects elsewhere: each
// gets its whole, right answer.
class ReadersUnderLoad : public LiveDb {};

TEST_F(ReadersUnderLoad, MoreConcurrentQueriesThanReadersEachGetTheWholeAnswer) {
    const std::string folder = AddUnder("100", Item("Folder", kFolderClass));
    std::vector<std::string> titles;
    // Starting at 100 keeps all the numbers three digits long, so the order by title equals the
    // order of insertion; with plain numbers "Track 10" would sort before "Track 2".
    for (int i = 0; i < 30; ++i) {
        titles.push_back("Track " + std::to_string(100 + i));
        AddUnder(folder, Item(titles.back().c_str(), kTrackClass));
    }
    // The writer fills a folder of its own, so the total for the queried folder stays at 30
    // throughout.
    const std::string elsewhere = AddUnder("100", Item("Elsewhere", kFolderClass));
    constexpr int kThreads = 2 * CReaderConnections::kMaxReaders + 8;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing; ++i) AddUnder(elsewhere, Item(("New " + std::to_string(i)).c_str(), kTrackClass));
    });
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // The fields are not const, but Query may only read them: one is a string literal
                // and the other is the folder text shared by all the threads.
                UpnpNameValuePair filter{const_cast<char*>("@parentID"), const_cast<char*>(folder.c_str())};
                uint32_t total = 0;
                // The start lies between 0 and 19, so a page of ten ends within the 30 titles.
                // Thread 5 in round 9 starts at 14 and expects "Track 114" to "Track 123".
                const int start = (t + round) % 20;
                IUpnpContentDirectoryItemEnumerator* items =
                    m_database->Query(&filter, 1, 0, nullptr, "+dc:title", start, 10, &total);
                std::vector<std::string> got;
                for (IUpnpContentDirectoryItem* item = items ? items->First() : nullptr; item; item = items->Next()) {
                    got.push_back(item->GetTitle() ? item->GetTitle() : "");
                    item->Release();
                }
                if (items) items->Release();
                const std::vector<std::string> expected(titles.begin() + start, titles.begin() + start + 10);
                // total counts all matches and not just the page, so it is compared with 30. A
                // null enumerator leaves got empty and is counted as wrong too.
                if (total != titles.size() || got != expected) ++wrong;
            }
            ++done;
        });
    }
    for (auto& reader : readers) reader.join();
    // The flag must be cleared before the join, since the writer's loop has no other end. Clearing
    // it only after the readers have finished keeps commits going during their queries.
    writing = false;
    writer.join();
    EXPECT_EQ(done.load(), kThreads);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
