/*
 * Composes a response's header block as text, in one pass from the status line to the empty line.
 * The caller's texts are checked for line breaks first; a HeaderWriter then appends line after
 * line and remembers the first overflow, so lack of room is tested once, when the length is asked
 * for. Dates and time ranges are formatted here by integer arithmetic. The composer reads no
 * clock: the caller puts the time into head.now, for which HttpNowSeconds fits.
 */
#include "core/http/HttpResponseHeader.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IUpnpClientHandler.h"

namespace {

const char kNoCacheLines[] =
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate, max-age=0, proxy-revalidate, "
    "no-transform, private\r\n";

// Appends formatted text; once something does not fit, every later append fails too.
class HeaderWriter {
public:
    HeaderWriter(char* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}

    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        if (m_failed) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(m_buffer + m_used, m_size - m_used, format, args);
        va_end(args);
        // vsnprintf returns the length it needed without the NUL, so a result equal to the room
        // left is already cut. m_used stays below m_size, and the next append overwrites this
        // one's NUL.
        if (n < 0 || static_cast<uint32_t>(n) >= m_size - m_used)
            m_failed = true;
        else
            m_used += static_cast<uint32_t>(n);
    }

    // After a failure the buffer holds a partial block; the 0 tells the caller not to use it.
    uint32_t Length() const { return m_failed ? 0 : m_used; }

private:
    char* m_buffer;
    uint32_t m_size;
    uint32_t m_used = 0;
    bool m_failed = false;
};

bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// Whole "name: value" lines, each ended by CRLF (the last may end without one): no bare
// CR or LF, no empty line, no line without a name before its colon.
bool AreHeaderLines(const char* text) {
    const char* line = text;
    while (*line) {
        const char* end = std::strpbrk(line, "\r\n");
        const char* colon = std::strchr(line, ':');
        // A colon beyond the line's end belongs to a later line, so this one has no name. An empty
        // line fails here too.
        if (colon == line || !colon || (end && colon > end)) return false;
        if (!end) return true;
        // For a CR at the very end of the text, end[1] is the NUL, so this reads nothing past it.
        if (end[0] != '\r' || end[1] != '\n') return false;
        line = end + 2;
    }
    return true;
}

// Milliseconds as seconds with three decimals, by integer arithmetic: no locale can
// turn the point into a comma.
struct Seconds {
    char text[32];
    explicit Seconds(int64_t ms) {
        const char* sign = ms < 0 ? "-" : "";
        // Negating as unsigned also works for the smallest int64_t, whose magnitude no int64_t can
        // hold. 1500 gives "1.500", -250 gives "-0.250".
        const uint64_t magnitude = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
        std::snprintf(text, sizeof text, "%s%" PRIu64 ".%03u", sign, magnitude / 1000,
                      static_cast<unsigned>(magnitude % 1000));
    }
};

}  // namespace

int64_t HttpNowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t FormatHttpDate(int64_t seconds, char* out, uint32_t size) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
    // rest -1, which become day -1 and 86399, or 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const int weekday = static_cast<int>(((days % 7) + 7) % 7);  // 1970-01-01 was a Thursday
    // Civil date from a day count (proleptic Gregorian), after H. Hinnant.
    const int64_t z = days + 719468;
    // Eras are 400-year blocks of 146097 days, and years start on 1 March so that a leap day comes
    // last. For 784111777 seconds, days is 9075 and z 728543: era 4, doe 144155, yoe 394, doy 250,
    // mp 8, hence day 6, month 11, year 1994.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int n = std::snprintf(out, size, "%s, %02d %s %04" PRId64 " %02d:%02d:%02d GMT",
                                kDays[weekday], day, kMonths[month - 1], year,
                                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                                static_cast<int>(rest % 60));
    return n > 0 && static_cast<uint32_t>(n) < size ? static_cast<uint32_t>(n) : 0;
}

uint32_t ComposeHttpResponseHeader(const HttpResponseHead& head, char* buffer, uint32_t size) {
    if (!buffer || size == 0 || !head.reason) return 0;
    const char* server = head.server ? head.server : "";
    // A NULL content type passes this check and selects the short header below.
    if (HasLineBreak(head.reason) || HasLineBreak(server) || HasLineBreak(head.contentType))
        return 0;
    if (head.extraHeaders && !AreHeaderLines(head.extraHeaders)) return 0;

    HeaderWriter out(buffer, size);
    const char* connection = head.close ? "Close" : "Keep-Alive";
    out.Add("HTTP/1.1 %d %s\r\n", head.status, head.reason);
    if (head.contentType) {
        char now[128], modified[128];
        FormatHttpDate(head.now, now, sizeof now);
        // Without a modification time the answer counts as modified now.
        FormatHttpDate(head.lastModified > 0 ? head.lastModified : head.now, modified, sizeof modified);
        out.Add("Content-Type: %s\r\nDATE: %s\r\n", head.contentType, now);
        // SOAP answers carry the UPnP EXT line in place of a modification date.
        if (std::strcmp(head.contentType, UPNP_XML_CONTENT_TYPE) == 0)
            out.Add("EXT: \r\n");
        else
            out.Add("LAST-MODIFIED: %s\r\n", modified);
        out.Add("Server: %s\r\nConnection: %s\r\n%s", server, connection, kNoCacheLines);
    } else {
        out.Add("Server: %s\r\nConnection: %s\r\n", server, connection);
    }

    const bool hasRange = head.rangeStart >= 0 && head.rangeEnd >= head.rangeStart;
    // Time mode writes no Content-Length, since length and range are then milliseconds and not
    // bytes.
    if (head.timeMode) {
        if (head.length > 0) {
            const Seconds length(head.length);
            out.Add("availableSeekRange.dlna.org: 1 npt=0.000-%s\r\n"
                    "X-AvailableSeekRange: 1 npt=0.000-%s\r\n",
                    length.text, length.text);
        }
        // The temporaries live until the whole call ends, so their texts stay valid while Add
        // formats them.
        if (hasRange)
            out.Add("TimeSeekRange.dlna.org: npt=%s-%s/%s\r\n", Seconds(head.rangeStart).text,
                    Seconds(head.rangeEnd).text, Seconds(head.length).text);
    } else {
        if (hasRange || head.length > 0) {
            // Both ends of a range are included: 0 to 99 is 100 bytes. The full length goes only
            // into Content-Range.
            const int64_t length = hasRange ? head.rangeEnd - head.rangeStart + 1 : head.length;
            out.Add("Content-Length: %" PRId64 "\r\nAccept-Ranges: bytes\r\n", length);
        } else {
            // No entity: say so, or a keep-alive client waits for the close.
            out.Add("Content-Length: 0\r\n");
        }
        if (hasRange)
            out.Add("Content-Range: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", head.rangeStart,
                    head.rangeEnd, head.length);
    }
    if (head.extraHeaders && *head.extraHeaders) {
        const size_t n = std::strlen(head.extraHeaders);
        // AreHeaderLines lets the last line end without CRLF; it is added here, or the empty line
        // below would merely end that line and leave the block open.
        out.Add("%s%s", head.extraHeaders, head.extraHeaders[n - 1] == '\n' ? "" : "\r\n");
    }
    out.Add("\r\n");
    return out.Length();
}
