/*
 * Checks INetHttpMessage, which parses HTTP requests and responses, including the SSDP, eventing
 * and DLNA headers. One message object per test comes from CountingHost and is parsed again and
 * again, so the tests also show that nothing is left over from an earlier parse. A table covers
 * accepted messages and a list covers refused ones, while prefixes, random bytes and mutated
 * requests probe the limits. Parse gives 0 on success, -1 for text it refuses and -7 for a null
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "INetHttpMessage.h"
#include "support/CountingHost.h"

using Quorvan::Nevrasca::INetHttpMessage;

namespace {

// A message from the counting host, released at the end of each test.
class HttpMessage : public ::testing::Test {
protected:
    void SetUp() override {
        CountingHost::Reset();
        m_message = NetCreateHttpMessage(&CountingHost::Api);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // for null.
        ASSERT_NE(m_message, nullptr);
    }
    void TearDown() override {
        if (m_message) {
            EXPECT_EQ(m_message->Release(), 0);
        }
        // This comes after the release, since the message itself counts as live memory.
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }
    // Parses a copy that ends exactly where the text ends, so any read past the given
    // length is caught by the sanitizer build.
    int32_t Parse(const std::string& text) {
        // For an empty text, new char[0] still gives a non-null pointer, so Parse sees a length of
        // 0 and not a missing buffer.
        std::unique_ptr<char[]> copy(new char[text.size()]);
        std::memcpy(copy.get(), text.data(), text.size());
        return m_message->Parse(copy.get(), static_cast<uint32_t>(text.size()), 0);
    }

    INetHttpMessage* m_message = nullptr;
};

// One row of the table: the check runs on the shared message right after its text has parsed with
// 0, and name labels a failure.
struct ParseCase {
    const char* name;
    std::string text;
    std::function<void(INetHttpMessage*)> check;
};

// Header names come in mixed case and the User-Agent value is padded with spaces, to test lookup
// and trimming. Other tests reuse this text and find the end of the header block by searching for
// "<body>", so that must stay the first text after the empty line.
const std::string kSoapPost =
    "POST /upnp/control/cds HTTP/1.1\r\n"
    "HOST: 10.0.0.5:49152\r\n"
    "content-type: text/xml; charset=\"utf-8\"\r\n"
    "Content-Length: 11\r\n"
    "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
    "User-Agent:   Test Client/1.0   \r\n"
    "\r\n"
    "<body></body>";

// Rows run in order on one message. A value that survived from an earlier row would break a later
// row that expects null, 0 or -1 for it.
std::vector<ParseCase> ParseCases() {
    return {
        {"SoapPost", kSoapPost,
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_POST);
             EXPECT_EQ(m->GetVersion(), NET_HTTP_VERSION_1_1);
             EXPECT_STREQ(m->GetUri(), "/upnp/control/cds");
             EXPECT_STREQ(m->GetPath(), "/upnp/control/cds");
             EXPECT_EQ(m->GetQuery(), nullptr);
             EXPECT_EQ(m->GetStatusCode(), 0);
             EXPECT_EQ(m->GetContentLength(), 11);
             // The header length includes the empty line and stops at the first body byte.
             EXPECT_EQ(m->GetHeaderLength(), kSoapPost.find("<body>"));
             EXPECT_STREQ(m->GetSoapAction(), "urn:schemas-upnp-org:service:ContentDirectory:1#Browse");
             // GetSoapAction strips the quotes, while GetHeader returns the value with them and
             // finds it whatever the case of the name.
             EXPECT_STREQ(m->GetHeader("soapaction"), "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
             EXPECT_STREQ(m->GetUserAgent(), "Test Client/1.0");
             EXPECT_STREQ(m->GetContentType(), "text/xml; charset=\"utf-8\"");
             EXPECT_STREQ(m->GetHost(), "10.0.0.5:49152");
             EXPECT_TRUE(m->IsKeepAlive());
             EXPECT_FALSE(m->IsChunked());
             // Absent ranges and times read as -1 because 0 is a valid start. Absent strings read
             // as null.
             EXPECT_EQ(m->GetRangeStart(), -1);
             EXPECT_EQ(m->GetTimeSeekStart(), -1.0);
             EXPECT_EQ(m->GetLocation(), nullptr);
         }},
        {"GetWithQueryAndRange",
         "GET /media_content/12?transcoder=1&format=2 HTTP/1.1\r\nRange: bytes=100-199\r\n"
         "getcontentFeatures.dlna.org: 1\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_GET);
             EXPECT_STREQ(m->GetUri(), "/media_content/12?transcoder=1&format=2");
             // The path stops before the question mark and the query starts after it, while GetUri
             // keeps the target whole.
             EXPECT_STREQ(m->GetPath(), "/media_content/12");
             EXPECT_STREQ(m->GetQuery(), "transcoder=1&format=2");
             EXPECT_EQ(m->GetRangeStart(), 100);
             EXPECT_EQ(m->GetRangeEnd(), 199);
             EXPECT_EQ(m->GetRangeSuffixLength(), -1);
             EXPECT_TRUE(m->IsContentFeaturesRequested());
             // A missing Content-Length reads as 0, unlike a missing range.
             EXPECT_EQ(m->GetContentLength(), 0);
             EXPECT_EQ(m->GetUserAgent(), nullptr);
         }},
        {"OpenRangeHttp10KeepAlive",
         "HEAD /a.mp3? HTTP/1.0\r\nrange: BYTES = 100-\r\nConnection: Keep-Alive\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_HEAD);
             EXPECT_EQ(m->GetVersion(), NET_HTTP_VERSION_1_0);
             EXPECT_STREQ(m->GetPath(), "/a.mp3");
             // A question mark with nothing after it gives an empty query, whereas a target
             // without one gives null.
             EXPECT_STREQ(m->GetQuery(), "");
             // The unit is matched in any case and with spaces around the equals sign. An open end
             // leaves GetRangeEnd at -1.
             EXPECT_EQ(m->GetRangeStart(), 100);
             EXPECT_EQ(m->GetRangeEnd(), -1);
             // HTTP/1.0 closes by default, so it is the Connection header that makes this true.
             EXPECT_TRUE(m->IsKeepAlive());
         }},
        {"SuffixRangeHttp10Default", "GET / HTTP/1.0\r\nRange: bytes=-500\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetRangeStart(), -1);
             EXPECT_EQ(m->GetRangeEnd(), -1);
             // "bytes=-500" asks for the last 500 bytes. It has no start, so the length is
             // reported on its own and start and end stay -1.
             EXPECT_EQ(m->GetRangeSuffixLength(), 500);
             EXPECT_FALSE(m->IsKeepAlive());
         }},
        {"UnusableRangesAreAbsent",
         "GET / HTTP/1.1\r\nRange: bytes=0-1,5-6\r\nRange: bytes=9-1\r\nConnection: Upgrade, close\r\n\r\n",
         [](INetHttpMessage* m) {
             // Neither a list of ranges nor one that runs backwards (9-1) is usable, yet the
             // message still parses. The range just counts as absent.
             EXPECT_EQ(m->GetRangeStart(), -1);
             EXPECT_EQ(m->GetRangeEnd(), -1);
             EXPECT_EQ(m->GetRangeSuffixLength(), -1);
             // "close" is found as the second item of the list and overrides the HTTP/1.1 default.
             EXPECT_FALSE(m->IsKeepAlive());
         }},
        {"RangeBeyond64BitsIsAbsent", "GET / HTTP/1.1\r\nRange: bytes=0-99999999999999999999\r\n\r\n",
         [](INetHttpMessage* m) { EXPECT_EQ(m->GetRangeStart(), -1); }},
        {"TimeSeekSeconds", "GET /x HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=10.5-20.25\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_DOUBLE_EQ(m->GetTimeSeekStart(), 10.5);
             EXPECT_DOUBLE_EQ(m->GetTimeSeekEnd(), 20.25);
         }},
        {"TimeSeekClockOpen", "GET /x HTTP/1.1\r\ntimeseekrange.DLNA.org: npt=1:02:03.5-\r\n\r\n",
         [](INetHttpMessage* m) {
             // 1:02:03.5 is 3600 + 120 + 3.5 seconds.
             EXPECT_DOUBLE_EQ(m->GetTimeSeekStart(), 3723.5);
             EXPECT_EQ(m->GetTimeSeekEnd(), -1.0);
         }},
        {"TimeSeekClockBoth", "GET /x HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=00:00:05.000-00:01:00/120\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_DOUBLE_EQ(m->GetTimeSeekStart(), 5.0);
             // 00:01:00 is 60 seconds. The total after the slash does not become part of the end
             // time.
             EXPECT_DOUBLE_EQ(m->GetTimeSeekEnd(), 60.0);
         }},
        {"TimeSeekMalformed", "GET /x HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=0:75:00-\r\n\r\n",
         [](INetHttpMessage* m) {
             // 75 is out of range for minutes, so the whole header counts as absent without
             // failing the parse.
             EXPECT_EQ(m->GetTimeSeekStart(), -1.0);
             EXPECT_EQ(m->GetTimeSeekEnd(), -1.0);
         }},
        {"TimeSeekBackwards", "GET /x HTTP/1.1\r\nTimeSeekRange.dlna.org: npt=30-10\r\n\r\n",
         [](INetHttpMessage* m) { EXPECT_EQ(m->GetTimeSeekStart(), -1.0); }},
        {"Subscribe",
         "SUBSCRIBE /evt/cds HTTP/1.1\r\nHOST: 192.168.1.5:49152\r\n"
         "CALLBACK: <http://192.168.1.20:49153/evt>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_SUBSCRIBE);
             // The angle brackets stay, so a caller has to take the URL out of them.
             EXPECT_STREQ(m->GetCallback(), "<http://192.168.1.20:49153/evt>");
             EXPECT_STREQ(m->GetNt(), "upnp:event");
             EXPECT_EQ(m->GetSid(), nullptr);
             EXPECT_EQ(m->GetTimeout(), 300u);
         }},
        {"RenewInfinite", "SUBSCRIBE /evt HTTP/1.1\r\nSID: uuid:1234\r\nTIMEOUT: Second-infinite\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_STREQ(m->GetSid(), "uuid:1234");
             // "infinite" is not granted as such: it gives the same default as a missing header.
             EXPECT_EQ(m->GetTimeout(), NET_HTTP_DEFAULT_TIMEOUT);
         }},
        {"TimeoutMissing", "UNSUBSCRIBE /evt HTTP/1.1\r\nSID: uuid:1\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_UNSUBSCRIBE);
             // Without the header the default applies. The next two rows send 90000 and a 24-digit
             // number, and both must give the maximum, so a value too large for 64 bits neither
             // wraps nor falls back to the default.
             EXPECT_EQ(m->GetTimeout(), NET_HTTP_DEFAULT_TIMEOUT);
         }},
        {"TimeoutCapped", "SUBSCRIBE /evt HTTP/1.1\r\ntimeout: second-90000\r\n\r\n",
         [](INetHttpMessage* m) { EXPECT_EQ(m->GetTimeout(), NET_HTTP_MAX_TIMEOUT); }},
        {"TimeoutBeyond64Bits", "SUBSCRIBE /evt HTTP/1.1\r\nTIMEOUT: Second-123456789012345678901234\r\n\r\n",
         [](INetHttpMessage* m) { EXPECT_EQ(m->GetTimeout(), NET_HTTP_MAX_TIMEOUT); }},
        {"EventNotify",
         "NOTIFY /cb HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:abc\r\nSEQ: 7\r\n"
         "Transfer-Encoding: gzip, Chunked\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_NOTIFY);
             EXPECT_STREQ(m->GetNts(), "upnp:propchange");
             EXPECT_STREQ(m->GetSeq(), "7");
             // Chunked is recognised in any case and behind another coding in the list.
             EXPECT_TRUE(m->IsChunked());
         }},
        {"SsdpSearch",
         "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
         "ST: ssdp:all\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_MSEARCH);
             EXPECT_EQ(m->GetVersion(), NET_HTTP_VERSION_1_1);
             EXPECT_STREQ(m->GetUri(), "*");
             // The asterisk target is no path, but it is returned unchanged as one.
             EXPECT_STREQ(m->GetPath(), "*");
             // MAN keeps its quotes, unlike the value from GetSoapAction.
             EXPECT_STREQ(m->GetMan(), "\"ssdp:discover\"");
             EXPECT_STREQ(m->GetMx(), "2");
             EXPECT_STREQ(m->GetSt(), "ssdp:all");
         }},
        {"SsdpAlive",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
         "location: http://10.0.0.7:5000/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
         "USN: uuid:dev::upnp:rootdevice\r\nSERVER: Linux/1 UPnP/1.0 x/1\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_NOTIFY);
             EXPECT_STREQ(m->GetLocation(), "http://10.0.0.7:5000/desc.xml");
             EXPECT_STREQ(m->GetUsn(), "uuid:dev::upnp:rootdevice");
             EXPECT_STREQ(m->GetServer(), "Linux/1 UPnP/1.0 x/1");
             EXPECT_STREQ(m->GetHeader("Cache-Control"), "max-age=1800");
         }},
        {"SearchAnswer",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://[fe80::1]:80/d.xml\r\n"
         "ST: upnp:rootdevice\r\nUSN: uuid:x::upnp:rootdevice\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_RESPONSE);
             EXPECT_EQ(m->GetStatusCode(), 200);
             // A response has no target, so URI and path are null, and GetMethod tells it apart
             // from requests.
             EXPECT_EQ(m->GetUri(), nullptr);
             EXPECT_EQ(m->GetPath(), nullptr);
             // A header that is present but empty gives "", which differs from the null of a
             // missing one.
             EXPECT_STREQ(m->GetHeader("ext"), "");
             // The name ends at the first colon, so the colons of the IPv6 address stay in the
             // value.
             EXPECT_STREQ(m->GetLocation(), "http://[fe80::1]:80/d.xml");
         }},
        {"ResponseWithoutReason", "HTTP/1.0 412\r\nSID: uuid:9\r\nContent-Length: 0\r\n\r\n",
         [](INetHttpMessage* m) {
             // The reason phrase may be missing, together with the space before it.
             EXPECT_EQ(m->GetStatusCode(), 412);
             EXPECT_EQ(m->GetVersion(), NET_HTTP_VERSION_1_0);
             EXPECT_STREQ(m->GetSid(), "uuid:9");
             EXPECT_FALSE(m->IsKeepAlive());
         }},
        {"AbsoluteTargetAndOtherMethod",
         "OPTIONS http://10.0.0.5:80?x=1 HTTP/1.1\r\n\r\n",
         [](INetHttpMessage* m) {
             // A method without a constant of its own is accepted and reported as NET_HTTP_OTHER.
             EXPECT_EQ(m->GetMethod(), NET_HTTP_OTHER);
             // Scheme and authority are cut from an absolute target. With no path between the
             // authority and the query, the path becomes "/".
             EXPECT_STREQ(m->GetPath(), "/");
             EXPECT_STREQ(m->GetQuery(), "x=1");
         }},
        {"AbsoluteTargetWithPath", "GET http://h:1/a/b?c HTTP/1.1\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_STREQ(m->GetPath(), "/a/b");
             EXPECT_STREQ(m->GetQuery(), "c");
         }},
        {"LeadingEmptyLinesAndUnquotedAction",
         "\r\n\r\nPOST /c HTTP/1.1\r\nSOAPAction: urn:x#Play\r\nContent-Length: 9223372036854775807\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_POST);
             EXPECT_STREQ(m->GetSoapAction(), "urn:x#Play");
             // The largest value that fits is accepted; the refusal test has one that does not
             // fit.
             EXPECT_EQ(m->GetContentLength(), INT64_MAX);
             // The skipped empty lines count too: 4 bytes for them, then 18, 24 and 37 for the
             // three lines and 2 for the closing one.
             EXPECT_EQ(m->GetHeaderLength(), 85u);
         }},
        {"SameLengthTwiceAndMethodCase", "get / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
         [](INetHttpMessage* m) {
             EXPECT_EQ(m->GetMethod(), NET_HTTP_OTHER);  // methods are case-sensitive
             // Repeating the same length is allowed; two different lengths are refused in the test
             // below.
             EXPECT_EQ(m->GetContentLength(), 5);
         }},
    };
}

TEST_F(HttpMessage, ParsesTableOfMessages) {
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        // A failed parse ends the test here, since the checks would only report on a cleared
        // message.
        ASSERT_EQ(Parse(c.text), 0);
        c.check(m_message);
    }
}

TEST_F(HttpMessage, RefusesMalformedMessages) {
    // Each text must be refused as a whole. Several are about where the body ends: lengths of 5
    // and 6 contradict each other, and so does a length next to chunked, so neither may be picked
    // silently.
    const char* const cases[] = {
        "GET / HTTP/1.1\r\nBad: a\rb\r\n\r\n",           // bare CR inside a value
        "GET / HTTP/1.1\r\nBad: a\nb: c\r\n\r\n",        // bare LF inside a value
        "GET / HTTP/1.1\nHost: x\r\n\r\n",               // bare LF ending the request line
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty-name\r\n\r\n",
        "GET / HTTP/1.1\r\nName : space-before-colon\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/2.0\r\n\r\n",
        "GET / HTTP/1.1 extra\r\n\r\n",
        "GET /\r\n\r\n",
        "GET  HTTP/1.1\r\n\r\n",
        " GET / HTTP/1.1\r\n\r\n",
        "HTTP/1.1 20 OK\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        "HTTP/1.10 200 OK\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\n",  // no empty line
        "",
        "\r\n\r\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text), -1);
        // A refused text must leave the message empty, even where a valid request line or Host
        // header came before the fault.
        EXPECT_EQ(m_message->GetMethod(), NET_HTTP_NONE);
        EXPECT_EQ(m_message->GetUri(), nullptr);
        EXPECT_EQ(m_message->GetHeaderLength(), 0u);
        EXPECT_EQ(m_message->GetHeader("Host"), nullptr);
    }
    // Built by hand because a NUL would end the C strings in the list above.
    std::string withNul = "GET / HTTP/1.1\r\nA: b";
    withNul += '\0';
    withNul += "c\r\n\r\n";
    EXPECT_EQ(Parse(withNul), -1);
    EXPECT_EQ(m_message->Parse(nullptr, 10, 0), -7);
}

TEST_F(HttpMessage, ReparseReplacesEverything) {
    ASSERT_EQ(Parse(kSoapPost), 0);
    ASSERT_EQ(Parse("HTTP/1.1 404 Not Found\r\n\r\n"), 0);
    EXPECT_EQ(m_message->GetSoapAction(), nullptr);
    EXPECT_EQ(m_message->GetContentLength(), 0);
    EXPECT_EQ(m_message->GetStatusCode(), 404);
    ASSERT_EQ(Parse("garbage"), -1);
    // The failed parse must clear the 404 as well, not keep the last good result.
    EXPECT_EQ(m_message->GetStatusCode(), 0);
}

// Cuts the request at every length from 0 up, as it might arrive from a socket.
// NetIsCompleteHttpMessage and Parse must switch from incomplete to complete at the same byte, the
// end of the empty line, and body bytes after it must not change the answer.
TEST_F(HttpMessage, EveryPrefixOfARequestIsIncompleteUntilTheEmptyLine) {
    const uint32_t headerLength = static_cast<uint32_t>(kSoapPost.find("<body>"));
    for (size_t n = 0; n <= kSoapPost.size(); ++n) {
        SCOPED_TRACE(n);
        std::string prefix = kSoapPost.substr(0, n);
        bool complete = n >= headerLength;
        // An exact-size copy, as in the fixture's Parse, so that a read past the given length can
        // be caught here too.
        std::unique_ptr<char[]> copy(new char[n]);
        std::memcpy(copy.get(), prefix.data(), n);
        EXPECT_EQ(NetIsCompleteHttpMessage(copy.get(), static_cast<uint32_t>(n)), complete);
        EXPECT_EQ(Parse(prefix), complete ? 0 : -1);
        if (complete) {
            EXPECT_EQ(m_message->GetHeaderLength(), headerLength);
        }
    }
    EXPECT_FALSE(NetIsCompleteHttpMessage(nullptr, 10));
    // The leading empty line does not end the message: 2 + 14 + 4 bytes make 20. Empty lines
    // alone, as in the next check, are no message.
    EXPECT_TRUE(NetIsCompleteHttpMessage("\r\nGET / HTTP/1.0\r\n\r\n", 20));
    EXPECT_FALSE(NetIsCompleteHttpMessage("\r\n\r\n", 4));
}

TEST_F(HttpMessage, SurvivesBinaryGarbage) {
    // The fixed seed repeats the same inputs, so a failing round can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 300, '\0');
        for (char& c : text) c = static_cast<char>(random());
        // Some rounds get a plausible start and a header block end somewhere inside.
        if (round % 3 == 0) text = "GET /" + text;
        // The check for empty text avoids a modulo by zero.
        if (round % 2 == 0 && !text.empty()) text.insert(random() % text.size(), "\r\n\r\n");
        int32_t result = Parse(text);
        ASSERT_TRUE(result == 0 || result == -1);
        if (result == 0) {
            ASSERT_LE(m_message->GetHeaderLength(), text.size());
        } else {
            ASSERT_EQ(m_message->GetMethod(), NET_HTTP_NONE);
        }
    }
}

TEST_F(HttpMessage, SurvivesMutatedRequests) {
    // Valid messages with a few bytes changed reach every header reader.
    const std::string base =
        "GET /media_content/5?a=b HTTP/1.1\r\nRange: bytes=10-20\r\nTimeSeekRange.dlna.org: npt=1:02:03.5-90\r\n"
        "TIMEOUT: Second-1800\r\nConnection: keep-alive, close\r\nSOAPACTION: \"a#b\"\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // The NUL inside is meant to be drawn, so the length comes from sizeof, less the terminator,
    // and not from strlen.
    const char alphabet[] = "\r\n\0 :-=,./\"0123456789aZ\t\x80\xff";
    std::mt19937 random(777);
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        // One to three edits are made. The base is far longer than that, so the text cannot become
        // empty and the modulo below stays valid.
        for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k) {
            size_t at = random() % text.size();
            char c = alphabet[random() % (sizeof(alphabet) - 1)];
            switch (random() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(at, 1, c); break;
                default: text.erase(at, 1); break;
            }
        }
        int32_t result = Parse(text);
        ASSERT_TRUE(result == 0 || result == -1);
        if (result == 0) {
            ASSERT_LE(m_message->GetHeaderLength(), text.size());
            // Whatever the edits did to the headers, a number is either valid or the -1 of an
            // absent one, and the timeout stays within its cap.
            ASSERT_GE(m_message->GetRangeEnd(), -1);
            ASSERT_GE(m_message->GetTimeSeekEnd(), -1.0);
            ASSERT_LE(m_message->GetTimeout(), NET_HTTP_MAX_TIMEOUT);
        }
    }
}

TEST_F(HttpMessage, UsesTheHostsMemoryAndReturnsIt) {
    // The message already holds memory from SetUp, so the growth in mallocs is what shows that
    // Parse allocates from the host.
    long before = CountingHost::Get().mallocs.load();
    ASSERT_EQ(Parse(kSoapPost), 0);
    EXPECT_GT(CountingHost::Get().mallocs.load(), before);
    EXPECT_GT(CountingHost::Get().live.load(), 0);
    CountingHost::FailMalloc(true);
    // Running out of memory looks the same to the caller as a malformed message.
    EXPECT_EQ(Parse(kSoapPost), -1);
    CountingHost::FailMalloc(false);
    EXPECT_EQ(m_message->Release(), 0);
    // Keeps TearDown from releasing the message a second time.
    m_message = nullptr;
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
    CountingHost::FailMalloc(true);
    EXPECT_EQ(NetCreateHttpMessage(&CountingHost::Api), nullptr);
    CountingHost::FailMalloc(false);
}

// Needs neither a message nor a host, so it stands outside the fixture. A status without a phrase
// gives null, and so does a negative one.
TEST(HttpReasonPhrase, KnowsTheStatusesTheStackSends) {
    const std::pair<int32_t, const char*> known[] = {
        {200, "OK"},          {206, "Partial Content"},       {400, "Bad Request"},
        {404, "Not Found"},   {412, "Precondition Failed"},   {416, "Requested Range Not Satisfiable"},
        {431, "Request Header Fields Too Large"},  {500, "Internal Server Error"}, {501, "Not Implemented"},
        {503, "Service Unavailable"},
    };
    for (const auto& entry : known) EXPECT_STREQ(NetGetHttpReasonPhrase(entry.first), entry.second);
    EXPECT_EQ(NetGetHttpReasonPhrase(299), nullptr);
    EXPECT_EQ(NetGetHttpReasonPhrase(-1), nullptr);
}

}  // namespace
