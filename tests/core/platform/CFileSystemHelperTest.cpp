/*
 * Checks directory listing, dates, sizes and existence tests against a real tree under /tmp, with
 * paths given in UTF-16. A listing takes two calls per entry: an advance with a null buffer
 * reports the length of the next entry, then a fetch with a buffer copies its full path. List
 * wraps that pair for the tests that only care about the result, and Show turns the result back
 * into UTF-8 so that a mismatch can be read. Helpers given the counting host must be destroyed
 * before TearDown, which expects no live allocation.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/CFileSystemHelper.h"
#include "core/base/TextConversion.h"
#include "support/CountingHost.h"

namespace {

namespace fs = std::filesystem;

// Narrows malloc to the 32-bit size the text conversions' allocator takes. Being separate from
// CountingHost, the conversions done by the tests themselves don't show up in its counts.
void* Malloc(uint32_t size) { return std::malloc(size); }
void Free(void* p) { std::free(p); }

// UTF-8 never becomes more UTF-16 units than it has bytes, so the byte count plus one is room
// enough: "caf\xC3\xA9" is 5 bytes and 4 units. A failed conversion gives an empty string.
std::u16string U16(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    const int32_t n = ConvertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(utf8.data()), &out[0],
                                         static_cast<uint32_t>(utf8.size()), &Malloc, &Free);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

void MakeFile(const std::string& path, off_t size = 0) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Sets the size without writing data, so even a file of several GiB costs next to no disk
    // space.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Sets access and modification time alike. The nanoseconds count forward from the seconds, also
// before 1970: -2 s with 500000000 ns is -1.5 s. A symlink would be stamped itself, not its
// target.
void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A temporary tree:
//   a.txt  .hidden  café  empty/  sub/inner.txt
//   loop -> <root> and sub/up -> .. (directory symlinks that lead back up)
//   dangling -> missing
//   back\slash and bad<FF>name (names no path of ours can name)
class FileSystemHelper : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        // An array rather than a pointer to a literal, since mkdtemp writes the final name over
        // the X's.
        char pattern[] = "/tmp/qv-fshelper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        MakeFile(m_root + "/a.txt");
        MakeFile(m_root + "/.hidden");
        MakeFile(m_root + "/caf\xC3\xA9");
        fs::create_directory(m_root + "/empty");
        fs::create_directory(m_root + "/sub");
        MakeFile(m_root + "/sub/inner.txt");
        fs::create_directory_symlink(m_root, m_root + "/loop");
        fs::create_directory_symlink("..", m_root + "/sub/up");
        fs::create_symlink("missing", m_root + "/dangling");
        MakeFile(m_root + "/back\\slash");
        // The byte FF occurs in no valid UTF-8, so this name has no UTF-16 form and must be
        // missing from the listings.
        MakeFile(m_root + "/bad\xFFname");
        m_root16 = U16(m_root);
    }
    void TearDown() override {
        std::error_code ignored;
        // Removes the symlinks themselves without following them, so "loop" does no harm here. The
        // error_code overload keeps a failed cleanup from throwing.
        fs::remove_all(m_root, ignored);
        // The helpers are locals of the test bodies and are gone by now, so whatever is still live
        // was leaked.
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }

    std::u16string Path(const char* relative) const { return m_root16 + u"/" + U16(relative); }

    std::string m_root;
    std::u16string m_root16;
};

struct Listed {
    std::u16string path;
    bool directory;
    // The path alone decides the order; that is enough because a path turns up once in a walk.
    bool operator<(const Listed& o) const { return path < o.path; }
    bool operator==(const Listed& o) const { return path == o.path && directory == o.directory; }
};

std::string Show(const std::vector<Listed>& entries) {
    std::string text;
    for (const Listed& e : entries) {
        // One UTF-16 unit needs at most 3 bytes of UTF-8; a surrogate pair needs 4 for its two
        // units. The extra byte leaves room for a terminator.
        std::vector<uint8_t> bytes(e.path.size() * 3 + 1, 0);
        const int32_t n = ConvertUtf16ToUtf8(e.path.data(), bytes.data(),
                                             static_cast<uint32_t>(e.path.size()), &Malloc, &Free);
        text.append(reinterpret_cast<const char*>(bytes.data()), n > 0 ? static_cast<size_t>(n) : 0);
        text += e.directory ? " (dir)\n" : "\n";
    }
    return text;
}

// Lists one directory the way the scanner does: advance, then fetch into a zeroed buffer
// of the reported length.
std::vector<Listed> List(CFileSystemHelper& helper, const std::u16string& directory) {
    std::vector<Listed> out;
    // The bound turns a listing that never ends into a failure instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        int32_t length = 0;
        // Starts as true so that the check below notices an entry passed over without the flag
        // being cleared.
        bool directoryFlag = true;
        if (helper.GetNextEntry(directory.c_str(), nullptr, &length, &directoryFlag) != 0) return out;
        // Success with length 0 means that a name such as "." was passed over: there is nothing to
        // fetch, but the listing goes on.
        if (length == 0) {
            EXPECT_FALSE(directoryFlag);
            continue;
        }
        std::u16string buffer(static_cast<size_t>(length), u'\0');
        EXPECT_EQ(helper.GetNextEntry(directory.c_str(), &buffer[0], &length, nullptr), 0);
        // The fetch sets the length back to 0, the value the next advance has to start from.
        EXPECT_EQ(length, 0);
        // The reported length can exceed the path and its terminator, so the string is cut at the
        // first null.
        buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
        out.push_back({buffer, directoryFlag});
    }
    ADD_FAILURE() << "the listing did not end";
    return out;
}

// Walks the tree with a queue, as a scanner would, and descends only where the directory flag is
// set. "loop" and "sub/up" lead back up, so reporting either as a directory would send the walk
// round in circles.
TEST_F(FileSystemHelper, BreadthFirstWalkReportsLinksButDescendsOnlyIntoDirectories) {
    CFileSystemHelper helper(&CountingHost::Api);
    std::vector<Listed> all;
    std::deque<std::u16string> queue{m_root16};
    // The cap of 100 entries ends the walk even if the links were followed; the tree itself yields
    // 9.
    while (!queue.empty() && all.size() < 100) {
        for (const Listed& e : List(helper, queue.front())) {
            all.push_back(e);
            if (e.directory) queue.push_back(e.path);
        }
        queue.pop_front();
    }
    // The file system returns names in no fixed order, so the result is sorted; the expected list
    // is already written in that order.
    std::sort(all.begin(), all.end());
    const std::vector<Listed> expected = {
        {Path(".hidden"), false},  {Path("a.txt"), false}, {Path("caf\xC3\xA9"), false},
        {Path("dangling"), false}, {Path("empty"), true},  {Path("loop"), false},
        {Path("sub"), true},       {Path("sub/inner.txt"), false}, {Path("sub/up"), false},
    };
    EXPECT_EQ(Show(all), Show(expected));
    EXPECT_GT(CountingHost::Get().mallocs.load(), 0);  // the host's allocator is used
}

TEST_F(FileSystemHelper, AdvanceReportsLengthAndFetchCopiesFullPath) {
    const std::string dir = m_root + "/video";
    fs::create_directory(dir);
    MakeFile(dir + "/a.avi");
    const std::u16string dir16 = U16(dir);
    // Directory, name and two more units. The directory here has 29 units, so "a.avi" gives 29 + 5
    // + 2 = 36, exactly the path with its separator and terminator. Given with a trailing
    // separator, the directory counts 30 and the report is 37, though 36 units still suffice.
    const int32_t expectedLength = static_cast<int32_t>(dir16.size()) + 5 + 2;
    // With a trailing separator either way the full path is the same; the length still
    // counts the directory text as given.
    for (const std::u16string& given : {dir16, dir16 + u"/", dir16 + u"\\"}) {
        SCOPED_TRACE(Show({{given, false}}));
        CFileSystemHelper helper(nullptr);
        int32_t length = 0;
        bool directoryFlag = true;
        // Starts at -1 because the round that finds the file is counted too. If "." comes first,
        // the loop ends with 1, and ".." makes it 2 further down.
        int passedOver = -1;  // "." and ".." may come before or after the file
        while (length == 0) {
            ++passedOver;
            ASSERT_EQ(helper.GetNextEntry(given.c_str(), nullptr, &length, &directoryFlag), 0);
        }
        EXPECT_FALSE(directoryFlag);
        const int32_t reported = length;
        EXPECT_EQ(reported, expectedLength + static_cast<int32_t>(given.size() - dir16.size()));

        // A buffer without room for the terminator is refused and the entry stays pending.
        const int32_t needed = static_cast<int32_t>(dir16.size()) + 7;
        // The filler shows whether the refused fetch wrote anything.
        std::u16string buffer(static_cast<size_t>(reported), u'#');
        length = needed - 1;
        EXPECT_EQ(helper.GetNextEntry(given.c_str(), &buffer[0], &length, nullptr), -1);
        EXPECT_EQ(buffer, std::u16string(static_cast<size_t>(reported), u'#'));
        // Nothing has been advanced since the refusal, so success here proves that the entry was
        // kept.
        length = needed;
        ASSERT_EQ(helper.GetNextEntry(given.c_str(), &buffer[0], &length, nullptr), 0);
        EXPECT_EQ(length, 0);
        // The comparison includes the terminator as the last of the needed units.
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(needed)), dir16 + u"/a.avi" + u'\0');

        // Then only what is left of "." and "..", then the end.
        int32_t r;
        while ((r = helper.GetNextEntry(given.c_str(), nullptr, &length, nullptr)) == 0) {
            EXPECT_EQ(length, 0);
            ++passedOver;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(passedOver, 2);
    }
}

// One helper serves several directories in turn: reaching the end of one listing must leave it
// ready to open the next.
TEST_F(FileSystemHelper, ListingEndsAndTheNextDirectoryOpensAnew) {
    CFileSystemHelper helper(&CountingHost::Api);
    const std::u16string empty = Path("empty");
    // An empty directory: "." and ".." are passed over, then -1.
    int32_t length = 0;
    EXPECT_EQ(helper.GetNextEntry(empty.c_str(), nullptr, &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(helper.GetNextEntry(empty.c_str(), nullptr, &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(helper.GetNextEntry(empty.c_str(), nullptr, &length, nullptr), -1);
    // The same helper then lists another directory.
    std::vector<Listed> sub = List(helper, Path("sub"));
    std::sort(sub.begin(), sub.end());
    EXPECT_EQ(Show(sub), Show({{Path("sub/inner.txt"), false}, {Path("sub/up"), false}}));
    // A missing directory ends at once.
    const std::u16string missing = Path("missing");
    EXPECT_EQ(helper.GetNextEntry(missing.c_str(), nullptr, &length, nullptr), -1);
    // A helper destroyed in the middle of a listing closes it and frees the pending entry.
    {
        CFileSystemHelper partial(&CountingHost::Api);
        // Stops at the first real entry without fetching it, so that entry is still pending when
        // the scope ends. The live count in TearDown would show it if it were not freed.
        do {
            ASSERT_EQ(partial.GetNextEntry(m_root16.c_str(), nullptr, &length, nullptr), 0);
        } while (length == 0);
    }
}

TEST_F(FileSystemHelper, MisuseIsRefused) {
    CFileSystemHelper helper(&CountingHost::Api);
    char16_t buffer[8] = {};
    int32_t length = 8;
    // A fetch with no advance before it, or without a buffer.
    EXPECT_EQ(helper.GetNextEntry(m_root16.c_str(), buffer, &length, nullptr), -1);
    // The length is still 8 here. An advance wants a null buffer together with length 0, so this
    // is neither an advance nor a fetch.
    EXPECT_EQ(helper.GetNextEntry(m_root16.c_str(), nullptr, &length, nullptr), -1);
    length = 0;
    EXPECT_EQ(helper.GetNextEntry(nullptr, nullptr, &length, nullptr), -1);
    EXPECT_EQ(helper.GetNextEntry(m_root16.c_str(), nullptr, nullptr, nullptr), -1);
    length = -1;
    EXPECT_EQ(helper.GetNextEntry(m_root16.c_str(), nullptr, &length, nullptr), -1);
    // A directory that is not valid UTF-16.
    const std::u16string broken = m_root16 + u"/\xD800";
    length = 0;
    EXPECT_EQ(helper.GetNextEntry(broken.c_str(), nullptr, &length, nullptr), -1);
    int64_t seconds = 0;
    EXPECT_EQ(helper.GetFileDate(broken.c_str(), &seconds), -1);
    EXPECT_FALSE(helper.PathExists(broken.c_str()));
    EXPECT_EQ(helper.GetFileSize(broken.c_str()), -1);
}

// Rounding toward zero differs from dropping the nanoseconds only before 1970: -2 s plus half a
// second is -1.5 s and gives -1, where the seconds field alone would say -2.
TEST_F(FileSystemHelper, ModificationDatesInUnixSecondsRoundedTowardZero) {
    const struct {
        const char* name;
        time_t seconds;
        long nanoseconds;
        int64_t expected;
    } cases[] = {
        {"ten", 10, 0, 10},
        {"ten-and-a-half", 10, 500000000, 10},
        {"recent", 1700000000, 999999999, 1700000000},
        {"before-1970", -86400 * 365, 0, -86400 * 365},
        {"one-and-a-half-before", -2, 500000000, -1},  // -1.5 s
        {"half-before", -1, 500000000, 0},             // -0.5 s
    };
    CFileSystemHelper helper(&CountingHost::Api);
    for (const auto& c : cases) {
        const std::string path = m_root + "/" + c.name;
        MakeFile(path);
        SetModified(path, c.seconds, c.nanoseconds);
        // A value that no case expects, so a call that reports success without storing a date is
        // noticed.
        int64_t seconds = 12345;
        EXPECT_EQ(helper.GetFileDate(U16(path).c_str(), &seconds), 0) << c.name;
        EXPECT_EQ(seconds, c.expected) << c.name;
    }
    // A directory has a date too; a symlink gives its target's.
    SetModified(m_root + "/sub", 20, 0);
    // The link is created now, so the date 10 can only come from its target.
    fs::create_symlink(m_root + "/ten", m_root + "/ten-link");
    int64_t seconds = 0;
    EXPECT_EQ(helper.GetFileDate(Path("sub").c_str(), &seconds), 0);
    EXPECT_EQ(seconds, 20);
    EXPECT_EQ(helper.GetFileDate(Path("ten-link").c_str(), &seconds), 0);
    EXPECT_EQ(seconds, 10);

    // The failing calls must leave the caller's value as it was, which the last check confirms.
    seconds = 7;
    EXPECT_EQ(helper.GetFileDate(Path("missing").c_str(), &seconds), -1);
    EXPECT_EQ(helper.GetFileDate(nullptr, &seconds), -1);
    EXPECT_EQ(helper.GetFileDate(Path("ten").c_str(), nullptr), -1);
    EXPECT_EQ(seconds, 7);
}

TEST_F(FileSystemHelper, SizesExistenceAndDirectories) {
    // 5368709121 bytes. The shift is done in off_t because it would overflow an int; a size cut to
    // 32 bits would come back as 1073741825.
    const off_t big = (off_t{5} << 30) + 1;  // sparse, past 4 GiB
    MakeFile(m_root + "/big", big);
    MakeFile(m_root + "/seven", 7);
    fs::create_symlink(m_root + "/seven", m_root + "/seven-link");
    // The three questions treat symlinks differently. The size follows the link, so "seven-link"
    // gives 7 and "dangling" gives -1. Existence looks at the link itself, so "dangling" exists,
    // and so does the directory test, so "loop" is no directory. A size of -1 stands for a
    // directory or a missing target, as opposed to 0 for an empty file.
    const struct {
        const char* name;
        int64_t size;
        bool exists;
        bool directory;
    } cases[] = {
        {"big", big, true, false},
        {"seven", 7, true, false},
        {"seven-link", 7, true, false},
        {"a.txt", 0, true, false},
        {"sub", -1, true, true},
        {"loop", -1, true, false},  // a symlink to a directory is not one
        {"dangling", -1, true, false},
        {"missing", -1, false, false},
        {"sub/missing", -1, false, false},
    };
    CFileSystemHelper helper(&CountingHost::Api);
    for (const auto& c : cases) {
        const std::u16string path = Path(c.name);
        EXPECT_EQ(helper.GetFileSize(path.c_str()), c.size) << c.name;
        EXPECT_EQ(helper.PathExists(path.c_str()), c.exists) << c.name;
        EXPECT_EQ(helper.IsDirectory(path.c_str()), c.directory) << c.name;
    }
    EXPECT_EQ(helper.GetFileSize(nullptr), -1);
    EXPECT_FALSE(helper.PathExists(nullptr));
    EXPECT_FALSE(helper.IsDirectory(nullptr));
    // '\' separates in our paths, as in the host's, so it never names a file whose name
    // holds one.
    EXPECT_TRUE(helper.IsDirectory((m_root16 + u"\\sub").c_str()));
    EXPECT_EQ(helper.GetFileSize((m_root16 + u"\\sub\\inner.txt").c_str()), 0);
    EXPECT_FALSE(helper.PathExists(Path("back\\slash").c_str()));
}

}  // namespace
