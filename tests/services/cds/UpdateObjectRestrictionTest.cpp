// What UpdateObject may change on a stored object: the restriction table's read-only and
// repeatable keys, each pair's current value against the object's elements (a fake item
// here), and the attribute reduction that turns a dropped attribute into its removal.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IUpnpContentDirectoryItem.h"
#include "core/base/CQVStdAllocator.h"
#include "core/soap/SoapArguments.h"
#include "services/cds/CUpnpUpdateObject.h"
#include "services/cds/CUpnpUpdateObjectRestriction.h"
#include "services/cds/DatabaseFaults.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

using Text = std::optional<std::string>;
// Absent is not the same as empty here: kNone becomes a null pointer in the records, "" a pointer
// to an empty string. On the current side an absent text means an addition, on the new side a
// deletion.
const Text kNone = std::nullopt;

struct Attr {
    std::string name;
    // An absent value on the new side asks for the removal of this attribute.
    Text value;
};
// One element: a stored one of the item, or one side of a request pair.
struct Tag {
    // The name may be absent because the record with the object's own pairs, such as "@id", has
    // none.
    Text name;
    Text text;
    std::vector<Attr> attributes;
};

// Records over texts of their own; every attribute array has exactly its length, so a
// read past one is caught by the sanitizer build.
class Records {
public:
    explicit Records(const std::vector<Tag>& tags) {
        for (const Tag& tag : tags) {
            // The attribute pointer stays null when there are no attributes, so code that looks at
            // the array without checking the count first fails here.
            UpnpXmlElement record = {Keep(tag.name), Keep(tag.text), nullptr,
                                     static_cast<uint32_t>(tag.attributes.size())};
            if (!tag.attributes.empty()) {
                m_pairs.emplace_back(new UpnpNameValuePair[tag.attributes.size()]);
                for (size_t i = 0; i < tag.attributes.size(); ++i)
                    m_pairs.back()[i] = {Keep(tag.attributes[i].name), Keep(tag.attributes[i].value)};
                // The pointer stays good while m_pairs grows: the vector may move its unique_ptrs,
                // but not the arrays they own.
                record.attributes = m_pairs.back().get();
            }
            m_records.push_back(record);
        }
    }
    // An empty list is given as null, since data() of an empty vector need not be.
    const UpnpXmlElement* Data() const { return m_records.empty() ? nullptr : m_records.data(); }
    uint32_t Count() const { return static_cast<uint32_t>(m_records.size()); }

private:
    char* Keep(const Text& text) {
        if (!text) return nullptr;
        m_texts.push_back(*text);
        // The address of the first character gives a writable, terminated char*, and that also
        // works for an empty string.
        return &m_texts.back()[0];
    }
    // A deque, because adding at its end leaves the existing strings where they are. A vector
    // would move them when it grows, and the pointers to short texts, which usually lie inside the
    // string object itself, would dangle.
    std::deque<std::string> m_texts;
    std::vector<std::unique_ptr<UpnpNameValuePair[]>> m_pairs;
    std::vector<UpnpXmlElement> m_records;
};

// Only the elements and the restricted flag carry information; the other getters answer with null
// or 0, so a verdict that passes here cannot depend on them.
class FakeItem : public IUpnpContentDirectoryItem {
public:
    FakeItem(const std::vector<Tag>& elements, bool restricted) : m_elements(elements), m_restricted(restricted) {}
    // Fixed numbers are enough: the items live on the stack of a test, and no test here looks at
    // their references.
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    IUpnpDatabaseObjectID* GetObjectID() override { return nullptr; }
    IUpnpDatabaseObjectID* GetParentID() override { return nullptr; }
    uint32_t GetClassCode() override { return 0; }
    const char16_t* GetFilePath() override { return nullptr; }
    const char* GetTitle() override { return nullptr; }
    const char* GetMimeType() override { return nullptr; }
    const char* GetProtocolInfo() override { return nullptr; }
    uint32_t GetElementCount() override { return m_elements.Count(); }
    // An index past the end gives null instead of a pointer behind the records.
    const UpnpXmlElement* GetElement(uint32_t i) override { return i < m_elements.Count() ? m_elements.Data() + i : nullptr; }
    const char* GetNthValue(const char*, uint32_t) override { return nullptr; }
    const char* GetValue(const char*) override { return nullptr; }
    bool IsRestricted() override { return m_restricted; }

private:
    Records m_elements;
    bool m_restricted;
};

// A scanned track as the database holds it: the object's own pairs, its tags, and a res
// with the empty text and its attributes.
const std::vector<Tag> kTrack = {
    {kNone, kNone, {{"@id", "42"}, {"@parentID", "7"}}},
    {"dc:title", "Song", {}},
    {"upnp:artist", "Ann", {}},
    {"upnp:genre", "Rock", {}},
    {"upnp:writeStatus", "UNKNOWN", {}},
    {"res", "", {{"res@protocolInfo", "http-get:*:audio/mpeg:*"}, {"res@size", "100"}}},
    {"desc", kNone, {}},
    {"vnd:mood", "calm", {}},
};

TEST(UpdateObjectRestriction, TheTable) {
    using R = CUpnpUpdateObjectRestriction;
    // Pins the number of entries, so that a key lost from or added to the table is noticed even if
    // none of the cases below names it.
    EXPECT_EQ(R::TableSize(), 156u);
    const struct {
        const char* key;
        // Two bits that can be combined: 0x100 is read-only and 0x01 is repeatable, so 0x101 for
        // upnp:searchClass is both. 0 means a client may change the property but the object holds
        // it at most once.
        uint16_t flags;
    } cases[] = {
        {"@id", 0x100}, {"res@importUri", 0x100}, {"res@updateCount", 0x100}, {"upnp:writeStatus", 0x100},
        {"res", 0x01}, {"upnp:artist", 0x01}, {"upnp:foreignMetadata::fmClass", 0x01},
        {"upnp:searchClass", 0x101}, {"upnp:price", 0x101},
        {"dc:title", 0}, {"res@size", 0}, {"dc:date@upnp:daylightSaving", 0},
        {"upnp:foreignMetadata::fmBody::fmURI", 0},
        // Outside the table: writable and single; keys are compared bytewise.
        {"vnd:mood", 0}, {"DC:TITLE", 0}, {"upnp:Artist", 0},
        // The stack's own properties, in any spelling and position: read-only.
        {"vovizi:filepath", 0x100}, {"VOVIZI:date", 0x100}, {"res@vovizi:x", 0x100}, {"a::vovizi:b", 0x100},
        {nullptr, 0x100},
    };
    // The message replaces a null key by a word, because streaming a null char pointer is
    // undefined.
    for (const auto& c : cases) EXPECT_EQ(R::FlagsOf(c.key), c.flags) << (c.key ? c.key : "NULL");
}

TEST(UpdateObjectRestriction, EdgeCasesAgainstAFakeItem) {
    // The same protocolInfo that the res of kTrack stores, so pairs using it match that attribute.
    const Attr info{"res@protocolInfo", "http-get:*:audio/mpeg:*"};
    const struct {
        const char* label;
        std::vector<Tag> stored;
        bool restricted;
        // One pair, read by its texts: text on both sides is a change, no current text an
        // addition, no new text a deletion. A change needs the current text among the elements of
        // that name; an addition needs a repeatable key or an item without such an element.
        Tag current, replacement;
        // For attributes the current side has to account for what the stored element holds. The
        // res of kTrack has protocolInfo and size: naming size alone fails because protocolInfo
        // has a value too, while naming both passes even though the new side lists only one. A
        // removal needs the stored value as well, so "999" against "100" fails.
        bool passes;
    } cases[] = {
        {"a title change from the stored title", kTrack, false, {"dc:title", "Song", {}}, {"dc:title", "New", {}}, true},
        {"any pair on a restricted item", kTrack, true, {"dc:title", "Song", {}}, {"dc:title", "New", {}}, false},
        {"a title change from a title the item does not hold", kTrack, false, {"dc:title", "Other", {}},
         {"dc:title", "New", {}}, false},
        {"a title deletion", kTrack, false, {"dc:title", "Song", {}}, {"dc:title", kNone, {}}, true},
        {"read-only: upnp:writeStatus", kTrack, false, {"upnp:writeStatus", "UNKNOWN", {}},
         {"upnp:writeStatus", "WRITABLE", {}}, false},
        {"read-only and repeatable: upnp:searchClass added", kTrack, false, {"upnp:searchClass", kNone, {}},
         {"upnp:searchClass", "object.item", {}}, false},
        {"a second artist: repeatable", kTrack, false, {"upnp:artist", kNone, {}}, {"upnp:artist", "Bob", {}}, true},
        {"a second title: single", kTrack, false, {"dc:title", kNone, {}}, {"dc:title", "Two", {}}, false},
        {"a description the item lacks", kTrack, false, {"dc:description", kNone, {}},
         {"dc:description", "d", {}}, true},
        {"a vendor tag changed from its value", kTrack, false, {"vnd:mood", "calm", {}}, {"vnd:mood", "wild", {}},
         true},
        {"a second vendor tag: single", kTrack, false, {"vnd:mood", kNone, {}}, {"vnd:mood", "wild", {}}, false},
        {"an element without text accepts any current text", kTrack, false, {"desc", "whatever", {}},
         {"desc", "new", {}}, true},
        {"the second of two artists is found", {{"upnp:artist", "Ann", {}}, {"upnp:artist", "Bob", {}}}, false,
         {"upnp:artist", "Bob", {}}, {"upnp:artist", "Cy", {}}, true},
        {"removing res@size with its stored value", {{"res", "", {{"res@size", "100"}}}}, false,
         {"res", "", {{"res@size", "100"}}}, {"res", "", {{"res@size", kNone}}}, true},
        {"removing res@size with another value", {{"res", "", {{"res@size", "100"}}}}, false,
         {"res", "", {{"res@size", "999"}}}, {"res", "", {{"res@size", kNone}}}, false},
        {"removing res@importUri: read-only", {{"res", "", {{"res@importUri", "http://x/"}}}}, false,
         {"res", "", {{"res@importUri", "http://x/"}}}, {"res", "", {{"res@importUri", kNone}}}, false},
        {"removing only res@size beside a valued protocolInfo", kTrack, false, {"res", "", {{"res@size", "100"}}},
         {"res", "", {{"res@size", kNone}}}, false},
        {"every stored attribute named, fewer new ones (read as absent)", kTrack, false,
         {"res", "", {info, {"res@size", "100"}}}, {"res", "", {info}}, true},
        {"a res attribute the element does not hold", kTrack, false, {"res", "", {{"res@duration", "0:01"}}},
         {"res", "", {{"res@duration", "0:02"}}}, false},
        {"res text must match the stored text", kTrack, false, {"res", "http://h/media_content/42", {info}},
         {"res", "http://evil/", {info}}, false},
        {"the stack's file path", {{"vovizi:filepath", "/m/a.mp3", {}}}, false, {"vovizi:filepath", "/m/a.mp3", {}},
         {"vovizi:filepath", "/etc/passwd", {}}, false},
        {"the stack's property added", kTrack, false, {"vovizi:filepath", kNone, {}},
         {"vovizi:filepath", "/etc/passwd", {}}, false},
        {"the stack's property in other letter case", kTrack, false, {"VOVIZI:Date", kNone, {}},
         {"VOVIZI:Date", "1", {}}, false},
        {"the stack's attribute brought by the new side only", kTrack, false, {"dc:title", "Song", {}},
         {"dc:title", "Song", {{"dc:title@vovizi:x", "1"}}}, false},
        {"a pair without names is about the object's own record", kTrack, false, {kNone, kNone, {}},
         {kNone, "x", {}}, true},
        {"... which an item without it lacks", {{"dc:title", "Song", {}}}, false, {kNone, kNone, {}},
         {kNone, "x", {}}, false},
    };
    for (const auto& c : cases) {
        // Each row gets an item of its own, and the check below is a fresh object too, so no row
        // can depend on an earlier one.
        FakeItem item(c.stored, c.restricted);
        const Records current({c.current}), replacement({c.replacement});
        EXPECT_EQ(CUpnpUpdateObjectRestriction().Check(&item, current.Data(), replacement.Data(), 1), c.passes)
            << c.label;
    }
}

TEST(UpdateObjectRestriction, WholeRequests) {
    FakeItem track(kTrack, false), restricted(kTrack, true);
    // The first pair fits the track and the second does not, since the stored genre is "Rock" and
    // not "Jazz". The count passed to Check decides whether that second pair is looked at.
    const Records current({{"dc:title", "Song", {}}, {"upnp:genre", "Jazz", {}}});
    const Records replacement({{"dc:title", "New", {}}, {"upnp:genre", "Pop", {}}});
    CUpnpUpdateObjectRestriction check;
    // With no pairs there is nothing to object to, and null arrays are allowed because the count
    // is 0.
    EXPECT_TRUE(check.Check(&track, nullptr, nullptr, 0));
    // The restricted flag refuses the request by itself, even when no pair asks for anything.
    EXPECT_FALSE(check.Check(&restricted, nullptr, nullptr, 0));
    // Without an item there is nothing to compare with, so the answer is no, although the same
    // pair passes against the track.
    EXPECT_FALSE(check.Check(nullptr, current.Data(), replacement.Data(), 1));
    // The same arrays with a count of 1 pass, which shows that the refusal with 2 comes from the
    // second pair alone.
    EXPECT_TRUE(check.Check(&track, current.Data(), replacement.Data(), 1));
    // The genre the item does not hold fails the second pair and so the request.
    EXPECT_FALSE(check.Check(&track, current.Data(), replacement.Data(), 2));
}

// Attributes the new side drops, sorted by name, each with its current value against an
// absent one; any other attribute change reduces to nothing.
TEST(UpdateObjectRestriction, DiffProperties) {
    const struct {
        const char* label;
        std::vector<Attr> current, replacement;
        // Only names missing from the new side are expected here. "res@size" going from 1 to 2 is
        // not listed, because the name is still there; "res@Size" against "res@size" is, because
        // the two names differ.
        std::vector<std::string> removed;  // "name=current value"
    } cases[] = {
        {"size dropped", {{"res@protocolInfo", "p"}, {"res@size", "1"}}, {{"res@protocolInfo", "q"}}, {"res@size=1"}},
        {"all dropped, in name order", {{"res@size", "1"}, {"res@bitrate", "2"}, {"res@duration", "3"}}, {},
         {"res@bitrate=2", "res@duration=3", "res@size=1"}},
        {"none dropped", {{"res@size", "1"}}, {{"res@size", "2"}, {"res@bitrate", "3"}}, {}},
        {"no current attributes", {}, {{"res@size", "2"}}, {}},
        {"names compared bytewise", {{"res@Size", "1"}}, {{"res@size", "1"}}, {"res@Size=1"}},
    };
    // The memory given to DiffProperties also supplies the free function used at the end of each
    // round, so allocation and release match.
    const HostMemory memory = HostMemory::From(nullptr);
    for (const auto& c : cases) {
        const Records a({{"res", "", c.current}}), b({{"res", "", c.replacement}});
        // An address that is not null and must not be read. If nothing was dropped, the null
        // checks below pass only when DiffProperties has really written the pointers.
        UpnpNameValuePair* removedCurrent = reinterpret_cast<UpnpNameValuePair*>(1);
        UpnpNameValuePair* removedNew = reinterpret_cast<UpnpNameValuePair*>(1);
        const int32_t count = CUpnpUpdateObject::DiffProperties(a.Data()->attributes, a.Data()->attributeCount,
                                                                b.Data()->attributes, b.Data()->attributeCount,
                                                                &removedCurrent, &removedNew, memory);
        // Stops the test on a wrong count, before the loop or the release below uses pointers that
        // may not have been set.
        ASSERT_EQ(count, static_cast<int32_t>(c.removed.size())) << c.label;
        std::vector<std::string> removed;
        for (int32_t i = 0; i < count; ++i) {
            // Appending the value needs a non-null string, which holds in these cases because each
            // dropped attribute has a current value.
            removed.push_back(std::string(removedCurrent[i].name) + "=" + removedCurrent[i].value);
            EXPECT_STREQ(removedNew[i].name, removedCurrent[i].name) << c.label;
            // A null new value is what marks the removal, the same form in which the restriction
            // check receives it.
            EXPECT_EQ(removedNew[i].value, nullptr) << c.label;
            // The first current attribute exists here, since something can be dropped only if
            // there was one. With "res@size" as the only attribute, a borrowed name would be this
            // very pointer, and the release below would then free memory owned by the Records.
            EXPECT_NE(removedCurrent[i].name, a.Data()->attributes[0].name) << c.label;  // copies
        }
        EXPECT_EQ(removed, c.removed) << c.label;
        if (count == 0) {
            EXPECT_EQ(removedCurrent, nullptr) << c.label;
            EXPECT_EQ(removedNew, nullptr) << c.label;
        }
        // The caller owns both arrays and frees each on its own, with the count that
        // DiffProperties returned.
        FreeSoapArguments(&removedCurrent, count, memory.free);
        FreeSoapArguments(&removedNew, count, memory.free);
    }
}

TEST(UpdateObjectRestriction, DatabaseErrors) {
    // Three codes have an answer of their own; the others tried here, negative or positive, fall
    // back to 720. Both -1 and 1 are included so that neither a sign test nor a lookup by absolute
    // value would pass.
    const std::pair<int32_t, int32_t> cases[] = {{-2, 701}, {-3, 711}, {-4, 713}, {-1, 720}, {1, 720}, {19, 720}};
    for (const auto& c : cases) EXPECT_EQ(DbErrorToUpnpError(c.first), c.second) << c.first;
}

}  // namespace
