/*
 * Builds the layered fixtures and text helpers that the database tests share. Each fixture's SetUp
 * runs its base first and its TearDown runs the base last, so the folder outlives the connections
 * and is checked and removed at the end. Tests write through the database interface or straight
 * into the rows, then read the outcome as text over a separate connection or the sqlite3 shell. A
 * process-wide connection hook can also run a test's action in the middle of a statement.
 */
#include "DbTestSupport.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "database/CTransaction.h"
#include "database/PropertyRows.h"

namespace DbTest {

const char* const kNull = nullptr;
const char* const kFolderClass = "object.container.storageFolder";
const char* const kTrackClass = "object.item.audioItem.musicTrack";

Records Item(const char* title, const char* upnpClass, std::vector<Element> more) {
    std::vector<Element> elements{{"dc:title", title, {}}, {"upnp:class", upnpClass, {}}};
    elements.insert(elements.end(), more.begin(), more.end());
    return Records(elements);
}

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A failed prepare is reported as a test failure and leaves the statement null, which skips the
// loop and gives no rows. The loop also ends on a step error, so a query that fails midway returns
// the rows read so far.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char* text = sqlite3_column_text(statement, i);
            if (i) row += '|';
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
}

// The "<no row>" marker keeps an empty result apart from a row holding empty text or a NULL.
std::string One(sqlite3* db, const std::string& sql) {
    std::vector<std::string> rows = Rows(db, sql);
    return rows.empty() ? "<no row>" : rows[0];
}

std::string ShellChecks(const std::string& path) {
    return ShellOutput(path, "PRAGMA integrity_check; PRAGMA foreign_key_check;");
}

std::string ShellOutput(const std::string& path, const std::string& sql) {
    std::string command = "sqlite3 '" + path + "' '" + sql + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<no shell>";
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

namespace {
std::atomic<bool> g_armed{false};
std::function<void()> g_onStatement;

int OnProgress(void*) {
    // The exchange disarms before the action runs, so one arming gives one call: the first handler
    // call reads true and acts, and statements the action itself causes on hooked connections read
    // false and pass.
    if (g_armed.exchange(false)) g_onStatement();
    // A nonzero return would make SQLite interrupt the statement.
    return 0;
}

int HookConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    // An interval of 1 asks for a call about every virtual machine instruction, so even a short
    // statement reaches the handler.
    sqlite3_progress_handler(db, 1, OnProgress, nullptr);
    return SQLITE_OK;
}
}  // namespace

void DbFolder::SetUp() {
    char pattern[] = "/tmp/qv_db_XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    m_path = m_folder + "/media.db";
}

void DbFolder::TearDown() {
    // The registration is process-wide and would otherwise hook connections of later tests;
    // cancelling one that was never made does nothing.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(HookConnection));
    if (std::filesystem::exists(m_path)) {
        // A sound file prints just "ok", because foreign_key_check prints a row only for a
        // violation.
        EXPECT_EQ(ShellChecks(m_path), "ok\n");
    }
    std::filesystem::remove_all(m_folder);
}

IUpnpDatabase* DbFolder::OpenDatabase() {
    return GetUpnpDatabaseInterface(nullptr, U16(m_path).c_str(), nullptr);
}

void SetNextStatementAction(std::function<void()> action) { g_onStatement = std::move(action); }
void ArmNextStatement() { g_armed = true; }

IUpnpDatabase* DbFolder::OpenHookedDatabase() {
    // Hooks every connection opened until the test ends: the database's own and the
    // readers it opens when queries come.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(HookConnection));
    return OpenDatabase();
}

void FreshDb::SetUp() {
    DbFolder::SetUp();
    IUpnpDatabase* database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    // The interface is opened only to build the schema, then let go before the test's own
    // connection opens the file.
    database->Release();
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &m_db), SQLITE_OK);
}

void FreshDb::TearDown() {
    sqlite3_close(m_db);
    DbFolder::TearDown();
}

int64_t FreshDb::Add(int64_t parent, const Records& records) {
    ObjectRecord record;
    ParseAttributeList(m_db, records.data(), records.size(), &record);
    CTransaction transaction(m_db);
    int64_t node = -1;
    EXPECT_EQ(InsertObjectRows(m_db, parent, record, records.data(), records.size(), &node), 0);
    EXPECT_TRUE(transaction.Commit());
    return node;
}

void RecordingObserver::OnItemChanged(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item,
                                      int32_t change) {
    const char* title = item->GetTitle();
    m_itemChanges.push_back(std::to_string(change) + "|" + item->GetObjectID()->GetString() + "|" +
                            item->GetParentID()->GetString() + "|" + (title ? title : "NULL"));
}

void LiveDb::SetUp() {
    FreshDb::SetUp();
    m_database = OpenDatabase();
    ASSERT_NE(m_database, nullptr);
    m_database->AddObserver(&m_observer);
}

void LiveDb::TearDown() {
    // A test that released the database itself sets the pointer to null, which skips this step.
    if (m_database) {
        m_database->RemoveObserver(&m_observer);
        m_database->Release();
    }
    FreshDb::TearDown();
}

std::string LiveDb::AddUnder(const std::string& parent, const Records& records) {
    auto* parentId = m_database->CreateObjectID(parent.c_str());
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObjectID* newId = nullptr;
    int result = m_database->AddObject(parentId, records.data(), records.size(), &newId, 0);
    // Released before the result is examined, so the error return does not leak it.
    parentId->Release();
    if (result != 0) return "error " + std::to_string(result);
    std::string id = newId->GetString();
    newId->Release();
    return id;
}

// Names and texts are borrowed, not copied, so the caller's strings must outlive the records. The
// pair arrays belong to m_pairs, and each element points into its own; an element without pairs
// gets a null pointer and a count of 0.
Records::Records(const std::vector<Element>& elements) {
    for (const Element& element : elements) {
        std::vector<UpnpNameValuePair> pairs;
        for (const auto& pair : element.pairs)
            pairs.push_back(UpnpNameValuePair{const_cast<char*>(pair.first), const_cast<char*>(pair.second)});
        m_pairs.push_back(std::move(pairs));
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        m_elements.push_back(UpnpXmlElement{const_cast<char*>(elements[i].name), const_cast<char*>(elements[i].text),
                                            m_pairs[i].empty() ? nullptr : m_pairs[i].data(),
                                            static_cast<uint32_t>(m_pairs[i].size())});
    }
}

}  // namespace DbTest
