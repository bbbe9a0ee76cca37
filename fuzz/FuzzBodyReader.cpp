// The body reader of the connections (Content-Length, chunked, until close). The input:
// two bytes choosing how much of the rest came with the header block and the largest
// piece one receive hands over, then the message itself; what did not come with the
// header arrives through the connection's receives, piece by piece, then the peer closes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IUpnpClientHandler.h"
#include "core/http/CHttpBodyReader.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

class FuzzConnection : public IUpnpClientHandler {
public:
    FuzzConnection(const uint8_t* data, size_t size, uint32_t piece) : m_data(data), m_size(size), m_piece(piece) {}
    const char* GetPeerAddress() override { return "127.0.0.1"; }
    uint16_t GetPeerPort() override { return 40000; }
    const char* GetClientInfo(int32_t* kind) override {
        if (kind) *kind = 0;
        return nullptr;
    }
    const char16_t* GetStreamSourceName() override { return nullptr; }
    int32_t Start() override { return 0; }
    void Stop() override {}
    const sockaddr* GetLocalSockAddr() override { return nullptr; }
    const sockaddr* GetPeerSockAddr() override { return nullptr; }
    void SetCloseAfterResponse(bool) override {}
    int32_t SetUserData(uintptr_t) override { return 0; }
    int32_t GetUserData(uintptr_t*) override { return -1; }
    int32_t Recv(void* buffer, uint32_t size, uint32_t* received) override {
        if (m_size == 0) return -1;  // the peer has closed
        const size_t count = std::min<size_t>({m_size, size, m_piece});
        std::memcpy(buffer, m_data, count);
        m_data += count;
        m_size -= count;
        *received = static_cast<uint32_t>(count);
        return 0;
    }
    int32_t SendResponse(int32_t, const void*, int64_t, const char*, int64_t, int64_t, const char*, int64_t, bool,
                         bool) override {
        return -1;
    }
    int64_t SendStream(Quorvan::Nevrasca::INetStream*, bool, int64_t, int64_t, bool, const char*,
                       const char*) override {
        return -1;
    }
    int64_t Send(const void*, int64_t) override { return -1; }
    int32_t SendSoapFault(IUpnpService*, int32_t) override { return -1; }
    char* ReadBody(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void FreeBody(char*) override {}
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

private:
    const uint8_t* m_data;
    size_t m_size;
    uint32_t m_piece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > UINT32_MAX) return 0;
    const uint32_t piece = 1u + data[1] * 4u;
    data += 2;
    size -= 2;
    // The first byte's share of the message came with the header block.
    const size_t first = std::max<size_t>(size * data[-2] / 255, std::min<size_t>(size, 1));
    // The reader may look at the message as it came, never past it: a copy of its exact size.
    auto* message = new char[first];
    std::memcpy(message, data, first);
    FuzzConnection connection(data + first, size - first, piece);
    const HostMemory memory = HostMemory::Runtime();
    CHttpBodyReader reader(memory, &connection, 64);
    uint32_t length = 0;
    if (char* body = reader.Read(message, static_cast<uint32_t>(first), &length)) {
        if (body[length] != '\0') __builtin_trap();
        memory.free(body);
    }
    delete[] message;
    return 0;
}
