#pragma once
// The header block of every HTTP response the stack sends: status line, dates, cache
// lines, length and range lines (bytes, or DLNA time-seek ranges in milliseconds) and
// the caller's own header lines.
#include <cstdint>

struct HttpResponseHead {
    int32_t status = 200;
    const char* reason = nullptr;       // reason phrase of the status
    const char* server = nullptr;       // "Server" value
    const char* contentType = nullptr;  // NULL: the short header (status, Server, Connection)
    bool close = false;                 // "Connection: Close" rather than "Keep-Alive"
    int64_t length = 0;                 // entity size (ms in time mode); 0 or less: none
    int64_t rangeStart = -1;            // a range exists when start >= 0 and end >= start
    int64_t rangeEnd = -1;
    bool timeMode = false;
    const char* extraHeaders = nullptr; // whole header lines, or NULL
    int64_t now = 0;                    // seconds since 1970, for DATE
    int64_t lastModified = 0;           // seconds since 1970, for LAST-MODIFIED
};

// The most a header block may take.
constexpr uint32_t kHttpResponseHeaderLimit = 16384;

// Writes the block, up to and including its empty line, into buffer (size bytes: the
// block takes at most size - 1, and a NUL follows it). Returns its length, or 0 when it
// would not fit,
// or when a value (reason, server, content type) holds a CR or LF, or the extra lines
// are not whole CRLF-ended "name: value" lines: such input could add headers of its own
// or end the block early.
uint32_t ComposeHttpResponseHeader(const HttpResponseHead& head, char* buffer, uint32_t size);

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970 (English names, UTC), into
// out (at least 30 bytes). Returns the text's length.
uint32_t FormatHttpDate(int64_t seconds, char* out, uint32_t size);

// Seconds since 1970, now.
int64_t HttpNowSeconds();
