// CALLBACK texts of SUBSCRIBE requests as a service reads and checks them, against a
// made-up machine with an IPv4 subnet and IPv6 global and link-local addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/CQVStdAllocator.h"
#include "core/net/SubscriberAddress.h"
#include "core/soap/GenaCallback.h"
#include "support/FakeInterfaceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static FakeInterfaceList interfaces({"192.168.1.10/24", "2001:db8::10", "fe80::10%2"});
    static const sockaddr_in6 peers[] = {MakeAddress("192.168.1.20", 40000), MakeAddress("fe80::20%2", 40000)};
    static const sockaddr_in6 locals[] = {MakeAddress("192.168.1.10", 8200), MakeAddress("fe80::10%2", 8200)};
    // Headers come terminated, cut at the first NUL.
    const std::string callback(reinterpret_cast<const char*>(data), size);
    const HostMemory memory = HostMemory::Runtime();
    SocketAddressCopy address{};
    char* path = nullptr;
    if (!ReadGenaCallback(callback.c_str(), memory, &address, &path)) return 0;
    for (size_t i = 0; i < 2; ++i) {
        SocketAddressCopy scoped = address;
        TakePeerScope(&scoped, AsSockaddr(peers[i]));
        IsAllowedCallbackAddress(&interfaces, scoped.Get(), AsSockaddr(peers[i]), AsSockaddr(locals[i]));
    }
    memory.free(path);
    return 0;
}
