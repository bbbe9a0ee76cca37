/*
 * Checks the XML text that BuildSoapResponse and BuildSoapFault produce, byte for byte against
 * literals and by reading it back. Text turns a built document into a string and a refused one
 * into a visible marker, while kHead and kTail frame the expected strings. The two golden tests
 * also feed the output to ParseSoapArguments or ReadUntrustedXml, so writer and reader are held to
 * the same rules. The last test covers input for which no document may be made.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/CQVStdAllocator.h"
#include "core/soap/SoapArguments.h"
#include "core/soap/SoapDocuments.h"
#include "core/soap/XmlReading.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {

// Comparisons are exact, so the order of the two attributes and the line break after the
// declaration belong to the expectation, as does the one at the end of kTail.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
const char kTail[] = "</s:Body></s:Envelope>\n";
const char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";

// The length is taken from the buffer and not from a terminator. The cast is needed because
// libxml2 stores text as unsigned char.
std::string Text(const SoapDocument& document) {
    if (!document) return "(none)";
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(document.get())),
                       static_cast<size_t>(xmlBufferLength(document.get())));
}

// xmllint reads the document from its standard input; skipped where it is not installed.
void ExpectXmllintAccepts(const std::string& document) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return;
    // The test's name is part of the file name, which keeps the files of different tests apart.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qv_soap_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml");
    // The stream is a temporary and is closed at the end of this statement, so the text is on disk
    // before xmllint opens the file. Binary mode keeps line breaks as they are.
    std::ofstream(path, std::ios::binary) << document;
    const std::string command = "xmllint --noout - < '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << document;
    std::filesystem::remove(path);
}

// The members of UpnpNameValuePair are not const, so literals need this cast. It holds only as
// long as nothing writes through the pointers, since literals must not be changed.
char* Mutable(const char* text) { return const_cast<char*>(text); }

TEST(SoapDocuments, GoldenResponse) {
    // The entry with a null name is left out of the document. An empty value gives a tag pair,
    // while a null value gives a self-closed tag.
    const UpnpNameValuePair arguments[] = {
        {Mutable("Result"),
         Mutable("<DIDL-Lite xmlns=\"urn:d\"><dc:title>Tom & Jerry's \xC3\xA9t\xC3\xA9 "
                 "\xE2\x82\xAC \xF0\x9F\x8E\xB5</dc:title></DIDL-Lite>")},
        {Mutable("NumberReturned"), Mutable("1")},
        {nullptr, Mutable("skipped")},
        {Mutable("Empty"), Mutable("")},
        {Mutable("Missing"), nullptr},
        {Mutable("Lines"), Mutable("a\r\n\tb")},
    };
    const SoapDocument document =
        BuildSoapResponse(kContentDirectory, "BrowseResponse", arguments, 6);
    // The carriage return is written as a character reference, because an XML reader turns a plain
    // one followed by a line feed into a single line feed and the value would come back changed.
    const std::string expected =
        std::string(kHead) +
        "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<Result>&lt;DIDL-Lite xmlns=&quot;urn:d&quot;&gt;&lt;dc:title&gt;Tom &amp; Jerry's "
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC "
        "\xF0\x9F\x8E\xB5&lt;/dc:title&gt;&lt;/DIDL-Lite&gt;</Result>"
        "<NumberReturned>1</NumberReturned><Empty></Empty><Missing/><Lines>a&#13;\n\tb</Lines>"
        "</u:BrowseResponse>" +
        kTail;
    EXPECT_EQ(Text(document), expected);
    ExpectXmllintAccepts(expected);

    // Read back by the parser the control point uses, the values are what was written.
    UpnpNameValuePair* pairs = nullptr;
    int32_t count = 0;
    const std::string text = Text(document);
    // Browse finds the BrowseResponse element because the action only has to be contained in the
    // element's name.
    ParseSoapArguments("Browse", text.data(), static_cast<uint32_t>(text.size()), &pairs, &count,
                       HostMemory::Runtime().malloc, HostMemory::Runtime().free, nullptr);
    // Six entries went in and three come back: the nameless one was not written, and Empty and
    // Missing give no pair. Lines is therefore at index 2. ASSERT keeps the lines below from
    // reading past a shorter array.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(pairs[0].value, arguments[0].value);
    EXPECT_STREQ(pairs[1].name, "NumberReturned");
    EXPECT_STREQ(pairs[2].value, "a\r\n\tb");
    FreeSoapArguments(&pairs, count, HostMemory::Runtime().free);
}

// A null array is accepted when the count is 0, and the action element is then self-closed.
TEST(SoapDocuments, ResponseWithoutArguments) {
    const std::string expected = std::string(kHead) +
                                 "<u:UpdateObjectResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                 "ContentDirectory:1\"/>" +
                                 kTail;
    EXPECT_EQ(Text(BuildSoapResponse(kContentDirectory, "UpdateObjectResponse", nullptr, 0)),
              expected);
    // A service type is an attribute value: quotes and '&' are escaped there.
    EXPECT_EQ(Text(BuildSoapResponse("urn:a&\"b\"", "XResponse", nullptr, 0)),
              std::string(kHead) + "<u:XResponse xmlns:u=\"urn:a&amp;&quot;b&quot;\"/>" + kTail);
}

TEST(SoapDocuments, GoldenFault) {
    const std::string expected =
        std::string(kHead) +
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>401</errorCode>"
        "<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault>" +
        kTail;
    EXPECT_EQ(Text(BuildSoapFault(401, "Invalid Action")), expected);
    ExpectXmllintAccepts(expected);

    const std::string escaped = Text(BuildSoapFault(-12, "a<b & \"c\" \xC3\xA9"));
    EXPECT_NE(
        escaped.find("<errorCode>-12</errorCode>"
                     "<errorDescription>a&lt;b &amp; &quot;c&quot; \xC3\xA9</errorDescription>"),
        std::string::npos)
        << escaped;
    // A null description gives an empty element and not a refused document.
    EXPECT_NE(Text(BuildSoapFault(718, nullptr)).find("<errorDescription></errorDescription>"),
              std::string::npos);

    // The error lies in the UPnP control namespace, the fault in the envelope's.
    const XmlDocument tree =
        ReadUntrustedXml(escaped.data(), static_cast<uint32_t>(escaped.size()));
    ASSERT_TRUE(tree);
    // The path runs from Envelope to Body to Fault by first children. It needs no skipping of text
    // nodes because the builder puts no whitespace between these tags.
    const xmlNode* fault = xmlDocGetRootElement(tree.get())->children->children;
    ASSERT_TRUE(IsElementNamed(fault, "Fault"));
    EXPECT_STREQ(reinterpret_cast<const char*>(fault->ns->href),
                 "http://schemas.xmlsoap.org/soap/envelope/");
    // detail is the last child of Fault, after faultcode and faultstring, and UPnPError is the
    // first child of detail.
    const xmlNode* error = fault->last->children;
    ASSERT_TRUE(IsElementNamed(error, "UPnPError"));
    EXPECT_STREQ(reinterpret_cast<const char*>(error->ns->href),
                 "urn:schemas-upnp-org:control-1-0");
}

// Texts a control point could not read back, and names that are not XML names, give
// no document at all.
TEST(SoapDocuments, UnwritableTextsAreRefused) {
    // The last literal is split after \xA9 because a hex escape takes in every hex digit that
    // follows, and the c and d would become part of it.
    const char* const badTexts[] = {
        "\xC3\x28",          // bad continuation
        "\xC3",              // truncated
        "\xC0\xBC",          // overlong '<'
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xEF\xBF\xBE",      // U+FFFE
        "a\x01z",            // control character
        "\x1F",
        // The same faults after and between plain ASCII, which is checked apart.
        "Title \xC3\x28", "Title \xC0\xBC end", "Title\xED\xA0\x80", "ab\x1F", "ab\xC3\xA9" "cd\x01",
    };
    for (const char* bad : badTexts) {
        UpnpNameValuePair argument{Mutable("Result"), Mutable(bad)};
        // Each bad text is tried as an argument value, as the service type and as a fault
        // description, because all three end up in the document.
        EXPECT_FALSE(BuildSoapResponse(kContentDirectory, "BrowseResponse", &argument, 1)) << bad;
        EXPECT_FALSE(BuildSoapResponse(bad, "BrowseResponse", nullptr, 0)) << bad;
        EXPECT_FALSE(BuildSoapFault(501, bad)) << bad;
    }
    // These names fail by being empty, by their first character, or by a space, markup or a colon,
    // which would turn a into an undeclared prefix. Each is tried for an argument and for the
    // action element.
    for (const char* name : {"", "1st", "a b", "a<b", "a:b", "x/><evil"}) {
        UpnpNameValuePair argument{Mutable(name), Mutable("v")};
        EXPECT_FALSE(BuildSoapResponse(kContentDirectory, "BrowseResponse", &argument, 1)) << name;
        EXPECT_FALSE(BuildSoapResponse(kContentDirectory, name, nullptr, 0)) << name;
    }
    EXPECT_FALSE(BuildSoapResponse(nullptr, "BrowseResponse", nullptr, 0));
    EXPECT_FALSE(BuildSoapResponse(kContentDirectory, nullptr, nullptr, 0));
    // A null array is refused with a count of 1 as well as -1.
    EXPECT_FALSE(BuildSoapResponse(kContentDirectory, "BrowseResponse", nullptr, 1));
    EXPECT_FALSE(BuildSoapResponse(kContentDirectory, "BrowseResponse", nullptr, -1));

    // The edges of what is allowed still go out.
    UpnpNameValuePair edges{Mutable("_x-1.y"), Mutable("\xEF\xBF\xBD\xF4\x8F\xBF\xBF\x7F\t")};
    // The value holds U+FFFD, right below the refused U+FFFE, then U+10FFFF, the last code point,
    // then 0x7F and a tab, which XML allows although it is a control character.
    EXPECT_TRUE(BuildSoapResponse(kContentDirectory, "BrowseResponse", &edges, 1));
}

}  // namespace
