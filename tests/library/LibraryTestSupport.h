#pragma once
// Shared pieces of the library tests: a private folder per test with a share and a real
// database file, the media fixtures copied in, a commander over that file in the counting
// host's memory, and the file read back with sqlite3.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IUpnpFileSystemCommander.h"
#include "library/CFileSystemCommander.h"

namespace LibraryTest {

using Quorvan::Nevrasca::UpnpStack::IMediaDetector;
using Quorvan::Nevrasca::UpnpStack::IUpnpDatabase;
using Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander;
using Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemObserver;

// A fixture file of the media tests (audio and pictures, or video containers) by name.
std::string FixturePath(const std::string& name);
// key=value lines of the fixture's ffprobe note.
std::map<std::string, std::string> Probe(const std::string& name);

std::u16string U16(const std::string& utf8);
std::string U8(const char16_t* text);

// Every OnScanProgress path, in call order; an optional hook runs in each call.
class RecordingObserver : public IUpnpFileSystemObserver {
public:
    void OnScanStateChanged(int) override { ++m_stateCalls; }
    void OnScanProgress(const char16_t* path) override;
    std::vector<std::string> Paths();
    size_t Count();
    std::function<void(size_t callNumber)> m_hook;
    std::atomic<int> m_stateCalls{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the database file and a commander over it (both in counting-host memory).
    void Open();
    void Close();
    CFileSystemCommander& Commander() { return *static_cast<CFileSystemCommander*>(m_commander); }

    // Copies a fixture to a path below the test folder (folders made as needed).
    void Put(const std::string& fixture, const std::string& relativePath);
    void WriteFile(const std::string& relativePath, const std::string& bytes);
    std::string Abs(const std::string& relativePath) const { return m_root + "/" + relativePath; }
    std::u16string Path16(const std::string& relativePath) const { return U16(Abs(relativePath)); }
    // A path with the test folder's prefix taken off.
    std::string Rel(const std::string& path) const;

    // The rows of a query on the database file, columns joined by '|'.
    std::vector<std::string> Sql(const std::string& query);
    std::string SqlOne(const std::string& query);
    // "path <- parent" of every object with a file path, through its primary node, with
    // the parent's path (or title when it has none), relative to the test folder, sorted.
    std::vector<std::string> Tree();
    // A property or attribute value of the object with this file path.
    std::string Value(const std::string& relativePath, const std::string& name);
    std::vector<std::string> SharedFolders();
    // The observer's paths relative to the test folder.
    std::vector<std::string> Progress();

    std::string m_root;  // the test folder; "Media" below it is the usual share
    std::string m_dbPath;
    IUpnpDatabase* m_database = nullptr;
    IUpnpFileSystemCommander* m_commander = nullptr;
    RecordingObserver m_observer;
};

}  // namespace LibraryTest
