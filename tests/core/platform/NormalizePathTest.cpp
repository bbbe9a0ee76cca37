/*
 * Checks the canonical copy of a path: backslashes become slashes, one trailing separator is
 * dropped, and doubled separators and dot segments stay as they are. Each row is run with and
 * without the out-parameter, which points at the copy's last separator or is null if it has none.
 * The copy comes from the caller's malloc, so the caller frees it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/platform/NormalizePath.h"
#include "support/CountingHost.h"

namespace {

// Adapts std::malloc, whose size_t parameter does not match the 32-bit size in the expected
// function type.
void* Malloc(uint32_t size) { return std::malloc(size); }

// In the third row ten units go in, one trailing separator is cut, and nine remain: "E:/Media/"
// with its last separator at index 8.
TEST(NormalizePath, CanonicalFormAndLastSeparator) {
    const struct {
        const char16_t* path;
        const char16_t* canonical;
        int lastSeparator;  // index into the copy, -1 for none
    } cases[] = {
        {u"E:\\Media\\Music\\", u"E:/Media/Music", 8},
        {u"E:\\Media\\Music", u"E:/Media/Music", 8},
        {u"E:\\Media\\\\", u"E:/Media/", 8},  // only one trailing separator goes
        {u"\\\\server\\share", u"//server/share", 8},
        {u"/srv/media/", u"/srv/media", 4},
        {u"/srv//media", u"/srv//media", 5},
        {u"/srv/./a/../b", u"/srv/./a/../b", 11},
        {u"C:/A\\b/c", u"C:/A/b/c", 6},
        {u"/", u"", -1},
        {u"\\", u"", -1},
        {u"//", u"/", 0},
        {u"/a", u"/a", 0},
        {u"name", u"name", -1},
        {u"caf\u00E9\\\U0001F600", u"caf\u00E9/\U0001F600", 4},
        {u"", u"", -1},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        char16_t marker = 0;
        // Starting at a local marker shows that null is really written when the copy has no
        // separator.
        char16_t* last = &marker;
        char16_t* copy = NormalizePath(c.path, &Malloc, &last);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::u16string(copy), c.canonical);
        EXPECT_EQ(last ? static_cast<int>(last - copy) : -1, c.lastSeparator);
        if (last) {
            EXPECT_EQ(*last, u'/');
        }
        std::free(copy);
        copy = NormalizePath(c.path, &Malloc);  // without the out-parameter
        EXPECT_EQ(std::u16string(copy), c.canonical);
        std::free(copy);
    }
}

TEST(NormalizePath, FailedAllocationLeavesOutParameterAlone) {
    CountingHost::Reset();
    CountingHost::FailMalloc(true);
    auto hostMalloc = reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc"));
    char16_t marker = 0;
    char16_t* last = &marker;
    EXPECT_EQ(NormalizePath(u"a\\b", hostMalloc, &last), nullptr);
    EXPECT_EQ(last, &marker);
    EXPECT_EQ(CountingHost::Get().mallocs.load(), 1);
    EXPECT_EQ(NormalizePath(nullptr, hostMalloc, &last), nullptr);
    EXPECT_EQ(last, &marker);
    // This also ends the forced failure and sets the counters back, so the single malloc expected
    // below is the copy's own.
    CountingHost::Reset();

    // The copy takes length + 1 units from the given malloc.
    char16_t* copy = NormalizePath(u"abc", reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(CountingHost::Get().mallocs.load(), 1);
    reinterpret_cast<UpnpFreeFunc>(CountingHost::Api("free"))(copy);
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
}

}  // namespace
