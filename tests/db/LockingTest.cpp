#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace DbTest;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
using Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItemEnumerator;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver;

namespace {

class Locking : public LiveDb {
protected:
    // Rows that a store with no object under a vanished node never has: nodes whose
    // parent is gone, objects without a node, paths of nodes that are gone.
    std::string Strays() {
        return One(m_db,
                   "select (select count(*) from nodes where parent_node_id is not null and parent_node_id not in "
                   "(select node_id from nodes)) || '|' || (select count(*) from dlna_objects where dlna_object_id "
                   "not in (select dlna_object_id from nodes)) || '|' || (select count(*) from node_path where id "
                   "not in (select node_id from nodes))");
    }
    int Add(const std::string& parent, const char* title, std::string* id = nullptr) {
        IUpnpDatabaseObjectID* parentId = m_database->CreateObjectID(parent.c_str());
        IUpnpDatabaseObjectID* newId = nullptr;
        Records records = Item(title, kTrackClass, {{"upnp:genre", "Race", {}}});
        const int result = m_database->AddObject(parentId, records.data(), records.size(), &newId, 0);
        parentId->Release();
        if (newId) {
            if (id) *id = newId->GetString();
            newId->Release();
        }
        return result;
    }
};

// Counts its calls; any call after it was removed is a fault.
class CountingObserver : public IUpnpDatabaseObserver {
public:
    void OnSystemUpdateId(const char*) override { Called(); }
    void OnItemChanged(IUpnpContentDirectoryItem*, int32_t) override { Called(); }
    bool OnUpgrade(int32_t) override { return true; }
    void Called() {
        ++m_calls;
        if (m_removed) ++m_lateCalls;
    }
    std::atomic<int> m_calls{0};
    std::atomic<int> m_lateCalls{0};
    std::atomic<bool> m_removed{false};
};

}  // namespace

TEST_F(Locking, ADeletionArrivingDuringTheParentCheckWaitsForTheAdd) {
    IUpnpDatabase* hooked = OpenHookedDatabase();
    ASSERT_NE(hooked, nullptr);
    const std::string folder = AddUnder("100", Item("Folder", kFolderClass));
    std::thread deleter;
    // While the add checks its parent, a deletion of the parent arrives.
    SetNextStatementAction([&] {
        deleter = std::thread([&] {
            UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>(folder.c_str())};
            hooked->DeleteObjects(&filter, 1, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    IUpnpDatabaseObjectID* parentId = hooked->CreateObjectID(folder.c_str());
    IUpnpDatabaseObjectID* newId = nullptr;
    Records records = Item("Track", kTrackClass);
    ArmNextStatement();
    const int result = hooked->AddObject(parentId, records.data(), records.size(), &newId, 0);
    parentId->Release();
    if (newId) newId->Release();
    deleter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Strays(), "0|0|0");
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where dc_title in ('Track', 'Folder')"), "0");
    hooked->Release();
}

TEST_F(Locking, AnAddRacingTheDeletionOfItsParentNeverLeavesAnObjectUnderAVanishedNode) {
    int refused = 0;
    for (int round = 0; round < 200; ++round) {
        const std::string folder = AddUnder("100", Item("Folder", kFolderClass));
        ASSERT_EQ(folder.find("error"), std::string::npos);
        std::atomic<int> added{0};
        std::thread writer([&] {
            // Adds under the folder until the folder is gone.
            while (Add(folder, "Track") == 0) ++added;
        });
        ASSERT_TRUE(WaitUntil([&] { return added.load() > 0; }, 10000)) << round;
        UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>(folder.c_str())};
        EXPECT_EQ(m_database->DeleteObjects(&filter, 1, 0), 0);
        writer.join();
        // After the deletion nothing can be added there.
        EXPECT_EQ(Add(folder, "Late"), -2);
        ++refused;
        ASSERT_EQ(Strays(), "0|0|0") << "round " << round;
    }
    EXPECT_EQ(refused, 200);
    EXPECT_EQ(One(m_db, "select count(*) from dlna_objects where dc_title in ('Track', 'Late', 'Folder')"), "0");
}

TEST_F(Locking, ObserversComeAndGoWhileWritersNotify) {
    CountingObserver coming;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string id;
        for (int i = 0; i < 300; ++i) {
            if (Add("100", "Noted", &id) != 0) continue;
            // An item notice before its deletion, beside the add notices.
            UpnpNameValuePair filter{const_cast<char*>("@id"), const_cast<char*>(id.c_str())};
            IUpnpContentDirectoryItemEnumerator* found =
                m_database->Query(&filter, 1, 0, nullptr, nullptr, -1, 1, nullptr);
            IUpnpContentDirectoryItem* item = found ? found->First() : nullptr;
            if (item) {
                m_database->DeleteItem(item, 0);
                item->Release();
            }
            if (found) found->Release();
        }
        done = true;
    });
    int rounds = 0;
    while (!done) {
        coming.m_removed = false;
        m_database->AddObserver(&coming);
        std::this_thread::yield();
        m_database->RemoveObserver(&coming);
        // Once RemoveObserver returns, no call is on its way to the observer.
        coming.m_removed = true;
        ++rounds;
    }
    writer.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(coming.m_lateCalls.load(), 0);
    // The fixture's own observer heard every add and every deletion.
    size_t adds = 0, deletions = 0;
    for (const std::string& change : m_observer.m_itemChanges) {
        adds += change.rfind("2|", 0) == 0;
        deletions += change.rfind("1|", 0) == 0;
    }
    EXPECT_EQ(adds, 300u);
    EXPECT_EQ(deletions, 300u);
}

TEST_F(Locking, WritesWaitForAnotherConnectionsLockInsteadOfFailing) {
    // A reader in another connection (a backup, the sqlite3 shell) does not hold writes up.
    ASSERT_EQ(sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM nodes;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(Add("100", "While Reading"), 0);
    ASSERT_EQ(sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);

    // A writer in another connection that ends soon makes a write wait, not fail.
    const struct {
        const char* hold;
        const char* title;
    } cases[] = {{"BEGIN IMMEDIATE;", "After A Writer"}, {"BEGIN EXCLUSIVE;", "After An Exclusive Writer"}};
    for (const auto& c : cases) {
        ASSERT_EQ(sqlite3_exec(m_db, c.hold, nullptr, nullptr, nullptr), SQLITE_OK) << c.hold;
        std::atomic<bool> writing{false};
        std::thread release([&] {
            // Let go once the write has begun (or shortly after: either way it must pass).
            WaitUntil([&] { return writing.load(); }, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        });
        writing = true;
        EXPECT_EQ(Add("100", c.title), 0) << c.hold;
        release.join();
        EXPECT_EQ(One(m_db, std::string("select count(*) from dlna_objects where dc_title = '") + c.title + "'"), "1");
    }
}
