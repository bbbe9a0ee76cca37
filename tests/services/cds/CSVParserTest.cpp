// The tag lists of UpdateObject: how a comma-separated text splits into element records
// (names, texts and attribute pairs as the database names them), which lists pair up,
// and the working arrays made from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/cds/CSVParser.h"

using helpers::CSVParser;

namespace {

// One record as "name|text|attr=value|...", "-" for a NULL field; "(empty)" for the
// empty record.
std::string Describe(const CSVParser::Record& r) {
    // All four fields must be unset. An element without text has the empty text, not NULL, so it
    // goes on and prints as "dc:title|" rather than "(empty)".
    if (!r.name && !r.text && !r.attributes && r.attributeCount == 0) return "(empty)";
    std::string out = std::string(r.name ? r.name : "-") + "|" + (r.text ? r.text : "-");
    // A NULL value prints as "-" and an empty one as nothing, so size="" comes out as "res@size="
    // and the two stay apart in the tables.
    for (uint32_t i = 0; i < r.attributeCount; ++i)
        out += std::string("|") + r.attributes[i].name + "=" + (r.attributes[i].value ? r.attributes[i].value : "-");
    return out;
}

// One string for each record, in list order. Every pointer is dereferenced, so the list must hold
// no null entry; an empty entry is a record with unset fields.
std::vector<std::string> Describe(const CSVParser::List& list) {
    std::vector<std::string> out;
    for (const CSVParser::Record* r : list) out.push_back(Describe(*r));
    return out;
}

// The records of one text, and the count Parse reported.
std::vector<std::string> Split(const char* text, int* reported = nullptr) {
    // The parser lives only as long as this call. The records are turned into strings before it
    // goes, so nothing returned points into its memory.
    CSVParser parser(nullptr);
    // A std::string cannot be built from NULL, so a NULL text is passed with length 0. The length
    // comes from the text up to its first NUL.
    const int count = parser.Parse(text, text ? static_cast<uint32_t>(std::string(text).size()) : 0,
                                   parser.CurrentValues());
    if (reported) *reported = count;
    return Describe(parser.CurrentValues());
}

// An expected {} and {"(empty)"} differ: the first is a list without records, the second a list
// with one empty record. For "<dc:title>A,B</dc:title>" the comma ends an entry that has no
// complete element, which gives one empty record, and the tail "B</dc:title>" adds none. So the
// list has one record and the reported count is 1.
TEST(CSVParser, SplitTable) {
    // A named string, because the table keeps only its c_str(): it has to live until the loop has
    // run.
    const std::string res = "<res protocolInfo=\"http-get:*:audio/mpeg:*\" size=\"3\">http://h/media_content/7</res>";
    const struct {
        const char* label;
        const char* text;
        std::vector<std::string> records;
    } cases[] = {
        {"NULL text: one empty entry", nullptr, {"(empty)"}},
        {"empty text: one empty entry", "", {"(empty)"}},
        {"one element", "<dc:title>Old</dc:title>", {"dc:title|Old"}},
        {"two elements", "<dc:title>A</dc:title>,<upnp:genre>Rock</upnp:genre>", {"dc:title|A", "upnp:genre|Rock"}},
        {"a comma in a text ends the entry: the head is empty, the tail nothing", "<dc:title>A,B</dc:title>",
         {"(empty)"}},
        {"a trailing comma adds an empty entry", "<dc:title>A</dc:title>,", {"dc:title|A", "(empty)"}},
        {"a leading comma", ",<dc:title>A</dc:title>", {"(empty)", "dc:title|A"}},
        {"a lone comma: two empty entries", ",", {"(empty)", "(empty)"}},
        {"text without tags and no comma: nothing", "junk", {}},
        {"an unclosed element at the end: nothing", "<dc:title>A", {}},
        {"a self-closed element is only a start tag", "<dc:title/>", {}},
        {"an element without text has the empty text", "<dc:title></dc:title>", {"dc:title|"}},
        {"attributes as element@local name, in document order", res.c_str(),
         {"res|http://h/media_content/7|res@protocolInfo=http-get:*:audio/mpeg:*|res@size=3"}},
        {"an attribute with the empty text is kept", "<res size=\"\" duration=\"0:01\">x</res>",
         {"res|x|res@size=|res@duration=0:01"}},
        {"references replaced", "<dc:title>Tom &amp; Jerry&#44;</dc:title>", {"dc:title|Tom & Jerry,"}},
        {"the default namespace gives the bare name", "<title>x</title>", {"title|x"}},
        {"a declared prefix of its own", "<v:x xmlns:v=\"urn:v\">1</v:x>", {"v:x|1"}},
        {"the stack's own prefix keeps its name, declared or not",
         "<vovizi:filepath>/etc/passwd</vovizi:filepath>,<vovizi:date xmlns:vovizi=\"urn:q\">1</vovizi:date>",
         {"vovizi:filepath|/etc/passwd", "vovizi:date|1"}},
        {"a fragment that does not parse drops its entry", "<dc:title>x</dc:other>,<upnp:genre>g</upnp:genre>",
         {"upnp:genre|g"}},
        {"no DOCTYPE or entity is read", "<!DOCTYPE x [<!ENTITY e \"boom\">]><dc:title>&e;</dc:title>", {}},
        {"an undefined entity does not parse", "<dc:title>&e;</dc:title>", {}},
        {"text outside the tags is ignored", "  junk<dc:title>A</dc:title>tail , <dc:date>2001</dc:date> ",
         {"dc:title|A", "dc:date|2001"}},
        {"a nested element: the inner start tag opens the fragment, which then does not parse",
         "<upnp:x><y>1</y></upnp:x>", {}},
    };
    for (const auto& c : cases) {
        // Starts at -1, which no size can equal, so a count that was not written fails the check
        // below.
        int reported = -1;
        EXPECT_EQ(Split(c.text, &reported), c.records) << c.label;
        // The count includes empty records and leaves out dropped fragments: "," reports 2, "junk"
        // reports 0.
        EXPECT_EQ(reported, static_cast<int>(c.records.size())) << c.label;
    }
}

// The fragment and its wrapper stay within the DIDL-Lite limit; a longer one is refused.
TEST(CSVParser, FragmentLengthLimit) {
    const std::string open = "<dc:title>", close = "</dc:title>";
    const size_t longest = CSVParser::kMaxFragmentLength;
    // This comes to 65307. The 215 is the length of kOpening, checked on the next line, so a
    // change to the opening text has to change the limit with it.
    EXPECT_EQ(longest, 65535u - 215u - 12u - 1u);
    EXPECT_EQ(std::string(CSVParser::kOpening).size(), 215u);
    // The tags take 10 and 11 characters, so 65286 x's make a fragment of exactly 65307. The next
    // string has one x more and is the first length to be refused.
    const std::string fits = open + std::string(longest - open.size() - close.size(), 'x') + close;
    const std::string over = open + std::string(longest + 1 - open.size() - close.size(), 'x') + close;
    // 71680 characters of text and 21 of tags make 71701. Held in 16 bits that length would wrap
    // to 6165 and seem to fit, so this case catches a narrowed length that the one-over case
    // cannot.
    const std::string huge = open + std::string(70 * 1024, 'x') + close;
    // ASSERT and not EXPECT, since the next line reads element 0.
    ASSERT_EQ(Split(fits.c_str()).size(), 1u);
    // The record is "dc:title|" and the whole text, 9 + 65286 characters, so a text cut short on
    // the way would show here.
    EXPECT_EQ(Split(fits.c_str())[0].size(), std::string("dc:title|").size() + longest - open.size() - close.size());
    // A refused fragment leaves no record at all, not an empty one. That matters to SameTags,
    // where an empty record stands for an add or a deletion.
    EXPECT_TRUE(Split(over.c_str()).empty());
    EXPECT_TRUE(Split(huge.c_str()).empty());
    // A long entry beside a short one: only the short one remains.
    EXPECT_EQ(Split((huge + ",<dc:date>1</dc:date>").c_str()), std::vector<std::string>{"dc:date|1"});
    // Names of any length come from buffers of their own size.
    const std::string name(5000, 'n');
    // The fragment is 15011 characters long, well under the limit, so only the name buffers are
    // tried. The attribute's full name, element@local, is 10001 characters.
    const std::string longName = "<" + name + " " + name + "=\"v\">t</" + name + ">";
    EXPECT_EQ(Split(longName.c_str()), std::vector<std::string>{name + "|t|" + name + "@" + name + "=v"});
}

// The lists must be equally long, and at each index either both names match or just one side is
// empty. In "pairs walked in step" the current list is title, empty, date and the replacement is
// empty, genre, date: a deletion, an add and a change, so true. Two empty records at one index say
// nothing to do and make the answer false, which is also why two empty texts fail.
TEST(CSVParser, SameTagsTable) {
    const struct {
        const char* label;
        const char* current;
        const char* replacement;
        bool same;
    } cases[] = {
        {"an add: empty current, one new", "", "<dc:description>d</dc:description>", true},
        {"both empty", "", "", false},
        {"both missing", nullptr, nullptr, false},
        {"lengths 2 and 1", "<dc:title>A</dc:title>,<upnp:genre>G</upnp:genre>", "<dc:title>B</dc:title>", false},
        {"a change", "<dc:title>A</dc:title>", "<dc:title>B</dc:title>", true},
        {"different tags", "<dc:title>A</dc:title>", "<upnp:genre>B</upnp:genre>", false},
        {"names compared bytewise", "<dc:title>A</dc:title>", "<dc:Title>B</dc:Title>", false},
        {"a deletion", "<dc:title>A</dc:title>", "", true},
        {"a comma inside the text taken as an add", "<dc:title>A,B</dc:title>", "<dc:title>C</dc:title>", true},
        {"nothing parsed on one side", "junk", "<dc:title>C</dc:title>", false},
        {"a dropped fragment shortens its list", "<dc:title>A</dc:x>,<dc:date>1</dc:date>",
         "<dc:title>B</dc:title>,<dc:date>2</dc:date>", false},
        {"pairs walked in step", "<dc:title>A</dc:title>,,<dc:date>1</dc:date>",
         ",<upnp:genre>G</upnp:genre>,<dc:date>2</dc:date>", true},
        {"two empty entries at one index", "<dc:title>A</dc:title>,", "<dc:title>B</dc:title>,", false},
    };
    for (const auto& c : cases) {
        // A fresh parser for every row, so no records carry over from the row before.
        CSVParser parser(nullptr);
        // SameTags takes no arguments and compares the parser's own two lists, so both have to be
        // filled before it is called.
        parser.Parse(c.current, c.current ? static_cast<uint32_t>(std::string(c.current).size()) : 0,
                     parser.CurrentValues());
        parser.Parse(c.replacement, c.replacement ? static_cast<uint32_t>(std::string(c.replacement).size()) : 0,
                     parser.NewValues());
        EXPECT_EQ(parser.SameTags(), c.same) << c.label;
    }
}

// The working array is a deep copy, in list order; the parser keeps its own records.
TEST(CSVParser, ToArrayCopiesEveryRecord) {
    CSVParser parser(nullptr);
    const std::string text = "<res protocolInfo=\"p\" size=\"1\">u</res>,,<dc:title>T</dc:title>";
    parser.Parse(text.c_str(), static_cast<uint32_t>(text.size()), parser.NewValues());
    // Nothing was parsed into the current list, and a list without records gives no array.
    EXPECT_EQ(parser.ToArray(parser.CurrentValues()), nullptr);
    CSVParser::Record* array = parser.ToArray(parser.NewValues());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(Describe(array[0]), "res|u|res@protocolInfo=p|res@size=1");
    EXPECT_EQ(Describe(array[1]), "(empty)");
    EXPECT_EQ(Describe(array[2]), "dc:title|T");
    // Equal contents alone would also hold for a shallow copy. The differing addresses of the name
    // and of the attribute block show that both were copied.
    EXPECT_NE(array[0].name, parser.NewValues()[0]->name);
    EXPECT_NE(array[0].attributes, parser.NewValues()[0]->attributes);
    // The array does not carry its length, so the caller passes the number of records it was made
    // from, here 3, along with the parser's memory object. The records are read again afterwards
    // to show that freeing the copy left them alone.
    CSVParser::FreeArray(parser.Memory(), array, 3);
    EXPECT_EQ(Describe(parser.NewValues()), (std::vector<std::string>{"res|u|res@protocolInfo=p|res@size=1",
                                                                      "(empty)", "dc:title|T"}));
}

}  // namespace
