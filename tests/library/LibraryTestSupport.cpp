/*
 * Gives each library test a throwaway folder under /tmp holding a media share and a database file,
 * and reads results back from that database. Put and WriteFile fill the folder, the commander
 * scans it into the database, and Sql with the helpers built on it queries the file over a
 * separate read-only connection. Paths go in absolute and come out relative through Rel, so
 * expectations do not depend on the random folder name. Open must precede any use of the
 * commander, and Close must precede the leak check in TearDown.
 */
#include "LibraryTestSupport.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base/TextConversion.h"
#include "db/DbTestSupport.h"
#include "support/CountingHost.h"

namespace LibraryTest {

// The first directory wins when both hold the name. A name found in neither yields the video path,
// so the failure shows up later, when Put tries to copy it.
std::string FixturePath(const std::string& name) {
    const std::string audio = std::string(QV_LIBRARY_FIXTURE_DIR) + "/" + name;
    return std::filesystem::exists(audio) ? audio : std::string(QV_LIBRARY_VIDEO_FIXTURE_DIR) + "/" + name;
}

// Each line splits at its first '=', so a value may contain more of them. Lines without one are
// skipped, the first of duplicate keys is kept, and an unreadable note gives an empty map.
std::map<std::string, std::string> Probe(const std::string& name) {
    std::map<std::string, std::string> values;
    std::ifstream in(FixturePath(name) + ".probe");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

std::u16string U16(const std::string& utf8) {
    // UTF-16 needs at most one unit per UTF-8 byte, so the byte count is a sufficient size; two
    // bytes for "é", for example, become one unit. The resize below cuts the rest, and a result of
    // zero or less gives an empty string.
    std::u16string out(utf8.size() + 1, u'\0');
    const int32_t units = ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(utf8.data()), out.data(),
                                             static_cast<uint32_t>(utf8.size()), HostMemory::Runtime().malloc,
                                             HostMemory::Runtime().free);
    out.resize(units > 0 ? static_cast<size_t>(units) : 0);
    return out;
}

std::string U8(const char16_t* text) {
    if (!text) return std::string();
    std::u16string units(text);
    std::string out(GetUtf8SizeOfUtf16(text), '\0');
    const int32_t bytes = ConvertUtf16ToUtf8(units.data(), reinterpret_cast<uint8_t*>(out.data()),
                                             static_cast<uint32_t>(units.size()), HostMemory::Runtime().malloc,
                                             HostMemory::Runtime().free);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}

void RecordingObserver::OnScanProgress(const char16_t* path) {
    size_t number;
    {
        // The lock ends before the hook runs. A hook may therefore call Count or Paths, which take
        // the same non-recursive mutex, without deadlocking.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.push_back(U8(path));
        number = m_paths.size();
    }
    if (m_hook) m_hook(number);
}

std::vector<std::string> RecordingObserver::Paths() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths;
}

size_t RecordingObserver::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths.size();
}

void LibraryFixture::SetUp() {
    // Must come before Open, so that the live count checked in TearDown covers this test's blocks
    // alone.
    CountingHost::Reset();
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a literal.
    char pattern[] = "/tmp/qv_library_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_dbPath = m_root + "/media.db";
    std::filesystem::create_directories(m_root + "/Media");
    Open();
    // A failed ASSERT inside Open returns from Open only; checking again here stops the test
    // before it uses a null commander.
    ASSERT_NE(m_commander, nullptr);
}

void LibraryFixture::TearDown() {
    // The commander and database hold host blocks until released, so closing comes before the live
    // count and before the file is checked.
    Close();
    EXPECT_EQ(CountingHost::Get().live, 0) << "host blocks still held";
    if (std::filesystem::exists(m_dbPath)) {
        EXPECT_EQ(DbTest::ShellChecks(m_dbPath), "ok\n");
    }
    std::error_code ignored;
    // A test may have taken permissions off the folder; without restoring them the removal could
    // fail. The error_code overloads keep a failed cleanup from throwing.
    std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_root, ignored);
}

void LibraryFixture::Open() {
    m_database = GetUpnpDatabaseInterface(&CountingHost::Api, U16(m_dbPath).c_str(), nullptr);
    ASSERT_NE(m_database, nullptr);
    m_commander = GetUpnpFileSystemCommander(&CountingHost::Api, m_database);
    if (m_commander) m_commander->AddObserver(&m_observer);
}

void LibraryFixture::Close() {
    // The commander was built on the database and goes first. Clearing both pointers lets TearDown
    // call Close again after a test already did.
    if (m_commander) m_commander->Release();
    if (m_database) m_database->Release();
    m_commander = nullptr;
    m_database = nullptr;
}

void LibraryFixture::Put(const std::string& fixture, const std::string& relativePath) {
    const std::filesystem::path target = Abs(relativePath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(FixturePath(fixture), target, std::filesystem::copy_options::overwrite_existing);
}

void LibraryFixture::WriteFile(const std::string& relativePath, const std::string& bytes) {
    const std::filesystem::path target = Abs(relativePath);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
}

std::string LibraryFixture::Rel(const std::string& path) const {
    std::string text = path;
    // Removes every occurrence, not just a leading one, because a row of Tree or Sql can hold two
    // paths. The root without a following slash is left as it is.
    for (size_t at; (at = text.find(m_root + "/")) != std::string::npos;) text.erase(at, m_root.size() + 1);
    return text;
}

std::vector<std::string> LibraryFixture::Sql(const std::string& query) {
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function.
    EXPECT_EQ(sqlite3_open_v2(m_dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows = DbTest::Rows(db, query);
    sqlite3_close(db);
    for (std::string& row : rows) row = Rel(row);
    return rows;
}

std::string LibraryFixture::SqlOne(const std::string& query) {
    std::vector<std::string> rows = Sql(query);
    // The marker keeps a missing row apart from a row whose value is empty.
    return rows.empty() ? "<no row>" : rows[0];
}

std::vector<std::string> LibraryFixture::Tree() {
    // An object can have several nodes; the lowest node_id is taken as its primary place. The left
    // join keeps parents without a file path, for which the title is shown, as in "Media <- All
    // Folders".
    std::vector<std::string> rows = Sql(
        "select f.path || ' <- ' || ifnull(pf.path, po.dc_title) from dlna_files f "
        "join nodes n on n.node_id = (select min(node_id) from nodes where dlna_object_id = f.dlna_object_id) "
        "join nodes pn on pn.node_id = n.parent_node_id "
        "join dlna_objects po on po.dlna_object_id = pn.dlna_object_id "
        "left join dlna_files pf on pf.dlna_object_id = pn.dlna_object_id where f.path is not null");
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string LibraryFixture::Value(const std::string& relativePath, const std::string& name) {
    return SqlOne("select a.value from dlna_files f join dlna_element_attrib a on a.dlna_object_id = "
                  "f.dlna_object_id join elem_attr_names n on n.name_id = a.name_id where f.path = '" +
                  Abs(relativePath) + "' and n.name = '" + name + "'");
}

std::vector<std::string> LibraryFixture::SharedFolders() {
    std::vector<std::string> folders;
    for (uint32_t i = 0; i < m_commander->GetFolderCount(); ++i) folders.push_back(Rel(U8(m_commander->GetFolder(i))));
    return folders;
}

std::vector<std::string> LibraryFixture::Progress() {
    std::vector<std::string> paths = m_observer.Paths();
    for (std::string& path : paths) path = Rel(path);
    return paths;
}

}  // namespace LibraryTest
