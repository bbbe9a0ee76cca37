/*
 * Holds the parsed form of one HTTP message header, filled by Parse and read through the getters.
 * Start line results, body framing, ranges, seek times, timeout and SOAP action sit in typed
 * fields that their getters return directly. The plain text headers, from User-Agent to
 * transferMode.dlna.org, have no field: their getters go through GetHeader by name on each call.
 * Texts are handed out as const pointers and stay the property of the message.
 */
#pragma once
// The library's HTTP/1.x header parser. Parse copies the header block into one block of
// host memory, cuts it into NUL-terminated names and values in place, and reads the
// headers the stack asks for once, so the getters cost nothing.
#include <cstddef>
#include <cstdint>

#include "CNetObject.h"
#include "INetHttpMessage.h"

class CNetHttpMessage : public CNetObjectOf<Quorvan::Nevrasca::INetHttpMessage> {
public:
    explicit CNetHttpMessage(const NetMemory& memory);
    ~CNetHttpMessage() override;

    int32_t Parse(const void* bytes, uint32_t length, int32_t flags) override;
    int32_t GetMethod() override { return m_method; }
    int32_t GetVersion() override { return m_version; }
    uint32_t GetHeaderLength() override { return m_headerLength; }
    const char* GetUri() override { return m_uri; }
    const char* GetPath() override { return m_path; }
    const char* GetQuery() override { return m_query; }
    int32_t GetStatusCode() override { return m_status; }
    const char* GetUserAgent() override { return GetHeader("User-Agent"); }
    int64_t GetContentLength() override { return m_contentLength; }
    int64_t GetRangeStart() override { return m_rangeStart; }
    int64_t GetRangeEnd() override { return m_rangeEnd; }
    double GetTimeSeekStart() override { return m_seekStart; }
    double GetTimeSeekEnd() override { return m_seekEnd; }
    bool IsChunked() override { return m_chunked; }
    const char* GetCallback() override { return GetHeader("CALLBACK"); }
    const char* GetSid() override { return GetHeader("SID"); }
    uint32_t GetTimeout() override { return m_timeout; }
    const char* GetSoapAction() override { return m_soapAction; }
    bool IsKeepAlive() override { return m_keepAlive; }
    const char* GetLocation() override { return GetHeader("LOCATION"); }

    // The shared lookup behind the text getters. They pass names in differing case (SID, Server,
    // transferMode.dlna.org), so a change in how names are compared reaches them all.
    const char* GetHeader(const char* name) override;
    // A range such as bytes=-500 asks for the last 500 bytes and has no start, so the suffix
    // length is kept apart from start and end.
    int64_t GetRangeSuffixLength() override { return m_rangeSuffix; }
    const char* GetNt() override { return GetHeader("NT"); }
    const char* GetNts() override { return GetHeader("NTS"); }
    const char* GetUsn() override { return GetHeader("USN"); }
    const char* GetSt() override { return GetHeader("ST"); }
    const char* GetMan() override { return GetHeader("MAN"); }
    const char* GetMx() override { return GetHeader("MX"); }
    const char* GetHost() override { return GetHeader("HOST"); }
    const char* GetSeq() override { return GetHeader("SEQ"); }
    const char* GetServer() override { return GetHeader("Server"); }
    const char* GetContentType() override { return GetHeader("Content-Type"); }
    const char* GetTransferMode() override { return GetHeader("transferMode.dlna.org"); }
    bool IsContentFeaturesRequested() override;

private:
    // Owns nothing: both members are plain pointers to text kept elsewhere.
    struct Header {
        const char* name;
        const char* value;
    };

    void Reset();
    bool ParseStartLine(char* line, size_t length, char** spare);
    bool ParseRequestTarget(char* target, size_t length, char** spare);
    bool ParseHeaderLine(char* line, size_t length, Header* header);
    // Returns bool, so bad framing can be reported to the caller; the void readers below have no
    // such result.
    bool ReadBodyFraming();
    void ReadConnection();
    void ReadRange(const char* value);
    void ReadTimeSeek(const char* value);
    void ReadTimeout(const char* value);
    void ReadSoapAction(const char* value, char** spare);

    NetMemory m_memory;
    void* m_block;  // the header array, the copied header block and derived texts
    // Points at the array inside m_block, so it is not an allocation of its own to be freed.
    Header* m_headers;
    uint32_t m_headerCount;

    int32_t m_method;
    int32_t m_version;
    int32_t m_status;
    uint32_t m_headerLength;
    const char* m_uri;
    const char* m_path;
    const char* m_query;
    const char* m_soapAction;
    // Signed 64 bits, like the range fields, because bodies can pass 4 GiB; the header length
    // needs only 32.
    int64_t m_contentLength;
    int64_t m_rangeStart;
    int64_t m_rangeEnd;
    int64_t m_rangeSuffix;
    double m_seekStart;
    double m_seekEnd;
    uint32_t m_timeout;
    bool m_chunked;
    bool m_keepAlive;
};
