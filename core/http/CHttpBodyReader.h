#pragma once
// Reads the body of one HTTP message for a connection: the bytes that came with the
// header first, then more through the connection's Recv. Handles Content-Length,
// chunked transfer coding (extensions and trailers are passed over) and, for
// responses, a body that runs until the peer closes. Bodies are capped at 16 MiB and
// grow geometrically, so many small chunks cost linear time.
#include <cstdint>

#include "IUpnpClientHandler.h"
#include "core/base/CQVStdAllocator.h"

class CHttpBodyReader {
public:
    static constexpr uint64_t kMaxBody = 16777216;

    // stepSize: the most one Recv asks for, and the room a chunk-size line must fit in.
    CHttpBodyReader(const HostMemory& memory,
                    Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection,
                    uint32_t stepSize);
    ~CHttpBodyReader();
    CHttpBodyReader(const CHttpBodyReader&) = delete;
    CHttpBodyReader& operator=(const CHttpBodyReader&) = delete;

    // The NUL-terminated body (from the host's malloc, the caller frees it) of the
    // message in message[0..length), or NULL: unparsable header, no body, an empty
    // body, a body beyond the cap, a malformed chunk, or a receive that failed before
    // the body was whole.
    char* Read(const char* message, uint32_t length, uint32_t* bodyLength);

private:
    bool ReadExactly(uint64_t size);
    bool ReadUntilClose();
    bool ReadChunked();
    bool ReadLine(const char** line, uint32_t* lineLength);
    bool Reserve(uint64_t total);
    void Consume(uint32_t count);

    HostMemory m_memory;
    Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* m_connection;
    uint32_t m_stepSize;
    // Bytes taken in but not yet used: in the caller's message, or in the scratch buffer.
    const char* m_pending = nullptr;
    uint32_t m_pendingLength = 0;
    char* m_scratch = nullptr;
    char* m_body = nullptr;
    uint64_t m_bodyLength = 0;
    uint64_t m_capacity = 0;
};
