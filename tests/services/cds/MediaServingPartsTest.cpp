// The parts of media serving that no client sees on its own: which URLs are the
// service's, how a query names a transcoder, and the order of the item cache (hits near
// the front stay, later ones move to the front, the 33rd object pushes the oldest out,
// whole ids only), with the references the cache holds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "IUpnpContentDirectoryItem.h"
#include "services/cds/CMediaItemCache.h"
#include "services/cds/MediaRequestTarget.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

TEST(MediaServingParts, RecognisedPaths) {
    // The second prefix is in upper case while the table asks for "/x/7", so that row passes only
    // if extra prefixes are matched without regard to letter case. The 2 passed to ParseMediaPath
    // is the length of this array.
    const char* const extra[] = {"/extra/", "/X/"};
    struct Case {
        const char* path;
        MediaTargetKind kind;
        std::string id;
    };
    // The id after the two fixed prefixes has to begin with a digit: "12abc" is taken whole, while
    // "x12", "-5" and an empty rest make the path nobody's. An extra prefix takes whatever
    // follows, so "/extra/" alone is still content with an empty id. The query is never part of
    // the id.
    const std::vector<Case> cases = {
        {"/media_content/12", MediaTargetKind::kContent, "12"},
        {"/MEDIA_CONTENT/12", MediaTargetKind::kContent, "12"},
        {"/media_content/12?transcoder=0&format=1", MediaTargetKind::kContent, "12"},
        {"/media_content/12abc", MediaTargetKind::kContent, "12abc"},
        {"/media_content/x12", MediaTargetKind::kNone, ""},
        {"/media_content/", MediaTargetKind::kNone, ""},
        {"/media_content", MediaTargetKind::kNone, ""},
        {"/extra/x12", MediaTargetKind::kContent, "x12"},
        {"/x/7", MediaTargetKind::kContent, "7"},
        {"/extra/", MediaTargetKind::kContent, ""},
        {"/media_thumbnail/5", MediaTargetKind::kThumbnail, "5"},
        {"/Media_Thumbnail/5?x", MediaTargetKind::kThumbnail, "5"},
        {"/media_thumbnail/-5", MediaTargetKind::kNone, ""},
        {"/description.xml", MediaTargetKind::kNone, ""},
        {"", MediaTargetKind::kNone, ""},
    };
    for (const Case& c : cases) {
        const MediaRequestTarget target = ParseMediaPath(c.path, "/media_content/", "/media_thumbnail/", extra, 2);
        EXPECT_EQ(target.kind, c.kind) << c.path;
        // The id is a pointer with a length, so it is copied by length; for
        // "/media_content/12?transcoder=0&format=1" that gives "12". A null id is turned into ""
        // first, because building a std::string from a null pointer is undefined.
        const std::string id = target.id ? std::string(target.id, target.idLength) : "";
        EXPECT_EQ(id, c.id) << c.path;
    }
    // A null path is a valid question with the answer kNone, and a null prefix list is allowed
    // when its count is 0.
    EXPECT_EQ(ParseMediaPath(nullptr, "/media_content/", "/media_thumbnail/", nullptr, 0).kind, MediaTargetKind::kNone);
    // Without extra prefixes "/extra/" is nobody's.
    EXPECT_EQ(ParseMediaPath("/extra/1", "/media_content/", "/media_thumbnail/", nullptr, 0).kind,
              MediaTargetKind::kNone);
}

TEST(MediaServingParts, TranscodeQueries) {
    struct Case {
        const char* query;
        // Two separate answers: present means both keys came with a '=', valid means both values
        // could also be read as numbers. "transcoder=&format=" is therefore present but not valid.
        bool present, valid;
        int32_t transcoder, format;
    };
    // A number that is missing or unusable reads as -1, and the other one is still reported:
    // "transcoder=1" alone gives 1 and -1. Only plain digits count, so a sign, a space or a
    // trailing letter spoils the value. 2147483647 is the largest int32_t; one more gives -1
    // instead of wrapping round.
    const std::vector<Case> cases = {
        {"transcoder=1&format=2", true, true, 1, 2},
        {"format=2&transcoder=1", true, true, 1, 2},
        {"a=b&transcoder=0&c&format=0&d=", true, true, 0, 0},
        {"transcoder=1&format=2&transcoder=5", true, true, 1, 2},  // the first pair counts
        {"transcoder=2147483647&format=0", true, true, 2147483647, 0},
        {"transcoder=2147483648&format=0", true, false, -1, 0},
        {"transcoder=-1&format=0", true, false, -1, 0},
        {"transcoder=+1&format=0", true, false, -1, 0},
        {"transcoder= 1&format=0", true, false, -1, 0},
        {"transcoder=1x&format=0", true, false, -1, 0},
        {"transcoder=&format=", true, false, -1, -1},
        {"transcoder=1", false, false, 1, -1},
        {"format=1", false, false, -1, 1},
        {"xtranscoder=1&formatx=2", false, false, -1, -1},
        {"transcoder&format", false, false, -1, -1},
        {"", false, false, -1, -1},
    };
    for (const Case& c : cases) {
        const TranscodeRequest request = ParseTranscodeQuery(c.query);
        EXPECT_EQ(request.present, c.present) << c.query;
        EXPECT_EQ(request.valid, c.valid) << c.query;
        EXPECT_EQ(request.transcoder, c.transcoder) << c.query;
        EXPECT_EQ(request.format, c.format) << c.query;
    }
    EXPECT_FALSE(ParseTranscodeQuery(nullptr).present);
    // A query cut short right after a key reads nothing past its end.
    const char cut[] = {'f', 'o', 'r', 'm', 'a', 't', '=', '\0', '9'};
    // The '9' behind the terminator is bait: a parser that stepped over the terminator after '='
    // would answer 9 instead of -1.
    EXPECT_EQ(ParseTranscodeQuery(cut).format, -1);
}

TEST(MediaServingParts, ControlCharactersInTypes) {
    EXPECT_FALSE(HasControlCharacter("video/mp4"));
    EXPECT_FALSE(HasControlCharacter(nullptr));
    // Written into an HTTP header, the CR LF would end that line and turn the rest of the type
    // into a header of its own.
    EXPECT_TRUE(HasControlCharacter("video/mp4\r\nX-Injected: 1"));
    // A hex escape takes in as many hex digits as follow it. It ends after 01 here because 'w' is
    // not one; a type going on with 'a' to 'f' would need a split literal.
    EXPECT_TRUE(HasControlCharacter("audio/\x01wav"));
    // DEL lies above the printable characters, so a test for codes below the space alone would
    // miss it.
    EXPECT_TRUE(HasControlCharacter("audio/wav\x7f"));
    EXPECT_TRUE(HasControlCharacter("audio/wav\t"));
}

// An item that only counts its references.
class CountedItem : public IUpnpContentDirectoryItem {
public:
    int32_t AddRef() override { return ++refs; }
    // Reaching zero destroys nothing, since the items are members of the fixture; a surplus
    // Release shows up as a wrong count instead of a crash.
    int32_t Release() override { return --refs; }
    IUpnpDatabaseObjectID* GetObjectID() override { return nullptr; }
    IUpnpDatabaseObjectID* GetParentID() override { return nullptr; }
    uint32_t GetClassCode() override { return 14; }
    const char16_t* GetFilePath() override { return nullptr; }
    const char* GetTitle() override { return ""; }
    const char* GetMimeType() override { return nullptr; }
    const char* GetProtocolInfo() override { return nullptr; }
    uint32_t GetElementCount() override { return 0; }
    const UpnpXmlElement* GetElement(uint32_t) override { return nullptr; }
    const char* GetNthValue(const char*, uint32_t) override { return nullptr; }
    const char* GetValue(const char*) override { return nullptr; }
    bool IsRestricted() override { return false; }
    // The initial one stands for the fixture's own reference. A count of 1 thus means the cache
    // holds nothing, 2 that the cache or a request holds the item, and 3 that both do.
    std::atomic<int32_t> refs{1};
};

class ItemCache : public ::testing::Test {
protected:
    // Ids "1" .. "n", the last one in front.
    void Fill(uint32_t n) {
        // Counting starts at 1 so that id "7" belongs to items[7]; items[0] stays unused.
        for (uint32_t i = 1; i <= n; ++i) {
            const std::string id = std::to_string(i);
            cache.Insert(id.data(), id.size(), &items[i]);
        }
    }
    bool Hit(const std::string& id) {
        IUpnpContentDirectoryItem* item = cache.Find(id.data(), id.size());
        // Find hands the caller a reference of its own. It is given back at once, so that the
        // counts checked later show only what the cache holds. The lookup itself is not neutral: a
        // hit far enough back reorders the cache.
        if (item) item->Release();
        return item != nullptr;
    }
    std::string At(uint32_t position) {
        // Reading a position must not count as a hit, or the checks would disturb the order they
        // are checking. An empty position gives null.
        const char* id = cache.IdAt(position);
        return id ? id : "(empty)";
    }

    CountedItem items[40];
    // Declared after the items and so destroyed before them, which keeps every item alive for as
    // long as the cache exists.
    CMediaItemCache cache{HostMemory::From(nullptr)};
};

TEST_F(ItemCache, HitsNearTheFrontStayAndLaterOnesMove) {
    Fill(32);
    // With 32 ids inserted, position p holds 32 - p: the newest at 0, the oldest at 31.
    EXPECT_EQ(At(0), "32");
    EXPECT_EQ(At(31), "1");
    // Position 8 holds "24": a hit leaves it there.
    EXPECT_TRUE(Hit("24"));
    EXPECT_EQ(At(8), "24");
    EXPECT_EQ(At(0), "32");
    // Position 9 holds "23": a hit brings it to the front, the ones before move back.
    EXPECT_TRUE(Hit("23"));
    EXPECT_EQ(At(0), "23");
    EXPECT_EQ(At(1), "32");
    // Taking "23" out of position 9 shifts positions 0 to 8 back by one, so "24" goes from 8 to 9.
    // Position 10 and those behind it do not move.
    EXPECT_EQ(At(9), "24");
    EXPECT_EQ(At(10), "22");
}

TEST_F(ItemCache, TheThirtyThirdPushesTheOldestOut) {
    Fill(33);
    EXPECT_FALSE(Hit("1"));
    EXPECT_EQ(items[1].refs.load(), 1);  // the cache let it go
    // "2" is now the oldest entry left, so finding it shows that the 33rd insertion removed
    // exactly one.
    EXPECT_TRUE(Hit("2"));
    EXPECT_EQ(items[2].refs.load(), 2);  // the cache's own, the request's returned
}

TEST_F(ItemCache, WholeIdsOnlyAndFlush) {
    Fill(1);
    const std::string longer = "123";
    // "12" lies between the two stored ids: "1" is a prefix of it, and it is a prefix of "123". A
    // comparison over the shorter length would wrongly find either.
    cache.Insert(longer.data(), longer.size(), &items[3]);
    EXPECT_FALSE(Hit("12"));
    EXPECT_TRUE(Hit("1"));
    EXPECT_TRUE(Hit("123"));
    // This reference is kept on purpose: items[1] now counts 3, for the fixture, the cache and
    // this request. The flush takes away one, the Release below another.
    IUpnpContentDirectoryItem* held = cache.Find("1", 1);
    ASSERT_EQ(held, &items[1]);
    cache.Flush();
    EXPECT_EQ(At(0), "(empty)");
    EXPECT_FALSE(Hit("1"));
    // The request's reference outlives the flush.
    EXPECT_EQ(items[1].refs.load(), 2);
    held->Release();
    EXPECT_EQ(items[1].refs.load(), 1);
    EXPECT_EQ(items[3].refs.load(), 1);
}

}  // namespace
