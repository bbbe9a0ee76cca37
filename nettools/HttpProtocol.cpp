/*
 * Finds where an HTTP/1.x header block starts and ends in a received buffer, and maps status codes
 * to reason phrases. The completeness test relies on the block search, which first steps over
 * leading empty lines. Nothing is stored between calls, so a caller whose block is incomplete asks
 * again with the longer buffer.
 */
#include "HttpProtocol.h"

#include <cstring>

#include "INetHttpMessage.h"

size_t HttpSkipLeadingEmptyLines(const char* data, size_t length) {
    size_t start = 0;
    while (start + 1 < length && data[start] == '\r' && data[start + 1] == '\n') start += 2;
    return start;
}

size_t HttpFindHeaderBlockEnd(const char* data, size_t length) {
    // Without this skip, the empty lines before the request could pass for the terminator. A
    // buffer of nothing but CRLF pairs therefore counts as incomplete.
    size_t start = HttpSkipLeadingEmptyLines(data, length);
    // Every LF of the terminator is preceded by CR; look for LF and check around it.
    size_t i = start + 3;
    while (i < length) {
        const void* lf = std::memchr(data + i, '\n', length - i);
        if (!lf) return 0;
        i = static_cast<size_t>(static_cast<const char*>(lf) - data);
        // For CRLF, "GET / HTTP/1.1", CRLF CRLF, start is 2; the LF at 17 fails, the one at 19
        // matches, and 20 is returned.
        if (data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r') return i + 1;
        ++i;
    }
    return 0;
}

bool NetIsCompleteHttpMessage(const void* bytes, uint32_t length) {
    if (!bytes) return false;
    return HttpFindHeaderBlockEnd(static_cast<const char*>(bytes), length) != 0;
}

const char* NetGetHttpReasonPhrase(int32_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request-URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        // Callers must handle NULL for a code not listed.
        default: return nullptr;
    }
}
