// The header parser every request, response and SSDP datagram goes through: the whole
// input as one header block, and every getter asked, as the connections and the
// discoverer ask them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "INetHttpMessage.h"

using Quorvan::Nevrasca::INetHttpMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    static INetHttpMessage* message = NetCreateHttpMessage(nullptr);
    const auto length = static_cast<uint32_t>(size);
    NetIsCompleteHttpMessage(data, length);
    if (message->Parse(data, length, 0) != 0) return 0;
    message->GetMethod();
    message->GetVersion();
    message->GetHeaderLength();
    message->GetUri();
    message->GetPath();
    message->GetQuery();
    message->GetStatusCode();
    message->GetUserAgent();
    message->GetContentLength();
    message->GetRangeStart();
    message->GetRangeEnd();
    message->GetRangeSuffixLength();
    message->GetTimeSeekStart();
    message->GetTimeSeekEnd();
    message->IsChunked();
    message->GetCallback();
    message->GetSid();
    message->GetTimeout();
    message->GetSoapAction();
    message->IsKeepAlive();
    message->GetLocation();
    message->GetHeader("X-Fuzz");
    for (const char* text : {message->GetNt(), message->GetNts(), message->GetUsn(), message->GetSt(),
                             message->GetMan(), message->GetMx(), message->GetHost(), message->GetSeq(),
                             message->GetServer(), message->GetContentType(), message->GetTransferMode()}) {
        // Every text the message hands out is terminated within its own memory.
        if (text) while (*text) ++text;
    }
    message->IsContentFeaturesRequested();
    return 0;
}
