/*
 * Turns a message's header, and whatever bytes came after it, into one whole body in a growing
 * buffer. Read picks the framing from the parsed header and runs one of three readers. These use
 * up the m_pending window before they call Recv, and append to m_body through Reserve. ReadChunked
 * alternates ReadLine and ReadExactly on the same window, so each must leave behind the bytes that
 * are not its own. A reader serves one Read, as its lengths are not reset.
 */
#include "core/http/CHttpBodyReader.h"

#include <algorithm>
#include <cstring>

#include "INetHttpMessage.h"

using Quorvan::Nevrasca::INetHttpMessage;
using Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "1a", "1a;name=value", "1a ; name": the size, or false for anything else and for a
// size beyond the cap (checked digit by digit, so no size can wrap).
bool ParseChunkSize(const char* line, uint32_t length, uint64_t* size) {
    uint32_t i = 0;
    uint64_t value = 0;
    for (; i < length && HexValue(line[i]) >= 0; ++i) {
        // For "1a" the value is 1, then 1 * 16 + 10 = 26.
        value = value * 16 + static_cast<uint64_t>(HexValue(line[i]));
        if (value > CHttpBodyReader::kMaxBody) return false;
    }
    // Without a digit the line is malformed; taken as size 0 it would end the body early.
    if (i == 0) return false;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < length && line[i] != ';') return false;
    *size = value;
    return true;
}

}  // namespace

// The floor of 16 keeps room for a chunk-size line even when the caller passes 0.
CHttpBodyReader::CHttpBodyReader(const HostMemory& memory, IUpnpClientHandler* connection,
                                 uint32_t stepSize)
    : m_memory(memory), m_connection(connection), m_stepSize(std::max<uint32_t>(stepSize, 16)) {}

CHttpBodyReader::~CHttpBodyReader() {
    if (m_scratch) m_memory.free(m_scratch);
    if (m_body) m_memory.free(m_body);
}

char* CHttpBodyReader::Read(const char* message, uint32_t length, uint32_t* bodyLength) {
    if (bodyLength) *bodyLength = 0;
    if (!message || !m_connection) return nullptr;
    INetHttpMessage* parser = NetCreateHttpMessage(m_memory.getApi);
    if (!parser) return nullptr;
    // A header longer than the message would make the subtraction for m_pendingLength wrap.
    if (parser->Parse(message, length, 0) != 0 || parser->GetHeaderLength() > length) {
        parser->Release();
        return nullptr;
    }
    const bool chunked = parser->IsChunked();
    const int64_t contentLength = parser->GetContentLength();
    // A missing length and a length of 0 must be told apart: only the first lets a response run
    // until the close.
    const bool lengthGiven = parser->GetHeader("Content-Length") != nullptr;
    const bool isResponse = parser->GetMethod() == NET_HTTP_RESPONSE;
    const uint32_t headerLength = parser->GetHeaderLength();
    parser->Release();

    m_pending = message + headerLength;
    m_pendingLength = length - headerLength;
    bool ok;
    if (chunked)
        ok = ReadChunked();
    else if (contentLength > 0)
        ok = static_cast<uint64_t>(contentLength) <= kMaxBody &&
             ReadExactly(static_cast<uint64_t>(contentLength));
    else if (!lengthGiven && isResponse)
        ok = ReadUntilClose();
    else
        ok = false;  // "Content-Length: 0", or a request without a length: no body

    if (!ok || m_bodyLength == 0 || !m_body) return nullptr;
    // Reserve allots one byte beyond the body, so the terminator fits.
    m_body[m_bodyLength] = '\0';
    if (bodyLength) *bodyLength = static_cast<uint32_t>(m_bodyLength);
    char* body = m_body;
    m_body = nullptr;
    return body;
}

// Makes room for total bytes and a terminator. From a capacity of 101, a total of 150 gives
// max(202, 151) = 202. The limit is one above kMaxBody because ReadUntilClose asks for one byte
// past the cap. On failure the old buffer stays.
bool CHttpBodyReader::Reserve(uint64_t total) {
    if (total > kMaxBody + 1) return false;
    if (total + 1 <= m_capacity) return true;
    const uint64_t capacity = std::min(std::max(m_capacity * 2, total + 1), kMaxBody + 2);
    auto* grown = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(capacity)));
    if (!grown) return false;
    if (m_bodyLength) std::memcpy(grown, m_body, m_bodyLength);
    if (m_body) m_memory.free(m_body);
    m_body = grown;
    m_capacity = capacity;
    return true;
}

void CHttpBodyReader::Consume(uint32_t count) {
    m_pending += count;
    m_pendingLength -= count;
}

bool CHttpBodyReader::ReadExactly(uint64_t size) {
    // The sum is checked, so many chunks together cannot pass the cap either.
    if (m_bodyLength + size > kMaxBody || !Reserve(m_bodyLength + size)) return false;
    const uint32_t buffered = static_cast<uint32_t>(std::min<uint64_t>(m_pendingLength, size));
    std::memcpy(m_body + m_bodyLength, m_pending, buffered);
    Consume(buffered);
    m_bodyLength += buffered;
    uint64_t left = size - buffered;
    while (left > 0) {
        uint32_t got = 0;
        // Asking for no more than is left keeps the bytes after a chunk out of the body; ReadLine
        // receives them.
        if (m_connection->Recv(m_body + m_bodyLength, static_cast<uint32_t>(left), &got) != 0)
            return false;
        m_bodyLength += got;
        left -= std::min<uint64_t>(got, left);
    }
    return true;
}

bool CHttpBodyReader::ReadUntilClose() {
    if (m_pendingLength > kMaxBody || !ReadExactly(m_pendingLength)) return false;
    for (;;) {
        // One byte past the cap is asked for, so an oversize body shows as such.
        const uint64_t room = kMaxBody + 1 - m_bodyLength;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(m_stepSize, room));
        if (want == 0 || !Reserve(m_bodyLength + want)) return false;
        uint32_t got = 0;
        if (m_connection->Recv(m_body + m_bodyLength, want, &got) != 0) return true;  // closed
        m_bodyLength += got;
        if (m_bodyLength > kMaxBody) return false;
    }
}

// The line is not copied out: it points into the caller's message or the scratch buffer, and holds
// only until the next ReadLine, which may overwrite it.
bool CHttpBodyReader::ReadLine(const char** line, uint32_t* lineLength) {
    for (;;) {
        const auto* end = static_cast<const char*>(std::memchr(m_pending, '\n', m_pendingLength));
        if (end) {
            uint32_t length = static_cast<uint32_t>(end - m_pending);
            *line = m_pending;
            Consume(length + 1);
            if (length > 0 && (*line)[length - 1] == '\r') --length;
            *lineLength = length;
            return true;
        }
        // Keep the partial line at the front of the scratch buffer and receive after it.
        if (m_pendingLength >= m_stepSize) return false;  // a line that does not fit
        if (!m_scratch) {
            m_scratch = static_cast<char*>(m_memory.malloc(m_stepSize));
            if (!m_scratch) return false;
        }
        // m_pending may already point into the scratch buffer, so the two ranges can overlap.
        std::memmove(m_scratch, m_pending, m_pendingLength);
        m_pending = m_scratch;
        uint32_t got = 0;
        if (m_connection->Recv(m_scratch + m_pendingLength, m_stepSize - m_pendingLength, &got) != 0)
            return false;
        m_pendingLength += got;
    }
}

// For "5\r\nhello\r\n0\r\n\r\n": size 5, five bytes, the empty line after them, size 0, then the
// empty line that ends the trailer.
bool CHttpBodyReader::ReadChunked() {
    const char* line;
    uint32_t length;
    for (;;) {
        uint64_t size = 0;
        if (!ReadLine(&line, &length) || !ParseChunkSize(line, length, &size)) return false;
        if (size == 0) break;
        if (!ReadExactly(size)) return false;
        if (!ReadLine(&line, &length) || length != 0) return false;  // the CRLF after the data
    }
    // Trailer fields up to the empty line; their values are not used.
    do {
        if (!ReadLine(&line, &length)) return false;
    } while (length != 0);
    return true;
}
