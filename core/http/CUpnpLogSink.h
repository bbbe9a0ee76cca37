#pragma once
// The host's logger as every object of the stack holds it: a reference, the context word
// handed back on every call, and a leaf lock, so that lines may come from any thread
// while the logger is replaced. A line about a peer starts with its address ("% 16s\t").
// Control characters of the texts a line is formatted from are escaped (LogText.h).
#include <cstdarg>
#include <cstdint>

#include "IUpnpLogger.h"
#include "core/platform/OsPrimitives.h"

struct sockaddr;

// The levels hosts are told about in IUpnpLogger.
enum UpnpLogLevel : int32_t {
    UPNP_LOG_ERROR = 2,       // malformed, unhandled or failed requests, refused subscriptions
    UPNP_LOG_WARNING = 3,     // dropped events
    UPNP_LOG_INFO = 4,        // start and stop, results of requests, subscription changes
    UPNP_LOG_REQUEST = 5,     // requests and the documents answered or sent
    UPNP_LOG_CONNECTION = 6,  // connections, disconnections, stream requests
};

class CUpnpLogSink {
public:
    // Lines longer than textSize - 1 bytes are cut there.
    explicit CUpnpLogSink(uint32_t textSize);
    ~CUpnpLogSink();
    CUpnpLogSink(const CUpnpLogSink&) = delete;
    CUpnpLogSink& operator=(const CUpnpLogSink&) = delete;

    // References logger (NULL: no more lines) and releases the one before.
    void Set(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context);

    // One line; with a peer whose address has a text, that text comes first.
    void Log(const sockaddr* peer, int32_t level, const void* data, uint32_t dataLength, const char* format,
             ...) __attribute__((format(printf, 6, 7)));
    void LogV(const sockaddr* peer, int32_t level, const void* data, uint32_t dataLength, const char* format,
              va_list args);

private:
    static constexpr uint32_t kMaxTextSize = 16384;
    const uint32_t m_textSize;
    OsMutex m_lock;
    Quorvan::Nevrasca::UpnpStack::IUpnpLogger* m_logger = nullptr;
    void* m_context = nullptr;
};
