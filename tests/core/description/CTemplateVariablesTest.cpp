/*
 * Checks how marker text is replaced with stored values and how the result buffer, the stored
 * values and an input stream are handled. Values go in through Set; Substitute or ProcessStream
 * then turns a text into a newly allocated one, which the caller frees with the memory functions
 * of the same variables object. Render bundles that round trip for the table of texts, while the
 * other tests look at lookup, removal and streams directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/description/CTemplateVariables.h"
#include "support/CountingHost.h"
#include "support/DeviceDoubles.h"

namespace {

// Runs Substitute once with a place for the result and once without: the second call only
// measures, and both must return the same length. That length leaves out the terminator, and an
// empty result keeps out null, which becomes an empty string here.
std::string Render(const CTemplateVariables& variables, const std::string& text) {
    char* out = nullptr;
    const int32_t n = variables.Substitute(text.data(), static_cast<int32_t>(text.size()), &out);
    EXPECT_EQ(n, variables.Substitute(text.data(), static_cast<int32_t>(text.size()), nullptr));
    std::string result = out ? std::string(out) : std::string();
    EXPECT_EQ(static_cast<int32_t>(result.size()), n) << text;
    if (out) variables.Memory().free(out);
    return result;
}

TEST(CTemplateVariables, SubstitutesMarkers) {
    CTemplateVariables variables(nullptr);
    ASSERT_EQ(variables.Set("SERVICE_TYPE", "urn:x:service:A:1", 0), 0);
    ASSERT_EQ(variables.Set("SERVICES", "<s/>", 0), 0);
    ASSERT_EQ(variables.Set("HOSTNAME", "hostname-and-more", 8), 0);  // the first 8 bytes

    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<t>${SERVICE_TYPE}</t>", "<t>urn:x:service:A:1</t>"},
        {"a${NOT_SET}b", "ab"},                       // a marker without a value goes
        {"a${}b", "a${}b"},                           // an empty name stays
        {"a${SERVICES b", "a${SERVICES b"},           // so does a start without an end
        {"${SERVICE}", "urn:x:service:A:1"},          // a name's start finds the first match
        {"${SERVICES}", "<s/>"},
        {"${HOSTNAME}", "hostname"},
        {"x${HOSTNAME}", "xhostname"},                // a marker that ends the text
        {"${A}", ""},
        {"${}", "${}"},                               // no more bytes than the markers: text
        {"$$${HOSTNAME}$", "$$hostname$"},
    };
    for (const auto& c : cases) EXPECT_EQ(Render(variables, c.text), c.expected) << c.text;
}

TEST(CTemplateVariables, SetReplacesRemovesAndFinds) {
    CountingHost::OfferAll();
    // Taken before the variables exist, so the comparison after the inner block shows that
    // removing and destroying them gave back all they allocated.
    const long before = CountingHost::Get().live;
    {
        CTemplateVariables variables(&CountingHost::Api);
        EXPECT_EQ(variables.Set(nullptr, "x", 0), -1);
        EXPECT_EQ(variables.Set("NAME", "one", 0), 0);
        EXPECT_EQ(variables.Set("NAME", "two", 40), 0);  // a length past the text stops at its end
        EXPECT_STREQ(variables.Find("NAME", 0), "two");
        // With length 4 only the NAME of NAMELESS is looked up; with 0 the whole name counts and
        // nothing is found.
        EXPECT_STREQ(variables.Find("NAMELESS", 4), "two");
        EXPECT_EQ(variables.Find("NAMELESS", 0), nullptr);
        EXPECT_EQ(variables.Set("NAME", nullptr, 0), 0);  // a NULL value removes
        EXPECT_EQ(variables.Find("NAME", 0), nullptr);
        EXPECT_EQ(variables.Remove("NAME"), -1);
        EXPECT_EQ(variables.Set("OTHER", "v", 0), 0);
        char* out = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(variables.Substitute("${OTHERS}", 9, &out), 0);  // empty: out untouched
        EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
    }
    EXPECT_EQ(CountingHost::Get().live, before);
}

TEST(CTemplateVariables, ProcessStreamReadsFromTheStart) {
    CTemplateVariables variables(nullptr);
    variables.Set("V", "value", 0);
    TextStream* stream = new TextStream("<${V}/>", "text/xml");
    uint32_t got = 0;
    char skip[3];
    // Moves the stream three bytes on; getting all 8 bytes of <value/> afterwards shows that
    // ProcessStream goes back to the start.
    stream->Read(skip, sizeof(skip), &got);
    char* out = nullptr;
    EXPECT_EQ(variables.ProcessStream(stream, &out), 8);
    EXPECT_STREQ(out, "<value/>");
    variables.Memory().free(out);
    stream->Release();

    TextStream* closed = new TextStream("x", "text/xml", false);
    TextStream* empty = new TextStream("", "text/xml");
    EXPECT_EQ(variables.ProcessStream(closed, &out), -1);
    EXPECT_EQ(variables.ProcessStream(empty, &out), -1);
    EXPECT_EQ(variables.ProcessStream(nullptr, &out), -1);
    closed->Release();
    empty->Release();
}

}  // namespace
