#pragma once
// Shared pieces of the database tests: a private folder per test, UTF-16 paths, rows
// read back as text, the sqlite3 shell's own integrity checks, and element records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IUpnpDatabase.h"

namespace DbTest {

using Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

// ASCII (the test folders' names) to UTF-16.
std::u16string U16(const std::string& ascii);

// Each row as its columns joined by '|', NULL written as "NULL".
std::vector<std::string> Rows(sqlite3* db, const std::string& sql);
std::string One(sqlite3* db, const std::string& sql);

// What "PRAGMA integrity_check; PRAGMA foreign_key_check;" prints in the sqlite3 shell.
std::string ShellChecks(const std::string& path);
// What the shell prints for sql (no single quotes in it) on the file, errors included.
std::string ShellOutput(const std::string& path, const std::string& sql);

std::vector<std::string> ListFolder(const std::string& folder);

// A test folder with one database file path in it; the file, when made, must pass the
// shell's checks at the end of every test.
class DbFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    IUpnpDatabase* OpenDatabase();  // at the fixture's path, no observer
    // The same, on connections that run the action of SetNextStatementAction from
    // inside the next statement once ArmNextStatement was called: a test can act in
    // the middle of an operation (between its check and its write, say).
    IUpnpDatabase* OpenHookedDatabase();
    std::string m_folder;
    std::string m_path;
};

void SetNextStatementAction(std::function<void()> action);
void ArmNextStatement();

class Records;

// A freshly built database file, open on a connection of the test's own.
class FreshDb : public DbFolder {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new object under parent, added the way the database adds one (in a transaction);
    // its primary node.
    int64_t Add(int64_t parent, const Records& records);
    sqlite3* m_db = nullptr;
};

// Records every call it receives; answers consent with m_consent.
class RecordingObserver : public Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver {
public:
    void OnSystemUpdateId(const char* value) override { m_updateIds.push_back(value); }
    void OnItemChanged(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item, int32_t change) override;
    bool OnUpgrade(int32_t progress) override {
        m_progress.push_back(progress);
        return m_consent;
    }
    bool m_consent = true;
    std::vector<std::string> m_updateIds;
    std::vector<std::string> m_itemChanges;  // "change|id|parent id|title"
    std::vector<int32_t> m_progress;
};

// A fresh file open through the database interface as well, with an observer.
class LiveDb : public FreshDb {
protected:
    void SetUp() override;
    void TearDown() override;
    // AddObject under the node given as text; the new node's id text, or the result
    // code as "error <code>".
    std::string AddUnder(const std::string& parent, const Records& records);
    IUpnpDatabase* m_database = nullptr;
    RecordingObserver m_observer;
};

// Element records built from plain strings; a NULL text is std::nullopt-like: kNull.
extern const char* const kNull;
struct Element {
    const char* name;
    const char* text;
    std::vector<std::pair<const char*, const char*>> pairs;
};

class Records {
public:
    explicit Records(const std::vector<Element>& elements);
    const UpnpXmlElement* data() const { return m_elements.data(); }
    int32_t size() const { return static_cast<int32_t>(m_elements.size()); }

private:
    std::vector<std::vector<UpnpNameValuePair>> m_pairs;
    std::vector<UpnpXmlElement> m_elements;
};

extern const char* const kFolderClass;  // "object.container.storageFolder"
extern const char* const kTrackClass;   // "object.item.audioItem.musicTrack"

// {"dc:title", title}, {"upnp:class", upnpClass}, then more.
Records Item(const char* title, const char* upnpClass, std::vector<Element> more = {});

}  // namespace DbTest
