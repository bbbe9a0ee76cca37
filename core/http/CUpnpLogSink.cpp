/*
 * Formats a log line and passes it to the logger last set, if there is one, with the peer's
 * address in front when it can be written as text.
 */
#include "core/http/CUpnpLogSink.h"

#include <cstdio>

#include "NetAddress.h"
#include "core/http/LogText.h"

using Quorvan::Nevrasca::UpnpStack::IUpnpLogger;

namespace {
constexpr uint32_t kPeerTextSize = 128;
}  // namespace

// A size of 0 or above kMaxTextSize becomes kMaxTextSize, so FormatLogLine is never given more
// than LogV's text array holds.
CUpnpLogSink::CUpnpLogSink(uint32_t textSize)
    : m_textSize(textSize == 0 || textSize > kMaxTextSize ? kMaxTextSize : textSize) {
    OsMutexInit(&m_lock);
}

CUpnpLogSink::~CUpnpLogSink() {
    Set(nullptr, nullptr);
    OsMutexDestroy(&m_lock);
}

void CUpnpLogSink::Set(IUpnpLogger* logger, void* context) {
    OsLockGuard guard(m_lock);
    // AddRef comes before Release, so setting the logger already held cannot drop its last
    // reference.
    if (logger) logger->AddRef();
    if (m_logger) m_logger->Release();
    m_logger = logger;
    m_context = context;
}

void CUpnpLogSink::Log(const sockaddr* peer, int32_t level, const void* data, uint32_t dataLength,
                       const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(peer, level, data, dataLength, format, args);
    va_end(args);
}

void CUpnpLogSink::LogV(const sockaddr* peer, int32_t level, const void* data, uint32_t dataLength,
                        const char* format, va_list args) {
    // Held until the logger's call returns, so a Set on another thread cannot release the logger
    // midway.
    OsLockGuard guard(m_lock);
    if (!m_logger) return;
    char text[kMaxTextSize];
    // Texts from the network come as arguments: their control characters are escaped.
    FormatLogLine(text, m_textSize, format, args);
    char address[kPeerTextSize];
    if (peer && NetAddressToString(0, peer, address, sizeof(address)) == 0 && address[0])
        m_logger->Log(m_context, level, data, dataLength, "% 16s\t%s", address, text);
    else
        m_logger->Log(m_context, level, data, dataLength, "%s", text);
}
