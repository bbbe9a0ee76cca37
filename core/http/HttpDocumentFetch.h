#pragma once
// One synchronous HTTP GET of a small document (a device or service description): a
// connection of its own, "Connection: Close", and the whole answer in one buffer.
#include <cstdint>

#include "core/base/CQVStdAllocator.h"

// The answer of a fetch, in the memory it was fetched with; freed with the object.
class FetchedDocument {
public:
    explicit FetchedDocument(const HostMemory& memory) : m_memory(memory) {}
    ~FetchedDocument();
    FetchedDocument(const FetchedDocument&) = delete;
    FetchedDocument& operator=(const FetchedDocument&) = delete;

    const char* Body() const { return m_bodyLength ? m_data + m_bodyOffset : nullptr; }
    uint32_t BodyLength() const { return m_bodyLength; }

private:
    friend int32_t FetchHttpDocument(const char*, uint16_t, const char*, int32_t, int64_t,
                                     FetchedDocument*);
    HostMemory m_memory;
    char* m_data = nullptr;
    uint32_t m_bodyOffset = 0;
    uint32_t m_bodyLength = 0;
};

// Header and body together may take this many bytes.
constexpr uint32_t kFetchedDocumentLimit = 65535;

// A single document may take this long to arrive.
constexpr int64_t kFetchTimeLimitMs = 10000;

// GETs target from host (numeric, an IPv6 zone allowed) and port. Each wait of the
// connection lasts at most waitSeconds; no new wait starts after deadlineMs (monotonic
// milliseconds; 0: kFetchTimeLimitMs from now) or past that limit. 0 with the
// body in document, or -1: no connection, the request does not fit, a status other than
// 200, a Content-Length that is missing, 0 or beyond the limit, or an answer cut short.
int32_t FetchHttpDocument(const char* host, uint16_t port, const char* target, int32_t waitSeconds,
                          int64_t deadlineMs, FetchedDocument* document);
