// The DIDL-Lite reader over a table of documents: the writer's own golden output read
// back (containers, items, several res, references, albumArtURI with its profile),
// shapes real servers send (prefix-less and other prefixes, default namespace only,
// comments and desc, very long texts), and documents that must give nothing
// (malformed, truncated at every byte, a DOCTYPE, another root). Durations and
// numbers are read with bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "didl/DidlLiteReader.h"

namespace {

// Everything the sink hears, one line per call.
class RecordingSink : public IDidlLiteSink {
public:
    // The fragment comes with a length and is copied by that count, not up to a zero byte.
    bool BeginObject(bool container, const char* fragment, uint32_t length) override {
        lines.push_back(std::string(container ? "container" : "item"));
        fragments.emplace_back(fragment, length);
        return true;
    }
    // The leading @ keeps an attribute apart from a property of the same name.
    void ObjectAttribute(const char* name, const char* value) override {
        lines.push_back(std::string("@") + name + "=" + value);
    }
    // The prefix is null for an element written without one, which then gives a line such as
    // "class=object.item".
    void ObjectProperty(const char* prefix, const char* name, const char* text) override {
        lines.push_back((prefix ? std::string(prefix) + ":" : std::string()) + name + "=" + text);
    }
    // The attributes are joined in the order in which they arrive, so the expected lines pin that
    // order as well.
    void ObjectResource(const char* url, const DidlAttribute* attributes, uint32_t count) override {
        std::string line = std::string("res=") + url;
        for (uint32_t i = 0; i < count; ++i) line += std::string(" ") + attributes[i].name + "=" + attributes[i].value;
        lines.push_back(line);
    }
    void EndObject() override { lines.push_back("end"); }
    std::vector<std::string> lines;
    std::vector<std::string> fragments;
};

// Looks for the line "== " plus the title and returns the line after it, so each stored document
// must sit on a single line. A missing file or section gives an empty string, which the tests have
// to catch.
std::string GoldenSection(const std::string& title) {
    std::ifstream in(std::string(QV_DIDL_TEST_DIR) + "/golden/fixture-objects.txt");
    std::string line;
    while (std::getline(in, line))
        if (line == "== " + title && std::getline(in, line)) return line;
    return "";
}

const char kOpen[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

// objects is the expected return value, -1 for a refused document. Empty lines beside a positive
// count mean that the calls are not compared.
struct Case {
    const char* name;
    std::string document;
    int32_t objects;
    std::vector<std::string> lines;
};

std::vector<Case> Cases() {
    // The 100,000 characters must reach the sink as one property, not in pieces.
    const std::string longTitle(100000, 'x');
    // Prefixes are reported as the document writes them, "d:title" included, and an empty element
    // such as dc:creator gives no line. Attributes on elements other than res, such as the
    // albumArtURI profile or an artist's role, are not reported. The accented title is split after
    // \xC3\x9C because a hex escape takes in all hex digits that follow, and would swallow the
    // "be" of "ber".
    return {
        {"WriterOutputWithEveryFilter",
         GoldenSection("Filter *"),
         6,
         {"container", "@id=7", "@parentID=0", "@restricted=1", "@childCount=3", "@searchable=true",
          "dc:title=Music", "upnp:class=object.container.storageFolder", "upnp:storageUsed=-1", "end",
          "item", "@id=20", "@parentID=7", "@restricted=0",
          "dc:title=Rock'n'Roll & \"Blues\" \xC3\x9C" "ber <Caf\xC3\xA9>",
          "upnp:class=object.item.audioItem.musicTrack", "dc:date=2011-05-01", "upnp:artist=Kay & Co",
          "upnp:album=Blue",
          "res=http://10.0.0.1:8200/media_content/20 nrAudioChannels=2 bitrate=16000 sampleFrequency=44100 "
          "protocolInfo=http-get:*:audio/mpeg:DLNA.ORG_PN=MP3 size=4096 duration=0:03:25.000",
          "upnp:albumArtURI=http://10.0.0.1:8200/media_thumbnail/20", "end",
          // The res without text (an import target only) is passed over.
          "item", "@id=30", "@parentID=7", "@restricted=0", "dc:title=Clip", "upnp:class=object.item.videoItem",
          "res=http://elsewhere/v.mp4 protocolInfo=http-get:*:video/mp4:*",
          "res=http://10.0.0.1:8200/media_thumbnail/30 protocolInfo=http-get:*:image/jpeg:JPEG_TN", "end",
          "item", "@id=40", "@parentID=7", "@restricted=0", "dc:title=Beach",
          "upnp:class=object.item.imageItem.photo", "dc:date=2012-07-04", "upnp:album=Summer",
          "res=http://10.0.0.1:8200/media_content/40 protocolInfo=http-get:*:image/jpeg:* resolution=640x480",
          "end",
          "item", "@id=50", "@parentID=4", "@restricted=0", "@refID=20",
          "dc:title=Rock'n'Roll & \"Blues\" \xC3\x9C" "ber <Caf\xC3\xA9>",
          "upnp:class=object.item.audioItem.musicTrack", "dc:date=2011-05-01", "upnp:artist=Kay & Co",
          "upnp:album=Blue", "upnp:genre=Jazz",
          "res=http://10.0.0.1:8200/media_content/20 nrAudioChannels=2 bitrate=16000 sampleFrequency=44100 "
          "protocolInfo=http-get:*:audio/mpeg:DLNA.ORG_PN=MP3 size=4096 duration=0:03:25.000",
          "upnp:albumArtURI=http://10.0.0.1:8200/media_thumbnail/20", "end",
          "item", "@id=60", "@parentID=4", "@restricted=0", "@refID=999", "dc:title=Gone",
          "upnp:class=object.item.audioItem.musicTrack", "upnp:genre=Jazz",
          "res=http://10.0.0.1:8200/media_content/60 protocolInfo=http-get:*:audio/mpeg:*",
          "upnp:albumArtURI=http://10.0.0.1:8200/media_thumbnail/60", "end"}},
        {"WriterOutputWithoutFilter", GoldenSection("Filter NULL"), 6, {}},
        {"PrefixLessElementsAndOtherPrefixes",
         "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:d=\"http://purl.org/dc/elements/1.1/\">"
         "<item id=\"a\" parentID=\"b\"><d:title>T</d:title><class>object.item</class>"
         "<res protocolInfo=\"http-get:*:audio/x-flac:*\">http://h/1</res>"
         "<res protocolInfo=\"http-get:*:audio/mpeg:*\" size=\"9\">http://h/2</res></item></DIDL-Lite>",
         1,
         {"item", "@id=a", "@parentID=b", "d:title=T", "class=object.item",
          "res=http://h/1 protocolInfo=http-get:*:audio/x-flac:*", "res=http://h/2 protocolInfo=http-get:*:audio/mpeg:* size=9",
          "end"}},
        {"CommentsTextDescAndUnknownNodesAreSkipped",
         std::string(kOpen) + "<!-- c --> text <desc id=\"d\">x</desc><foo/><container id=\"1\"><dc:title>"
                              "<![CDATA[A & B]]></dc:title><dc:creator></dc:creator></container></DIDL-Lite>",
         1,
         {"container", "@id=1", "dc:title=A & B", "end"}},
        {"VeryLongText", std::string(kOpen) + "<item id=\"1\"><dc:title>" + longTitle + "</dc:title></item></DIDL-Lite>",
         1,
         {"item", "@id=1", "dc:title=" + longTitle, "end"}},
        {"AlbumArtWithProfileAndSeveralArtists",
         std::string(kOpen) + "<item id=\"1\"><upnp:albumArtURI xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
                              "dlna:profileID=\"JPEG_TN\">http://h/a.jpg</upnp:albumArtURI><upnp:artist>A</upnp:artist>"
                              "<upnp:artist role=\"Composer\">B</upnp:artist></item></DIDL-Lite>",
         1,
         {"item", "@id=1", "upnp:albumArtURI=http://h/a.jpg", "upnp:artist=A", "upnp:artist=B", "end"}},
        {"EmptyRoot", std::string(kOpen) + "</DIDL-Lite>", 0, {}},
        {"AnotherRoot", "<DIDL id=\"1\"><item id=\"1\"/></DIDL>", -1, {}},
        {"NotXml", "DIDL-Lite item", -1, {}},
        {"Doctype",
         "<?xml version=\"1.0\"?><!DOCTYPE DIDL-Lite [<!ENTITY e \"boom\">]>" + std::string(kOpen) +
             "<item id=\"&e;\"/></DIDL-Lite>",
         -1,
         {}},
        {"ExternalEntity",
         "<!DOCTYPE DIDL-Lite SYSTEM \"http://127.0.0.1:1/x.dtd\">" + std::string(kOpen) + "</DIDL-Lite>", -1, {}},
        {"UnclosedItem", std::string(kOpen) + "<item id=\"1\"><dc:title>T</dc:title></DIDL-Lite>", -1, {}},
    };
}

TEST(DidlLiteReader, ReadsTheTableOfDocuments) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Stops at once when a golden section was not found, before an empty document can pass for
        // a reader result.
        ASSERT_FALSE(c.document.empty());
        RecordingSink sink;
        EXPECT_EQ(ReadDidlLite(c.document.data(), static_cast<uint32_t>(c.document.size()), &sink), c.objects);
        // WriterOutputWithoutFilter lists no lines although it has six objects, so its count alone
        // is checked.
        if (!c.lines.empty() || c.objects <= 0) {
            EXPECT_EQ(sink.lines, c.lines);
        }
        // A refused document must not have handed over even one object, and an empty root has none
        // to give.
        if (c.objects <= 0) {
            EXPECT_TRUE(sink.fragments.empty());
        }
    }
}

// Each fragment is the element itself: wrapped in a root with the document's
// namespaces it reads back as one object.
TEST(DidlLiteReader, FragmentsAreTheElementsThemselves) {
    const std::string document = GoldenSection("Filter *");
    RecordingSink sink;
    ASSERT_EQ(ReadDidlLite(document.data(), static_cast<uint32_t>(document.size()), &sink), 6);
    // Asserted, not just expected, because the next check indexes the third fragment.
    ASSERT_EQ(sink.fragments.size(), 6u);
    // rfind with position 0 can match nowhere but at the very start, which makes it a test for a
    // prefix.
    EXPECT_EQ(sink.fragments[2].rfind("<item id=\"30\"", 0), 0u);
    for (const std::string& fragment : sink.fragments) {
        // kOpen supplies the dc and upnp bindings that the fragment uses but need not declare
        // itself.
        const std::string wrapped = std::string(kOpen) + fragment + "</DIDL-Lite>";
        RecordingSink again;
        EXPECT_EQ(ReadDidlLite(wrapped.data(), static_cast<uint32_t>(wrapped.size()), &again), 1) << fragment;
        EXPECT_TRUE(fragment.rfind("<item ", 0) == 0 || fragment.rfind("<container ", 0) == 0) << fragment;
    }
}

// Cut anywhere, the writer's document never reads past its length and never yields
// an object that was not whole; the full length reads all six.
TEST(DidlLiteReader, TruncatedDocumentsGiveNothing) {
    const std::string document = GoldenSection("Filter *");
    // The full length is left out of the loop. The golden line has to end with the closing tag
    // itself: with a trailing space the last cut would still be a whole document.
    for (size_t cut = 0; cut < document.size(); ++cut) {
        // A copy of exactly cut bytes has nothing readable behind it, so a memory checker can
        // report a read past the length; slicing the full string would hide it. At cut 0 the
        // vector is empty and its pointer may be null.
        std::vector<char> exact(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(cut));
        RecordingSink sink;
        EXPECT_EQ(ReadDidlLite(exact.data(), static_cast<uint32_t>(exact.size()), &sink), -1) << cut;
    }
    RecordingSink sink;
    EXPECT_EQ(ReadDidlLite(document.data(), static_cast<uint32_t>(document.size()), &sink), 6);
    // A null document with a length above zero and a null sink are both refused like malformed
    // text.
    EXPECT_EQ(ReadDidlLite(nullptr, 10, &sink), -1);
    EXPECT_EQ(ReadDidlLite(document.data(), static_cast<uint32_t>(document.size()), nullptr), -1);
}

TEST(DidlLiteReader, DurationsAreReadWithBounds) {
    // Fields are filled from the left, so "12" is 12 hours, or 43,200,000 ms, and "1:30" is 90
    // minutes. Fractions scale by their digits: ".05" is 50 ms, and ".123456" is cut to 123.
    // Minutes take two digits at most, so "0:123:00" yields 12 minutes and the rest is dropped. A
    // leading space is accepted, a sign is not. The largest hour count is 2562047788013: one more
    // hour with 99:99.999 behind it would pass the 64-bit limit.
    const struct {
        const char* text;
        int64_t ms;
    } cases[] = {
        {"0:03:25.5", 205500},      {"1:02:03", 3723000},       {"0:00:01.123", 1123},
        {"0:00:01.05", 1050},       {"0:00:01.123456", 1123},   {"12", 43200000},
        {"1:30", 5400000},          {"0:3:5", 185000},          {"100:00:00.000", 360000000},
        {"", 0},                    {"abc", 0},                 {"-1:00:00", 0},
        {"+1:00:00", 0},            {"0:123:00", 0 + 12 * 60000}, {" 0:00:02", 2000},
        // Hours that would pass 64 bits in milliseconds (and %d) are refused.
        {"99999999999999999999:00:00", 0}, {"2562047788014:00:00", 0},
        {"2562047788013:99:99.999", (2562047788013LL * 3600 + 99 * 60 + 99) * 1000 + 999},
    };
    // Refused text gives 0, the same as a real zero duration, so a caller cannot tell the two
    // apart.
    for (const auto& c : cases) EXPECT_EQ(ParseUpnpDuration(c.text), c.ms) << c.text;
    EXPECT_EQ(ParseUpnpDuration(nullptr), 0);
}

TEST(DidlLiteReader, IntegersAreReadWithBounds) {
    // 77 marks the output as untouched; it is set again below before the refused texts.
    int64_t v = 77;
    EXPECT_TRUE(ParseDidlInteger("123", 0, 1000, &v));
    EXPECT_EQ(v, 123);
    // Spaces around the number are accepted, though not between digits, as "1 2" below shows.
    EXPECT_TRUE(ParseDidlInteger(" -5 ", -10, 10, &v));
    EXPECT_EQ(v, -5);
    // Both ends of the range are inclusive, so the two extreme 64-bit values are read, while the
    // values one step beyond them are refused below.
    EXPECT_TRUE(ParseDidlInteger("9223372036854775807", INT64_MIN, INT64_MAX, &v));
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_TRUE(ParseDidlInteger("-9223372036854775808", INT64_MIN, INT64_MAX, &v));
    EXPECT_EQ(v, INT64_MIN);
    v = 77;
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "99999999999999999999999", "", " ",
                            "12abc", "1 2", "--1", "+", "2147483648"}) {
        // strcmp gives 0 for "2147483648" alone, which is then read with INT32_MAX as its upper
        // bound and misses it by one. The other texts get the full 64-bit range, so they fail for
        // their own reasons.
        EXPECT_FALSE(ParseDidlInteger(bad, INT64_MIN, std::strcmp(bad, "2147483648") ? INT64_MAX : INT32_MAX, &v))
            << bad;
        // A refused text must leave the output alone, so callers can keep a default in it.
        EXPECT_EQ(v, 77);
    }
    EXPECT_FALSE(ParseDidlInteger(nullptr, 0, 1, &v));
}

}  // namespace
