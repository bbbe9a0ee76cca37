/*
 * Checks two ways of reading a SOAP body: ParseSoapArguments gathers name and value pairs from
 * matching action elements, and GetSoapArgument returns one value. Most tests go through the
 * fixture's Parse and Get, which pass the body in a heap block of its own size, copy the result
 * into standard containers and give the blocks back. CountingHost supplies the allocators and a
 * live count that TearDown requires to be zero, so a leak fails the test that caused it. Later
 * tests cover hostile markup, bounds on size and peak memory, null inputs and allocations that
 * fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/soap/SoapArguments.h"
#include "support/CountingHost.h"
#include "support/ProcessMemory.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The host hands its functions out by name, so the result has to be cast to the signature the
// parsers take. Blocks from here must go back through HostFree, or the live count checked in
// TearDown does not return to zero.
UpnpMallocFunc HostMalloc() {
    return reinterpret_cast<UpnpMallocFunc>(CountingHost::Api("malloc"));
}
UpnpFreeFunc HostFree() { return reinterpret_cast<UpnpFreeFunc>(CountingHost::Api("free")); }

// The prefix s is declared here, so a body placed between the two halves has to declare only the
// prefixes it adds itself.
const char kEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const char kEnvelopeClose[] = "</s:Body></s:Envelope>";

std::string Envelope(const std::string& body) { return kEnvelopeOpen + body + kEnvelopeClose; }

// Bodies are handed over in a block of exactly their length, never terminated, so the
// sanitizer build sees any read past it.
class ExactBlock {
public:
    // An empty text still allocates one byte, which stays unwritten because memcpy then copies
    // nothing.
    explicit ExactBlock(const std::string& text) : m_data(new char[text.size() ? text.size() : 1]) {
        std::memcpy(m_data.get(), text.data(), text.size());
    }
    const char* Data() const { return m_data.get(); }

private:
    // The array form of unique_ptr releases with delete[], which the new char[] in the constructor
    // requires.
    std::unique_ptr<char[]> m_data;
};

// Holds no data of its own. Parse and Get are static, and what the tests share is the state inside
// CountingHost: its counters and the FailMalloc switch.
class SoapArguments : public ::testing::Test {
protected:
    // CountingHost outlives each test, and two tests end with FailMalloc(true), so the ones that
    // run after them depend on this call to start from a fresh host.
    void SetUp() override { CountingHost::Reset(); }
    void TearDown() override {
        // The working list, every copy and the array go back on every path.
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }

    // ParseSoapArguments over `length` bytes of `body` (all of it by default); checks
    // that the count and the array come together, then frees them.
    static Pairs Parse(const char* action, const std::string& body,
                       size_t length = std::string::npos, UpnpMallocFunc mallocFn = HostMalloc(),
                       UpnpFreeFunc freeFn = HostFree()) {
        // The block holds the whole body even when length is shorter. A parser that ran past the
        // length would then find the real rest of the body and return pairs, which
        // LengthIsHonoured would notice.
        ExactBlock block(body);
        // Start values that no result has. If a call wrote only one of the two outputs on failure,
        // count == 0 and pairs == nullptr would disagree in the check below.
        UpnpNameValuePair* pairs = reinterpret_cast<UpnpNameValuePair*>(uintptr_t{1});
        int32_t count = -1;
        // npos stands for the full body. Any other length is passed on as it is, so a test may
        // give one that is larger than the block.
        ParseSoapArguments(
            action, block.Data(),
            static_cast<uint32_t>(length == std::string::npos ? body.size() : length), &pairs,
            &count, mallocFn, freeFn, &CountingHost::Api);
        Pairs result;
        EXPECT_EQ(count == 0, pairs == nullptr) << body;
        // The texts are copied before the array is freed. The null test is needed because a failed
        // EXPECT does not stop the function, and the loop must not index a missing array.
        for (int32_t i = 0; pairs && i < count; ++i)
            result.emplace_back(pairs[i].name, pairs[i].value);
        // freeFn has to be the partner of mallocFn, since the array and its texts came from there.
        // The count tells how many entries have texts to release.
        FreeSoapArguments(&pairs, count, freeFn);
        EXPECT_EQ(pairs, nullptr);
        return result;
    }

    // An empty optional stands for a NULL return, which covers an absent argument, an empty one
    // and a failed allocation alike. The value is copied before its host block is freed, so the
    // returned string owns its own memory.
    static std::optional<std::string> Get(const std::string& body, const char* action,
                                          const char* argument) {
        ExactBlock block(body);
        char* value = GetSoapArgument(block.Data(), static_cast<uint32_t>(body.size()), action,
                                      argument, HostMalloc());
        if (!value) return std::nullopt;
        std::string copy(value);
        HostFree()(value);
        return copy;
    }
};

// Six arguments, of which Filter is empty as a tag pair and SortCriteria as a self-closed tag.
// Four pairs are therefore expected from it, and the allocation budget in
// ExhaustedMemoryReportsNothing is computed from that number, so adding an argument here means
// changing it there.
const std::string kBrowse = Envelope(
    "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
    "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter></Filter>"
    "<StartingIndex>0</StartingIndex><RequestedCount>25</RequestedCount><SortCriteria/>"
    "</u:Browse>");

// Comparing whole vectors checks the number, order, names and values of the pairs at once. Rows
// that expect an empty list also exercise the check in Parse that a count of 0 comes with a NULL
// array.
TEST_F(SoapArguments, ParseTable) {
    const struct {
        const char* what;
        const char* action;
        std::string body;
        Pairs expected;
    } cases[] = {
        {"browse request: empty elements give no pair",
         "Browse",
         kBrowse,
         {{"ObjectID", "0"},
          {"BrowseFlag", "BrowseDirectChildren"},
          {"StartingIndex", "0"},
          {"RequestedCount", "25"}}},
        {"the response element contains the action name",
         "Browse",
         Envelope("<u:BrowseResponse xmlns:u=\"urn:x\"><Result>r</Result>"
                  "<NumberReturned>1</NumberReturned></u:BrowseResponse>"),
         {{"Result", "r"}, {"NumberReturned", "1"}}},
        {"names in capitals, action matched as a substring without case",
         "browse",
         "<SOAP-ENV:ENVELOPE xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:BODY><m:X_BROWSEEX xmlns:m=\"urn:x\"><Id>7</Id></m:X_BROWSEEX>"
         "</SOAP-ENV:BODY></SOAP-ENV:ENVELOPE>",
         {{"Id", "7"}}},
        {"no prefixes at all",
         "Play",
         "<Envelope><Body><Play><Speed>1</Speed></Play></Body></Envelope>",
         {{"Speed", "1"}}},
        {"argument names keep their case and lose their prefix",
         "Seek",
         Envelope("<u:Seek xmlns:u=\"urn:x\"><u:InstanceID>0</u:InstanceID><unit>REL_TIME</unit>"
                  "</u:Seek>"),
         {{"InstanceID", "0"}, {"unit", "REL_TIME"}}},
        {"references replaced, CDATA and whitespace kept",
         "Create",
         Envelope("<u:Create xmlns:u=\"urn:x\"><Elements>&lt;DIDL-Lite a=&quot;1&quot;&gt;"
                  "&amp;amp;&#233;&#x20AC;</Elements><Raw><![CDATA[<b>&</b>]]></Raw>"
                  "<Space> </Space></u:Create>"),
         {{"Elements", "<DIDL-Lite a=\"1\">&amp;\xC3\xA9\xE2\x82\xAC"},
          {"Raw", "<b>&</b>"},
          {"Space", " "}}},
        {"every matching element of every Body, in document order",
         "Get",
         "<s:Envelope xmlns:s=\"urn:e\"><s:Body><u:GetA xmlns:u=\"urn:x\"><A>1</A></u:GetA>"
         "<u:Other xmlns:u=\"urn:x\"><B>2</B></u:Other><u:GetC xmlns:u=\"urn:x\"><C>3</C></u:GetC>"
         "</s:Body><s:Header/><s:body><u:get "
         "xmlns:u=\"urn:x\"><D>4</D></u:get></s:body></s:Envelope>",
         {{"A", "1"}, {"C", "3"}, {"D", "4"}}},
        {"text, comments, instructions and elements named text are no arguments",
         "Act",
         Envelope("<u:Act xmlns:u=\"urn:x\">x<!--c--><?pi d?><![CDATA[y]]><Text>t</Text>"
                  "<A>1</A></u:Act>"),
         {{"A", "1"}}},
        {"an argument with only element children is empty",
         "Act",
         Envelope("<u:Act xmlns:u=\"urn:x\"><A><b>x</b></A><B>2</B></u:Act>"),
         {{"B", "2"}}},
        {"no action element of that name", "Stop", kBrowse, {}},
        {"root is not an envelope",
         "Browse",
         "<Body><Browse><ObjectID>0</ObjectID></Browse></Body>",
         {}},
        {"arguments outside Body",
         "Browse",
         "<Envelope><Header><Browse><ObjectID>0</ObjectID></Browse></Header></Envelope>",
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.action, c.body), c.expected) << c.what;
}

// The single-argument reader compares every name exactly, searches only the first
// Body, and takes the first element of it whatever its name.
TEST_F(SoapArguments, TheTwoParsersDiffer) {
    // Parse ignores case in ENVELOPE and BODY and finds the pair. Get wants the exact spelling of
    // both, so it gives up at the root.
    const std::string capitals =
        "<S:ENVELOPE xmlns:S=\"urn:e\"><S:BODY><Browse><ObjectID>0</ObjectID></Browse>"
        "</S:BODY></S:ENVELOPE>";
    EXPECT_EQ(Parse("Browse", capitals), (Pairs{{"ObjectID", "0"}}));
    EXPECT_EQ(Get(capitals, "Browse", "ObjectID"), std::nullopt);

    // Whatever does not contain Browse, so Parse skips it. Get descends into it all the same and
    // returns 5, which means its action argument does not protect a caller from reading another
    // action's values.
    const std::string otherName =
        Envelope("<u:Whatever xmlns:u=\"urn:x\"><ObjectID>5</ObjectID></u:Whatever>");
    EXPECT_EQ(Parse("Browse", otherName), Pairs{});
    EXPECT_EQ(Get(otherName, "Browse", "ObjectID"), "5");

    // Get stays in the first Body, whose first element A holds only X. Parse visits both, passes
    // over A because the name does not contain Browse, and finds the pair in the second.
    const std::string twoBodies =
        "<Envelope><Body><A><X>1</X></A></Body><Body><Browse><ObjectID>2</ObjectID></Browse>"
        "</Body></Envelope>";
    EXPECT_EQ(Parse("Browse", twoBodies), (Pairs{{"ObjectID", "2"}}));
    EXPECT_EQ(Get(twoBodies, "Browse", "ObjectID"), std::nullopt);

    // Parse reports names as they are written and does not filter them, so matching them is left
    // to its caller. Get compares them itself and does not take objectid for ObjectID.
    const std::string lowerCase = Envelope("<Browse><objectid>3</objectid></Browse>");
    EXPECT_EQ(Parse("Browse", lowerCase), (Pairs{{"objectid", "3"}}));
    EXPECT_EQ(Get(lowerCase, "Browse", "ObjectID"), std::nullopt);
}

// Through this reader an empty argument, a missing one and a malformed document all look the same,
// so a caller cannot tell them apart.
TEST_F(SoapArguments, SingleArgument) {
    EXPECT_EQ(Get(kBrowse, "Browse", "BrowseFlag"), "BrowseDirectChildren");
    EXPECT_EQ(Get(kBrowse, "Browse", "Filter"), std::nullopt);        // empty
    EXPECT_EQ(Get(kBrowse, "Browse", "SortCriteria"), std::nullopt);  // <SortCriteria/>
    EXPECT_EQ(Get(kBrowse, "Browse", "Missing"), std::nullopt);
    // The comment and the line break in front of U are not elements, so U still counts as the
    // first one. Of the two A siblings the earlier wins, and its reference is resolved, which
    // gives &1.
    EXPECT_EQ(Get(Envelope("<!--c-->\n<U><A>&amp;1</A><A>2</A></U>"), "U", "A"), "&1");
    // An empty Body, an Envelope without a Body and a text that is not XML end the search at
    // different stages, with the same result.
    EXPECT_EQ(Get(Envelope(""), "Browse", "ObjectID"), std::nullopt);
    EXPECT_EQ(Get("<Envelope/>", "Browse", "ObjectID"), std::nullopt);
    EXPECT_EQ(Get("not xml", "Browse", "ObjectID"), std::nullopt);

    // The returned value needs a block from the host's malloc. Without one, the argument that was
    // found at the top of this test reads as missing.
    CountingHost::FailMalloc(true);
    EXPECT_EQ(Get(kBrowse, "Browse", "BrowseFlag"), std::nullopt);
}

// Every shorter prefix of a request is malformed, and the bytes after the given length
// are never looked at.
TEST_F(SoapArguments, LengthIsHonoured) {
    // The loop ends one byte before the full size, because at the full size the document is
    // complete and gives pairs. ASSERT stops at the first prefix that goes wrong instead of
    // reporting hundreds of them.
    for (size_t length = 0; length < kBrowse.size(); ++length) {
        ASSERT_EQ(Parse("Browse", kBrowse, length), Pairs{}) << length;
        // Here the block is cut to the prefix, so a read by GetSoapArgument beyond the length
        // leaves the allocation, unlike in Parse above, where the rest of the body follows.
        ExactBlock block(kBrowse.substr(0, length));
        EXPECT_EQ(GetSoapArgument(block.Data(), static_cast<uint32_t>(length), "Browse", "ObjectID",
                                  HostMalloc()),
                  nullptr)
            << length;
    }
    const Pairs expected{{"ObjectID", "0"},
                         {"BrowseFlag", "BrowseDirectChildren"},
                         {"StartingIndex", "0"},
                         {"RequestedCount", "25"}};
    // The appended text would make the document malformed if it were read, so getting all four
    // pairs shows that parsing ends at the given length.
    EXPECT_EQ(Parse("Browse", kBrowse + "<junk&", kBrowse.size()), expected);
    // A length beyond what int can carry is refused before anything is read.
    EXPECT_EQ(Parse("Browse", kBrowse, 0x80000000u), Pairs{});
}

// Opening and closing tags grow in separate strings and are joined at the end, so a depth of 2
// gives <a><a></a></a>. The comma keeps both appends inside the loop body.
std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "<a>", close += "</a>";
    return open + close;
}

// None of these yields an argument, none reads a file or prints, and each ends at once.
TEST_F(SoapArguments, HostileBodiesYieldNothing) {
    // Whether e is declared depends on the document type put in front, so this one element serves
    // the entity rows and, with nothing in front, the row for an undeclared entity.
    const std::string action = "<u:Browse xmlns:u=\"urn:x\"><ObjectID>&e;</ObjectID></u:Browse>";
    // Every level names the one below it ten times. l0 is 2 bytes, l1 comes to 20, l8 to 200
    // million and e to 2 billion, so a parser that expanded it would show up in time and memory.
    const std::string laughs =
        "<!DOCTYPE s:Envelope [<!ENTITY l0 \"ha\">"
        "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
        "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
        "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
        "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
        "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
        "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
        "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
        "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
        "<!ENTITY e \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>";
    // This start has no XML declaration, because a DOCTYPE goes in front of it and a declaration
    // may stand only at the very beginning of a document. The first row cuts kBrowse at its
    // Envelope for the same reason.
    const std::string envelopeStart = "<s:Envelope xmlns:s=\"urn:e\"><s:Body>";
    const std::string envelopeEnd = "</s:Body></s:Envelope>";
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"a harmless DOCTYPE", "<!DOCTYPE Envelope>" + kBrowse.substr(kBrowse.find("<s:Envelope"))},
        {"billion laughs", laughs + envelopeStart + action + envelopeEnd},
        {"external entity", "<!DOCTYPE s:Envelope [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                                envelopeStart + action + envelopeEnd},
        {"external DTD", "<!DOCTYPE s:Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\">" +
                             envelopeStart + "<u:Browse xmlns:u=\"urn:x\"><A>1</A></u:Browse>" +
                             envelopeEnd},
        {"parameter entity",
         "<!DOCTYPE s:Envelope [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>" + envelopeStart +
             "<u:Browse xmlns:u=\"urn:x\"><A>1</A></u:Browse>" + envelopeEnd},
        {"undeclared entity", envelopeStart + action + envelopeEnd},
        {"deep nesting",
         Envelope("<u:Browse xmlns:u=\"urn:x\"><A>1</A>" + Nested(100000) + "</u:Browse>")},
        {"invalid UTF-8", Envelope("<u:Browse xmlns:u=\"urn:x\"><A>\xC3\x28</A></u:Browse>")},
        {"overlong UTF-8", Envelope("<u:Browse xmlns:u=\"urn:x\"><A>\xC0\xBC</A></u:Browse>")},
        {"a NUL inside the length", Envelope("<u:Browse xmlns:u=\"urn:x\"><A>1") +
                                        std::string(1, '\0') + "</A></u:Browse>" + kEnvelopeClose},
        {"two roots", kBrowse + kBrowse},
        {"unclosed element", Envelope("<u:Browse xmlns:u=\"urn:x\"><A>1</u:Browse>")},
    };
    // Some rows carry their argument in A and others in ObjectID, so Get is asked for both.
    for (const auto& c : cases) {
        // Capturing begins anew for each row, so a message from the XML library is reported with
        // the body that caused it. Each capture has to be ended by GetCapturedStderr before the
        // next can start.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Parse("Browse", c.body), Pairs{}) << c.what;
        EXPECT_EQ(Get(c.body, "Browse", "A"), std::nullopt) << c.what;
        EXPECT_EQ(Get(c.body, "Browse", "ObjectID"), std::nullopt) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    }
    // Here the pointer is valid and the length is 0, which differs from the null pointer tried in
    // MissingInputsWriteNothingElsewhere.
    EXPECT_EQ(Parse("Browse", ""), Pairs{});
    EXPECT_EQ(Get("", "Browse", "A"), std::nullopt);
}

// A control body's markup is bounded before any tree is built: up to the bounds it is read
// as ever, past them nothing is found, and the costly bodies (a tree of tiny elements
// costs many times its bytes, an element's attributes are checked against each other)
// cost next to nothing.
TEST_F(SoapArguments, MarkupIsBounded) {
    // The values are numbered from 0, so the result of Get shows which of the many A elements it
    // took.
    const auto arguments = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += "<A>" + std::to_string(i) + "</A>";
        return text;
    };
    // The numbers keep the names distinct. A repeated attribute name is malformed in itself, and
    // the body would then be refused for that and not for the bound.
    const auto attributes = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"x\"";
        return text;
    };
    // Envelope, Body and the action element are three of the 4096 elements.
    const std::string most = Envelope("<u:Browse xmlns:u=\"urn:x\">" + arguments(4093) + "</u:Browse>");
    EXPECT_EQ(Parse("Browse", most).size(), 4093u);
    EXPECT_EQ(Get(most, "Browse", "A"), "0");
    // 3 + 4094 is 4097, one past the bound. The whole result is then empty, not cut off after the
    // arguments that would have fitted.
    const std::string tooMany = Envelope("<u:Browse xmlns:u=\"urn:x\">" + arguments(4094) + "</u:Browse>");
    EXPECT_EQ(Parse("Browse", tooMany), Pairs{});
    EXPECT_EQ(Get(tooMany, "Browse", "A"), std::nullopt);
    // 64 attributes on one element, its namespace declaration among them.
    const std::string wide = Envelope("<u:Browse xmlns:u=\"urn:x\"" + attributes(63) + "><A>1</A></u:Browse>");
    EXPECT_EQ(Parse("Browse", wide), (Pairs{{"A", "1"}}));
    // The namespace declaration and 64 more make 65 attributes. They all have different names, so
    // only their number can be the reason for the refusal.
    const std::string tooWide = Envelope("<u:Browse xmlns:u=\"urn:x\"" + attributes(64) + "><A>1</A></u:Browse>");
    EXPECT_EQ(Parse("Browse", tooWide), Pairs{});
    EXPECT_EQ(Get(tooWide, "Browse", "A"), std::nullopt);

    std::string tiny = Envelope("<u:Browse xmlns:u=\"urn:x\"><A>1</A>");
    // Reserving up front avoids repeated growth while some four million 4-byte tags are appended.
    // The loop stops about 64 bytes short, which leaves room for the 33 bytes added after it.
    tiny.reserve(16u << 20);
    while (tiny.size() < (16u << 20) - 64) tiny += "<b/>";
    tiny += std::string("</u:Browse>") + kEnvelopeClose;
    // The same attribute again and again: the library checks each against all before it.
    std::string repeated = "<s:Envelope xmlns:s=\"urn:e\"><s:Body><u:Browse xmlns:u=\"urn:x\"><A";
    // Each attribute takes 5 bytes, so the body stays near 640,000 bytes, yet comparing each one
    // with all before it would take about 8 billion comparisons.
    for (int i = 0; i < 128000; ++i) repeated += " a=\"\"";
    repeated += ">1</A></u:Browse></s:Body></s:Envelope>";
    for (const std::string* body : {&tiny, &repeated}) {
        // The limit below is a multiple of the measured cost of one copy, not of the bare byte
        // count.
        const int64_t copy = PeakCostOfCopy(body->size());
        // Parse and Get run one after the other inside the measured call, and each frees its block
        // on return. For the 16 MiB body, with a copy costing about its size, the limit comes to
        // roughly 3 * 16 + 8 = 56 MiB.
        const int64_t cost = PeakCostOf([&] {
            EXPECT_EQ(Parse("Browse", *body), Pairs{});
            EXPECT_EQ(Get(*body, "Browse", "A"), std::nullopt);
        });
        // A tree of the tiny elements alone would take more than 30 copies of the body. The
        // exact copy each reader gets is all they may cost, and a little more.
        EXPECT_LT(cost, 3 * copy + (8 << 20)) << body->size() << " bytes, a copy costs " << copy;
    }
}

// Most calls go straight to ParseSoapArguments, because the fixture's Parse cannot pass a null
// body or a null output pointer.
TEST_F(SoapArguments, MissingInputsWriteNothingElsewhere) {
    UpnpNameValuePair* pairs = nullptr;
    int32_t count = 0;
    ParseSoapArguments(nullptr, kBrowse.data(), static_cast<uint32_t>(kBrowse.size()), &pairs,
                       &count, HostMalloc(), HostFree(), &CountingHost::Api);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_EQ(count, 0);
    // A length of 100 comes with no buffer, so the pointer has to be checked before the length is
    // relied on.
    ParseSoapArguments("Browse", nullptr, 100, &pairs, &count, HostMalloc(), HostFree(),
                       &CountingHost::Api);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_EQ(count, 0);
    // With nowhere to store the array, nothing may be allocated and lost. The live count in
    // TearDown is what checks this call.
    ParseSoapArguments("Browse", kBrowse.data(), static_cast<uint32_t>(kBrowse.size()), nullptr,
                       &count, HostMalloc(), HostFree(), &CountingHost::Api);
    EXPECT_EQ(Get(kBrowse, nullptr, "ObjectID"), std::nullopt);
    EXPECT_EQ(Get(kBrowse, "Browse", nullptr), std::nullopt);
    // Without a host callback the working list uses the runtime's memory.
    ParseSoapArguments("Browse", kBrowse.data(), static_cast<uint32_t>(kBrowse.size()), &pairs,
                       &count, HostMalloc(), HostFree(), nullptr);
    // Only the working list changes its source here. The array and its texts still come from
    // HostMalloc, so HostFree is the right function to release them.
    EXPECT_EQ(count, 4);
    FreeSoapArguments(&pairs, count, HostFree());
}

// Whichever allocation fails, the caller gets 0 and NULL and nothing is left allocated.
int g_budget = 0;
// Grants as many blocks as g_budget says and then refuses. Refused calls lower the counter too, so
// it has to be set again before each use. Granted blocks come from HostMalloc, which is why
// HostFree, the default in Parse, can take them back.
void* BudgetMalloc(uint32_t size) { return g_budget-- > 0 ? HostMalloc()(size) : nullptr; }
// Runtime allocators in the parser's signature. They keep the memory of the result out of reach of
// FailMalloc.
void* RuntimeMalloc(uint32_t size) { return std::malloc(size); }
void RuntimeFree(void* block) { std::free(block); }

// Four arguments need 1 + 2 * 4 = 9 blocks, so budgets 0 to 8 each make a different allocation
// fail. Budget 0 refuses the array itself, and budget 8 refuses the last text, after which the
// eight blocks already granted have to be returned.
TEST_F(SoapArguments, ExhaustedMemoryReportsNothing) {
    // One array, then a name and a value per argument.
    for (int budget = 0; budget < 1 + 2 * 4; ++budget) {
        g_budget = budget;
        EXPECT_EQ(Parse("Browse", kBrowse, std::string::npos, &BudgetMalloc), Pairs{}) << budget;
    }
    // Nine blocks are just enough, which shows that the loop above covered every allocation of the
    // result and that its failures came from the budget.
    g_budget = 1 + 2 * 4;
    EXPECT_EQ(Parse("Browse", kBrowse, std::string::npos, &BudgetMalloc).size(), 4u);

    // The working list, from the callback's malloc, cannot be had.
    CountingHost::FailMalloc(true);
    // The result would get its memory from the runtime here, so the only malloc that can fail is
    // the one looked up through CountingHost::Api.
    EXPECT_EQ(Parse("Browse", kBrowse, std::string::npos, &RuntimeMalloc, &RuntimeFree), Pairs{});
}

// The array is built by hand so that one entry lacks its value and the other its name. The live
// count in TearDown shows whether both remaining texts and the array were released in spite of the
// gaps.
TEST_F(SoapArguments, FreeSkipsMissingTexts) {
    auto* pairs = static_cast<UpnpNameValuePair*>(HostMalloc()(2 * sizeof(UpnpNameValuePair)));
    // The extra byte holds the terminator that strcpy writes, so the text a takes a block of 2
    // bytes.
    auto copy = [](const char* text) {
        char* block =
            static_cast<char*>(HostMalloc()(static_cast<uint32_t>(std::strlen(text) + 1)));
        return std::strcpy(block, text);
    };
    pairs[0] = {copy("a"), nullptr};
    pairs[1] = {nullptr, copy("b")};
    FreeSoapArguments(&pairs, 2, HostFree());
    EXPECT_EQ(pairs, nullptr);
    FreeSoapArguments(&pairs, 2, HostFree());  // already NULL: nothing
    FreeSoapArguments(nullptr, 2, HostFree());
}

}  // namespace
