// Datagrams on port 1900 as the discoverer handles them: parsed, read as a search or as
// device news, and the news applied to a device record as the discoverer applies it (its
// LOCATIONs, its sender, the state of the announced part), without fetching anything.
#include <cstddef>
#include <cstdint>

#include "INetHttpMessage.h"
#include "core/description/CUpnpDeviceDescriptorRecognizer.h"
#include "core/ssdp/SsdpDatagram.h"
#include "support/FakeInterfaceList.h"

using Quorvan::Nevrasca::INetHttpMessage;
using namespace Quorvan::Nevrasca::UpnpStack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 92672) return 0;  // the receive buffer
    static INetHttpMessage* message = NetCreateHttpMessage(nullptr);
    static const sockaddr_in6 local = MakeAddress("192.168.1.10", 1900);
    if (message->Parse(data, static_cast<uint32_t>(size), 0) != 0) return 0;
    UpnpSearchRequest request;
    ReadSsdpSearch(message, "192.168.1.20", 40000, AsSockaddr(local), &request);
    SsdpDeviceNews news;
    if (!ReadSsdpDeviceNews(message, &news)) return 0;
    CUpnpDeviceDescriptorRecognizer* record = CUpnpDeviceDescriptorRecognizer::Create(nullptr);
    if (!record) return 0;
    char udn[256];
    if (news.udnLength < sizeof(udn)) {
        for (size_t i = 0; i < news.udnLength; ++i) udn[i] = news.usn[i];
        udn[news.udnLength] = '\0';
        record->SetUdn(udn);
        record->MatchesUdn(udn);
    }
    record->AppendLocation(news.location);
    record->AddLocationIfNew(news.location);
    record->AddLocationIfNew("http://[fe80::1]:80/d.xml");
    record->AddSourceAddress("192.168.1.20", 40000, 0);
    if (!news.byebye) record->SetElementState(nullptr, UPNP_STATE_ALIVE);
    record->SetElementState(news.type, news.byebye ? UPNP_STATE_GONE : UPNP_STATE_ALIVE);
    record->IsAlive();
    record->HasNonLoopbackLocation();
    delete record;
    return 0;
}
