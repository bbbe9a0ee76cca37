/*
 * Parses the header block of one HTTP request or response into fields and a header table. Parse
 * checks the line ends, copies the block into a single allocation, cuts the copy into terminated
 * strings, and then derives framing, connection, range, time seek, timeout and SOAP action from
 * the table. The texts handed out point into that allocation, so they last until the next Parse,
 * Reset or destruction. A malformed start line, header line or body framing fails the whole parse,
 * while a malformed Range, TimeSeekRange or TIMEOUT value is ignored and leaves its default.
 */
#include "CNetHttpMessage.h"

#include <cstring>
#include <limits>

#include "AsciiText.h"
#include "HttpProtocol.h"

namespace {

// RFC 7230 token characters (method and header names).
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || AsciiIsDigit(c)) return true;
    // strchr also finds the terminating NUL of its string, so NUL has to be excluded first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Request targets: no blanks or control bytes; raw UTF-8 passes.
bool IsTargetChar(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the comparison
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
}

size_t SkipBlanks(const char* text, size_t pos, size_t end) {
    while (pos < end && AsciiIsBlank(text[pos])) ++pos;
    return pos;
}

// Calls visit(begin, length) for every comma-separated element of a header value, with
// the blanks around it removed; stops early when visit returns false.
template <class Visit>
void ForEachListElement(const char* value, Visit visit) {
    const char* p = value;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        const char* end = comma ? comma : p + std::strlen(p);
        const char* b = p;
        while (b < end && AsciiIsBlank(*b)) ++b;
        const char* e = end;
        while (e > b && AsciiIsBlank(e[-1])) --e;
        // Empty elements are passed too, with length 0: "a,,b" leads to three visits and an empty
        // value to one, so visitors must cope with them.
        if (!visit(b, static_cast<size_t>(e - b))) return;
        if (!comma) return;
        p = comma + 1;
    }
}

bool ElementIs(const char* begin, size_t length, const char* word) {
    return length == std::strlen(word) && AsciiStartsWithNoCase(begin, length, word);
}

struct MethodName {
    const char* name;
    int32_t code;
};
constexpr MethodName kMethods[] = {
    {"NOTIFY", NET_HTTP_NOTIFY},       {"M-SEARCH", NET_HTTP_MSEARCH},
    {"GET", NET_HTTP_GET},             {"POST", NET_HTTP_POST},
    {"HEAD", NET_HTTP_HEAD},           {"SUBSCRIBE", NET_HTTP_SUBSCRIBE},
    {"UNSUBSCRIBE", NET_HTTP_UNSUBSCRIBE},
};

// "HTTP/1.0" or "HTTP/1.1" at text[0..8); the version code, or NET_HTTP_VERSION_NONE.
int32_t ReadVersion(const char* text, size_t length) {
    // The comparison is case-sensitive and looks at eight bytes only; what may follow the version
    // is for the caller to check.
    if (length < 8 || std::memcmp(text, "HTTP/1.", 7) != 0) return NET_HTTP_VERSION_NONE;
    if (text[7] == '0') return NET_HTTP_VERSION_1_0;
    if (text[7] == '1') return NET_HTTP_VERSION_1_1;
    return NET_HTTP_VERSION_NONE;
}

// One npt time at text[*pos..end): seconds with an optional fraction, or h:mm:ss with an
// optional fraction.
bool ReadNptTime(const char* text, size_t end, size_t* pos, double* seconds) {
    constexpr int64_t kMaxWhole = 1000000000000LL;  // far beyond any media duration
    int64_t whole = 0;
    if (!AsciiParseDecimal(text, end, pos, kMaxWhole, &whole)) return false;
    double result = static_cast<double>(whole);
    if (*pos < end && text[*pos] == ':') {
        int64_t minutes = 0;
        int64_t secs = 0;
        size_t start = ++*pos;
        // The limit of 59 and the width of at most two digits apply to minutes and seconds, not to
        // hours. "1:02:03.5" becomes 1 * 3600 + 2 * 60 + 3 + 0.5 = 3723.5.
        if (!AsciiParseDecimal(text, end, pos, 59, &minutes) || *pos - start > 2) return false;
        if (*pos >= end || text[*pos] != ':') return false;
        start = ++*pos;
        if (!AsciiParseDecimal(text, end, pos, 59, &secs) || *pos - start > 2) return false;
        result = result * 3600.0 + static_cast<double>(minutes * 60 + secs);
    }
    if (*pos < end && text[*pos] == '.') {
        ++*pos;
        double scale = 0.1;
        size_t digits = 0;
        while (*pos < end && AsciiIsDigit(text[*pos])) {
            // Digits after the ninth are consumed but add nothing, so a long fraction still ends
            // at the right position. A point without digits is refused.
            if (digits++ < 9) {
                result += (text[*pos] - '0') * scale;
                scale /= 10.0;
            }
            ++*pos;
        }
        if (digits == 0) return false;
    }
    *seconds = result;
    return true;
}

}  // namespace

// m_block must be null before Reset runs, because Reset frees whatever it holds.
CNetHttpMessage::CNetHttpMessage(const NetMemory& memory) : m_memory(memory), m_block(nullptr) {
    Reset();
}

CNetHttpMessage::~CNetHttpMessage() { Reset(); }

// Sets the values that mean "not given": -1 for ranges and seek times, the default timeout, null
// for texts. The readers called from Parse rely on this and return without storing anything when a
// value does not fit.
void CNetHttpMessage::Reset() {
    if (m_block) m_memory.free(m_block);
    m_block = nullptr;
    m_headers = nullptr;
    m_headerCount = 0;
    m_method = NET_HTTP_NONE;
    m_version = NET_HTTP_VERSION_NONE;
    m_status = 0;
    m_headerLength = 0;
    m_uri = m_path = m_query = m_soapAction = nullptr;
    m_contentLength = 0;
    m_rangeStart = m_rangeEnd = m_rangeSuffix = -1;
    m_seekStart = m_seekEnd = -1.0;
    m_timeout = NET_HTTP_DEFAULT_TIMEOUT;
    m_chunked = false;
    m_keepAlive = false;
}

int32_t CNetHttpMessage::Parse(const void* bytes, uint32_t length, int32_t) {
    // Runs before any check, so a failed Parse also drops the previous message and the texts it
    // handed out.
    Reset();
    if (!bytes) return -7;
    const char* data = static_cast<const char*>(bytes);
    size_t end = HttpFindHeaderBlockEnd(data, length);
    if (end == 0) return -1;
    size_t start = HttpSkipLeadingEmptyLines(data, end);

    // Lines end in CRLF and nowhere else; the last line is the empty one.
    uint32_t lines = 0;
    // Stopping two bytes early leaves out the empty line that ends the block and keeps data[i + 1]
    // in range. A request line and one Host line count as 2 lines, hence 1 header.
    for (size_t i = start; i < end - 2; ++i) {
        char c = data[i];
        if (c == '\0') return -1;
        if (c == '\r') {
            if (data[i + 1] != '\n') return -1;
            ++lines;
            ++i;
        } else if (c == '\n') {
            return -1;
        }
    }
    uint32_t headerCount = lines - 1;

    // One block: the header array, the copied lines, and room for the derived texts
    // (path and query, the unquoted SOAPACTION), none longer than the block itself.
    size_t blockLength = end - start;
    // Computed in 64 bits so that a large block cannot wrap around before it is compared with the
    // allocator's 32-bit limit.
    uint64_t size = uint64_t{headerCount} * sizeof(Header) + 2 * uint64_t{blockLength} + 4;
    if (size > std::numeric_limits<uint32_t>::max()) return -1;
    m_block = m_memory.malloc(static_cast<uint32_t>(size));
    if (!m_block) return -1;
    // The header array comes first, at the start of the allocation, where its alignment is right;
    // the characters behind it need none.
    m_headers = static_cast<Header*>(m_block);
    char* text = reinterpret_cast<char*>(m_headers + headerCount);
    char* spare = text + blockLength;
    std::memcpy(text, data + start, blockLength);

    char* line = text;
    for (uint32_t n = 0; n < lines; ++n) {
        // The loop above counted exactly these CRLF pairs, so a carriage return is found for each
        // line.
        char* cr = static_cast<char*>(std::memchr(line, '\r', blockLength - (line - text)));
        size_t lineLength = static_cast<size_t>(cr - line);
        *cr = '\0';
        bool ok = n == 0 ? ParseStartLine(line, lineLength, &spare)
                         : ParseHeaderLine(line, lineLength, &m_headers[n - 1]);
        if (!ok) {
            Reset();
            return -1;
        }
        line = cr + 2;
    }
    // Set after all entries are filled, since GetHeader and the readers below go by this count.
    m_headerCount = headerCount;
    if (!ReadBodyFraming()) {
        Reset();
        return -1;
    }
    ReadConnection();
    if (const char* range = GetHeader("Range")) ReadRange(range);
    if (const char* seek = GetHeader("TimeSeekRange.dlna.org")) ReadTimeSeek(seek);
    if (const char* timeout = GetHeader("TIMEOUT")) ReadTimeout(timeout);
    if (const char* action = GetHeader("SOAPACTION")) ReadSoapAction(action, &spare);
    // Counted from the first byte passed in, so it includes any empty lines skipped at the start.
    m_headerLength = static_cast<uint32_t>(end);
    return 0;
}

bool CNetHttpMessage::ParseStartLine(char* line, size_t length, char** spare) {
    // A slash is not a token character, so no request method can be mistaken for this prefix.
    if (length >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
        // Status line: version, status code, optional reason.
        m_version = ReadVersion(line, length);
        if (m_version == NET_HTTP_VERSION_NONE) return false;
        size_t pos = SkipBlanks(line, 8, length);
        // At least one blank must follow the version, which also refuses "HTTP/1.10". Three digits
        // must then be there, ended by a space or by the end of the line.
        if (pos == 8 || length - pos < 3) return false;
        if (!AsciiIsDigit(line[pos]) || !AsciiIsDigit(line[pos + 1]) || !AsciiIsDigit(line[pos + 2]))
            return false;
        if (pos + 3 < length && line[pos + 3] != ' ') return false;
        m_status = (line[pos] - '0') * 100 + (line[pos + 1] - '0') * 10 + (line[pos + 2] - '0');
        m_method = NET_HTTP_RESPONSE;
        return true;
    }

    size_t methodEnd = 0;
    while (methodEnd < length && IsTokenChar(line[methodEnd])) ++methodEnd;
    if (methodEnd == 0 || methodEnd == length || line[methodEnd] != ' ') return false;
    size_t targetStart = SkipBlanks(line, methodEnd, length);
    size_t targetEnd = targetStart;
    while (targetEnd < length && IsTargetChar(line[targetEnd])) ++targetEnd;
    if (targetEnd == targetStart || targetEnd == length || line[targetEnd] != ' ') return false;
    size_t versionStart = SkipBlanks(line, targetEnd, length);
    // Exactly eight characters must remain, so trailing blanks after the version are refused.
    if (length - versionStart != 8) return false;
    m_version = ReadVersion(line + versionStart, 8);
    if (m_version == NET_HTTP_VERSION_NONE) return false;

    // The terminators replace the blanks after method and target. They have to be written before
    // strcmp and ParseRequestTarget, which both expect terminated strings.
    line[methodEnd] = '\0';
    line[targetEnd] = '\0';
    m_method = NET_HTTP_OTHER;
    for (const MethodName& known : kMethods) {
        // Method names are case-sensitive: "get" is a valid token but stays NET_HTTP_OTHER.
        if (std::strcmp(line, known.name) == 0) {
            m_method = known.code;
            break;
        }
    }
    m_uri = line + targetStart;
    return ParseRequestTarget(line + targetStart, targetEnd - targetStart, spare);
}

bool CNetHttpMessage::ParseRequestTarget(char* target, size_t length, char** spare) {
    // An absolute URL ("http://host:port/path") names its path after the authority.
    const char* pathStart = target;
    const char* scheme = std::strstr(target, "://");
    const char* firstSlash = std::strchr(target, '/');
    if (scheme && scheme < firstSlash) {
        pathStart = scheme + 3;
        while (*pathStart && *pathStart != '/' && *pathStart != '?') ++pathStart;
    }
    const char* question = std::strchr(pathStart, '?');
    size_t pathLength = question ? static_cast<size_t>(question - pathStart)
                                 : length - static_cast<size_t>(pathStart - target);
    char* out = *spare;
    if (pathStart != target && pathLength == 0) {
        out[0] = '/';
        pathLength = 1;
    } else {
        std::memcpy(out, pathStart, pathLength);
    }
    out[pathLength] = '\0';
    m_path = out;
    out += pathLength + 1;
    // m_query stays null without a question mark and is an empty string when nothing follows it,
    // so the two cases can be told apart.
    if (question) {
        size_t queryLength = length - static_cast<size_t>(question + 1 - target);
        std::memcpy(out, question + 1, queryLength);
        out[queryLength] = '\0';
        m_query = out;
        out += queryLength + 1;
    }
    *spare = out;
    return true;
}

bool CNetHttpMessage::ParseHeaderLine(char* line, size_t length, Header* header) {
    size_t nameEnd = 0;
    while (nameEnd < length && IsTokenChar(line[nameEnd])) ++nameEnd;
    // A folded line starts with a blank and so has no name: refused.
    if (nameEnd == 0 || nameEnd == length || line[nameEnd] != ':') return false;
    line[nameEnd] = '\0';
    size_t valueStart = SkipBlanks(line, nameEnd + 1, length);
    size_t valueEnd = length;
    while (valueEnd > valueStart && AsciiIsBlank(line[valueEnd - 1])) --valueEnd;
    line[valueEnd] = '\0';
    header->name = line;
    header->value = line + valueStart;
    return true;
}

const char* CNetHttpMessage::GetHeader(const char* name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < m_headerCount; ++i) {
        // With repeated names the first one wins; code that needs all of them, as for Connection,
        // walks the table itself.
        if (AsciiEqualNoCase(m_headers[i].name, name)) return m_headers[i].value;
    }
    return nullptr;
}

bool CNetHttpMessage::IsContentFeaturesRequested() {
    const char* value = GetHeader("getcontentFeatures.dlna.org");
    return value && std::strcmp(value, "1") == 0;
}

bool CNetHttpMessage::ReadBodyFraming() {
    bool haveLength = false;
    bool haveEncoding = false;
    for (uint32_t i = 0; i < m_headerCount; ++i) {
        const Header& h = m_headers[i];
        if (AsciiEqualNoCase(h.name, "Content-Length")) {
            size_t end = std::strlen(h.value);
            size_t pos = 0;
            int64_t value = 0;
            // The whole value must be digits, so "5, 5" is refused, whereas two separate headers
            // with the same length are accepted.
            if (!AsciiParseDecimal(h.value, end, &pos, std::numeric_limits<int64_t>::max(), &value) ||
                pos != end)
                return false;
            // Two different lengths leave the body's end open to interpretation.
            if (haveLength && value != m_contentLength) return false;
            m_contentLength = value;
            haveLength = true;
        } else if (AsciiEqualNoCase(h.name, "Transfer-Encoding")) {
            haveEncoding = true;
            ForEachListElement(h.value, [this](const char* b, size_t n) {
                // The last non-empty coding decides: "gzip, chunked" sets the flag, "chunked,
                // gzip" clears it.
                if (n > 0) m_chunked = ElementIs(b, n, "chunked");
                return true;
            });
        }
    }
    // Both framings at once is how requests are smuggled past a peer that reads the
    // other one.
    return !(haveLength && haveEncoding);
}

void CNetHttpMessage::ReadConnection() {
    bool close = false;
    bool keepAlive = false;
    for (uint32_t i = 0; i < m_headerCount; ++i) {
        if (!AsciiEqualNoCase(m_headers[i].name, "Connection")) continue;
        ForEachListElement(m_headers[i].value, [&](const char* b, size_t n) {
            if (ElementIs(b, n, "close")) close = true;
            if (ElementIs(b, n, "keep-alive")) keepAlive = true;
            return true;
        });
    }
    // Version 1.1 keeps the connection unless told to close, 1.0 needs an explicit keep-alive, and
    // close wins when both are named.
    m_keepAlive = !close && (m_version == NET_HTTP_VERSION_1_1 || keepAlive);
}

void CNetHttpMessage::ReadRange(const char* value) {
    size_t end = std::strlen(value);
    if (!AsciiStartsWithNoCase(value, end, "bytes")) return;
    size_t pos = SkipBlanks(value, 5, end);
    if (pos >= end || value[pos] != '=') return;
    const char* items = value + pos + 1;

    const char* item = nullptr;
    size_t itemLength = 0;
    int count = 0;
    ForEachListElement(items, [&](const char* b, size_t n) {
        if (n == 0) return true;
        item = b;
        itemLength = n;
        // Stops at the second non-empty element, which is enough to know that there are several.
        return ++count < 2;
    });
    // Several ranges would need a multipart answer; serving the whole entity is allowed.
    if (count != 1) return;

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    size_t p = 0;
    if (item[0] == '-') {
        p = 1;
        int64_t suffix = 0;
        // "bytes=-500" asks for the last 500 bytes and sets m_rangeSuffix alone; start and end
        // stay -1.
        if (AsciiParseDecimal(item, itemLength, &p, kMax, &suffix) && p == itemLength) m_rangeSuffix = suffix;
        return;
    }
    int64_t first = 0;
    if (!AsciiParseDecimal(item, itemLength, &p, kMax, &first)) return;
    p = SkipBlanks(item, p, itemLength);
    if (p >= itemLength || item[p] != '-') return;
    p = SkipBlanks(item, p + 1, itemLength);
    int64_t last = -1;
    if (p < itemLength) {
        if (!AsciiParseDecimal(item, itemLength, &p, kMax, &last) || p != itemLength) return;
        // "bytes=9-5" is dropped as a whole. "bytes=500-" keeps last at -1, which marks an open
        // end, and both fields are set only once the item has proved valid.
        if (last < first) return;
    }
    m_rangeStart = first;
    m_rangeEnd = last;
}

void CNetHttpMessage::ReadTimeSeek(const char* value) {
    size_t end = std::strlen(value);
    if (!AsciiStartsWithNoCase(value, end, "npt")) return;
    size_t pos = SkipBlanks(value, 3, end);
    if (pos >= end || value[pos] != '=') return;
    pos = SkipBlanks(value, pos + 1, end);
    double start = 0.0;
    if (!ReadNptTime(value, end, &pos, &start)) return;
    pos = SkipBlanks(value, pos, end);
    if (pos >= end || value[pos] != '-') return;
    pos = SkipBlanks(value, pos + 1, end);
    double stop = -1.0;
    // "npt=0:01:30-" gives start 90 and leaves stop at -1, the mark for an open end. A slash
    // directly after the dash is read the same way.
    if (pos < end && value[pos] != '/') {
        if (!ReadNptTime(value, end, &pos, &stop)) return;
        pos = SkipBlanks(value, pos, end);
        if (stop < start) return;
    }
    // An instance duration ("/120") may follow; it is not needed.
    if (pos < end && value[pos] != '/') return;
    m_seekStart = start;
    m_seekEnd = stop;
}

void CNetHttpMessage::ReadTimeout(const char* value) {
    size_t end = std::strlen(value);
    if (!AsciiStartsWithNoCase(value, end, "Second-")) return;
    size_t pos = 7;
    int64_t seconds = 0;
    // "Second-" without digits, as in "Second-infinite", keeps the default set by Reset. Larger
    // numbers are cut to the maximum before the cast to 32 bits.
    if (AsciiParseDecimal(value, end, &pos, std::numeric_limits<int64_t>::max(), &seconds)) {
        m_timeout = seconds > NET_HTTP_MAX_TIMEOUT ? NET_HTTP_MAX_TIMEOUT : static_cast<uint32_t>(seconds);
    } else if (pos > 7) {
        m_timeout = NET_HTTP_MAX_TIMEOUT;  // digits beyond 64 bits
    }
}

void CNetHttpMessage::ReadSoapAction(const char* value, char** spare) {
    size_t length = std::strlen(value);
    // A lone quote has length 1 and is kept as it stands. For a quoted value of length 5, three
    // characters and a NUL are written and *spare advances by 4; the header's own value keeps its
    // quotes.
    if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
        char* out = *spare;
        std::memcpy(out, value + 1, length - 2);
        out[length - 2] = '\0';
        *spare = out + length - 1;
        m_soapAction = out;
    } else {
        m_soapAction = value;
    }
}

// The new message holds the state set by Reset until Parse is called on it.
Quorvan::Nevrasca::INetHttpMessage* NetCreateHttpMessage(UpnpGetApiFunc getApi) {
    return NewNetObject<CNetHttpMessage>(NetMemory::From(getApi));
}
