// What the markup bound counts: start tags and the attributes in them, never what only
// looks like markup inside comments, CDATA, processing instructions or quoted values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/soap/XmlReading.h"

namespace {

TEST(XmlReading, MarkupBoundCountsStartTagsAndAttributes) {
    const XmlLimits two = {2, 2};
    const struct {
        const char* text;
        bool within;
    } cases[] = {
        {"<a><b/></a>", true},
        {"<a><b/><c/></a>", false},
        {"<a x='1' y=\"2\"/>", true},
        {"<a x='1' y='2' z='3'/>", false},
        {"<a x = '1' xmlns:p='u' p:z='3'/>", false},  // declarations count as attributes
        {"<a x='=>=' y=\"'=>'\"><b/></a>", true},      // inside quotes: neither '=' nor '>' counts
        {"<a><!-- <b/><c/><d/> --></a>", true},
        {"<a><![CDATA[<b/><c/><d x=1 y=2 z=3/>]]></a>", true},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>", true},
        {"<a></a></b></c><b/>", true},
        {"<a>x &lt; y</a><b/><c/>", false},
        // Not well-formed: counted as best it can be, without reading past the end.
        {"<a x='1", true},
        {"<a x='1' <b y=2 z=3 w=4>", false},
        {"<!-- unclosed <a/><b/><c/>", true},
        {"<a/><b/><", false},  // a start tag cut off is still a start tag
        {"", true},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(XmlMarkupWithin(text.data(), static_cast<uint32_t>(text.size()), two), c.within) << c.text;
    }
    // Attributes are bounded per element, elements in all.
    EXPECT_TRUE(XmlMarkupWithin("<a x='1' y='2'><b x='1' y='2'/></a>", 31, two));
}

TEST(XmlReading, DocumentsOfPeersMayHoldManyElementsButNotManyAttributes) {
    std::string didl = "<DIDL-Lite>";
    for (int i = 0; i < 20000; ++i) didl += "<item id=\"" + std::to_string(i) + "\"><t>x</t></item>";
    didl += "</DIDL-Lite>";
    EXPECT_NE(ReadUntrustedXml(didl.data(), static_cast<uint32_t>(didl.size())), nullptr);
    EXPECT_EQ(ReadSoapXml(didl.data(), static_cast<uint32_t>(didl.size())), nullptr);

    std::string wide = "<root";
    for (int i = 0; i < 64; ++i) wide += " a" + std::to_string(i) + "=\"\"";
    EXPECT_NE(ReadUntrustedXml((wide + "/>").data(), static_cast<uint32_t>(wide.size() + 2)), nullptr);
    wide += " last=\"\"/>";
    EXPECT_EQ(ReadUntrustedXml(wide.data(), static_cast<uint32_t>(wide.size())), nullptr);
}

// A parser kept for the next document starts each one afresh, whatever the one before
// did (refused, cut off, full of names), and the trees it gave stay whole after it has
// moved on or gone.
TEST(XmlReading, AKeptParserReadsEachDocumentAfresh) {
    std::string manyNames = "<r>";
    for (int i = 0; i < 5000; ++i) manyNames += "<n" + std::to_string(i) + "/>";
    manyNames += "</r>";
    const struct {
        std::string text;
        const char* root;  // NULL: refused
    } cases[] = {
        {"<a x='1'><b>text</b></a>", "a"},
        {"<!DOCTYPE d [<!ENTITY e 'boom'>]><d>&e;</d>", nullptr},
        {"<c><unclosed></c>", nullptr},
        {"<s:Envelope xmlns:s='urn:e'><s:Body><u:Browse xmlns:u='urn:c'/></s:Body></s:Envelope>", "Envelope"},
        {manyNames, "r"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><e>caf\xe9</e>", "e"},
        {"<f>after all of them</f>", "f"},
    };
    std::vector<XmlDocument> kept;
    {
        XmlParserReuse outer;
        XmlParserReuse inner;  // scopes nest
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& c : cases) {
                XmlDocument document = ReadUntrustedXml(c.text.data(), static_cast<uint32_t>(c.text.size()));
                if (!c.root) {
                    EXPECT_EQ(document, nullptr) << c.text;
                    continue;
                }
                ASSERT_NE(document, nullptr) << c.text;
                EXPECT_TRUE(IsElementNamed(xmlDocGetRootElement(document.get()), c.root)) << c.text;
                kept.push_back(std::move(document));
            }
        }
    }
    // Read after the parser has gone: names and texts belong to the trees themselves.
    ASSERT_EQ(kept.size(), 10u);
    const xmlNode* a = xmlDocGetRootElement(kept[0].get());
    EXPECT_TRUE(IsElementNamed(a->children, "b"));
    EXPECT_STREQ(TextOf(OwnedElementText(a->children)), "text");
    EXPECT_STREQ(TextOf(OwnedElementText(xmlDocGetRootElement(kept[3].get()))), "caf\xc3\xa9");
    EXPECT_TRUE(IsElementNamed(xmlDocGetRootElement(kept[2].get())->last, "n4999"));
}

}  // namespace
