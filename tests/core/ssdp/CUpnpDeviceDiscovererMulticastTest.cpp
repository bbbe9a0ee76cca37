// The device discoverer on port 1900 inside the test network namespace: which searches
// reach local root devices, and what listeners hear from a scripted device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "INetSocket.h"
#include "IUpnpDeviceDiscoverer.h"
#include "core/platform/OsPrimitives.h"
#include "core/ssdp/CUpnpDeviceDiscoverer.h"
#include "support/CountingHost.h"
#include "support/LoopbackSockets.h"
#include "support/PeerProcess.h"
#include "support/RecordingConsumer.h"
#include "support/WaitUntil.h"

using Quorvan::Nevrasca::INetSocket;
using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kCms[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
// The scripted device's identity when no "as" step gives it another; the tests compare it with
// what the discoverer reports.
const char kUdn[] = "uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The script is looked up beside this source file through __FILE__, so the source tree must still
// be at the path used for compiling.
std::string FakeDevice() {
    std::string dir = __FILE__;
    return dir.substr(0, dir.rfind('/')) + "/fake_ssdp_device.py";
}

// Only the exact value "1" counts; unset or any other value makes the tests skip.
bool InTestNetwork() {
    const char* harness = std::getenv("QV_NETNS");
    return harness && std::strcmp(harness, "1") == 0;
}

// A started discoverer with the runtime's memory and one listener; NULL on failure.
IUpnpDeviceDiscoverer* StartDiscoverer(const char* bindAddress, RecordingConsumer& listener) {
    // The listener is handed over by address, so callers declare it before the discoverer and
    // release the discoverer first. On a failed Start the discoverer is released here, and callers
    // have just the null to check.
    IUpnpDeviceDiscoverer* discoverer = GetUpnpDeviceDiscovererInterface(nullptr);
    if (!discoverer) return nullptr;
    discoverer->AddListener(&listener);
    if (discoverer->Start(bindAddress, 0) == 0) return discoverer;
    discoverer->Release();
    return nullptr;
}

// Each header passed in must bring its own CRLF. The one appended here is the blank line that ends
// the message, so a header without its line end would leave the message unterminated.
std::string MSearch(const std::string& startLine, const std::string& headers) {
    return startLine + "\r\nHOST: 239.255.255.250:1900\r\n" + headers + "\r\n";
}

// Runs a started discoverer on loopback with one listener of each consumer kind, so a test can
// check both who hears an event and who does not. Memory is counted through CountingHost from
// before creation until after Release, which makes every test a leak check as well.
class DeviceDiscoverer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp still leads to TearDown, with m_discoverer and m_sender null; hence the
        // null checks there.
        if (!InTestNetwork()) GTEST_SKIP() << "needs tests/netns";
        CountingHost::Reset();
        m_discoverer = GetUpnpDeviceDiscovererInterface(CountingHost::Api);
        ASSERT_NE(m_discoverer, nullptr);
        // Listeners are added before Start so that the discoverer's first search and any early
        // device news reach them.
        for (RecordingConsumer* listener : {&m_root, &m_host, &m_controlPoint})
            ASSERT_EQ(m_discoverer->AddListener(listener), 0);
        EXPECT_EQ(m_discoverer->AddListener(nullptr), -2);
        ASSERT_EQ(m_discoverer->Start("127.0.0.1", 1), 0);
        EXPECT_EQ(m_discoverer->Start("127.0.0.1", 1), 0) << "a second Start changes nothing";
    }
    void TearDown() override {
        if (m_sender) m_sender->Destroy();
        if (!m_discoverer) return;
        // Stop comes before Release, and the live count is read last, when the discoverer should
        // have returned all it took from the host. Tests that stopped it themselves cause a second
        // Stop here, which has no effect.
        m_discoverer->Stop();
        m_discoverer->Release();
        EXPECT_EQ(CountingHost::Get().live.load(), 0);
    }
    // Our own ssdp:all reaches our own root-device listener: proof the loop is up.
    void WaitForOwnSearch() {
        // Waiting for a condition with an upper bound returns as soon as it holds, so 5000 costs
        // time only when the search never arrives.
        ASSERT_TRUE(WaitUntil([&] { return m_root.CountSearches("ssdp:all") > 0; }, 5000));
    }
    // The socket is opened on first use and then kept, so all datagrams of one test leave from the
    // same local port. The search test relies on this when it compares the reported port with the
    // returned one.
    uint16_t Send(const std::string& datagram) {
        if (!m_sender) {
            m_sender = NetCreateSocket(nullptr);
            EXPECT_EQ(m_sender->Open("239.255.255.250", 1900, "127.0.0.1", 0, 1, 1, NET_PROTOCOL_UDP,
                                     NET_KIND_DATAGRAM),
                      NET_RESULT_DONE);
        }
        uint32_t sent = 0;
        EXPECT_EQ(m_sender->SendTo(datagram.data(), static_cast<uint32_t>(datagram.size()), &sent),
                  NET_RESULT_DONE);
        return LocalPort(m_sender);
    }

    IUpnpDeviceDiscoverer* m_discoverer = nullptr;
    // As members, the consumers are destroyed after TearDown has released the discoverer that
    // holds their addresses.
    RecordingConsumer m_root{UPNP_CONSUMER_ROOT_DEVICE};
    RecordingConsumer m_host{UPNP_CONSUMER_HOST_LISTENER};
    RecordingConsumer m_controlPoint{UPNP_CONSUMER_CONTROL_POINT};
    INetSocket* m_sender = nullptr;
};

TEST_F(DeviceDiscoverer, SearchesReachRootDevicesOnlyWhenWellFormed) {
    WaitForOwnSearch();
    const std::string man = "MAN: \"ssdp:discover\"\r\n";
    const std::string longTarget = "urn:test:" + std::string(252, 'l');  // 261 characters
    // The rows mark the borders. A target of 261 characters is heard and one of 262 is dropped.
    // MAN is compared without regard to case but needs its quotes. MX needs a leading positive
    // number: "1s" passes, while 0, -1, a word or no MX at all do not. An empty ST, another
    // request URI, HTTP/1.0 or a header line without a colon also silences the search.
    const struct {
        std::string target;
        std::string datagram;
        bool heard;
    } cases[] = {
        {"urn:test:plain", MSearch("M-SEARCH * HTTP/1.1", man + "MX: 1\r\nST: urn:test:plain\r\n"), true},
        {"urn:test:caps", MSearch("M-SEARCH * HTTP/1.1", "MAN: \"SSDP:DISCOVER\"\r\nMX: 1\r\nST: urn:test:caps\r\n"), true},
        {"urn:test:digits", MSearch("M-SEARCH * HTTP/1.1", man + "MX: 1s\r\nST: urn:test:digits\r\n"), true},
        {longTarget, MSearch("M-SEARCH * HTTP/1.1", man + "MX: 1\r\nST: " + longTarget + "\r\n"), true},
        {longTarget + "x", MSearch("M-SEARCH * HTTP/1.1", man + "MX: 1\r\nST: " + longTarget + "x\r\n"), false},
        {"urn:test:uri", MSearch("M-SEARCH / HTTP/1.1", man + "MX: 1\r\nST: urn:test:uri\r\n"), false},
        {"urn:test:http10", MSearch("M-SEARCH * HTTP/1.0", man + "MX: 1\r\nST: urn:test:http10\r\n"), false},
        {"urn:test:unquoted", MSearch("M-SEARCH * HTTP/1.1", "MAN: ssdp:discover\r\nMX: 1\r\nST: urn:test:unquoted\r\n"), false},
        {"urn:test:noman", MSearch("M-SEARCH * HTTP/1.1", "MX: 1\r\nST: urn:test:noman\r\n"), false},
        {"urn:test:mx0", MSearch("M-SEARCH * HTTP/1.1", man + "MX: 0\r\nST: urn:test:mx0\r\n"), false},
        {"urn:test:nomx", MSearch("M-SEARCH * HTTP/1.1", man + "ST: urn:test:nomx\r\n"), false},
        {"urn:test:mxword", MSearch("M-SEARCH * HTTP/1.1", man + "MX: soon\r\nST: urn:test:mxword\r\n"), false},
        {"urn:test:mxneg", MSearch("M-SEARCH * HTTP/1.1", man + "MX: -1\r\nST: urn:test:mxneg\r\n"), false},
        {"", MSearch("M-SEARCH * HTTP/1.1", man + "MX: 1\r\nST:\r\n"), false},
        {"urn:test:broken", "M-SEARCH * HTTP/1.1\r\nMX 1\r\nST: urn:test:broken\r\n\r\n", false},
    };
    // Overwritten on each round, but the value stays the same because Send reuses one socket.
    uint16_t port = 0;
    for (const auto& c : cases) port = Send(c.datagram);

    // Searches are delivered after a delay within their MX, in no order the test may rely on, so
    // it waits until each target that should be heard has been seen.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& c : cases)
                if (c.heard && m_root.CountSearches(c.target) == 0) return false;
            return true;
        },
        4000));
    OsSleep(1500);  // the refused ones would be due by now as well
    for (const auto& c : cases) {
        // Exactly one, not at least one: a search delivered twice fails here too.
        EXPECT_EQ(m_root.CountSearches(c.target), c.heard ? 1u : 0u) << c.datagram;
        EXPECT_EQ(m_controlPoint.CountSearches(c.target), c.heard ? 1u : 0u) << c.datagram;
    }
    EXPECT_TRUE(m_host.Searches().empty()) << "a host listener takes device news only";
    // The discoverer's own ssdp:all is in this list as well, so the sender's address and port are
    // checked on one known target only.
    for (const RecordingConsumer::Search& search : m_root.Searches()) {
        if (search.searchTarget != "urn:test:plain") continue;
        EXPECT_EQ(search.address, "127.0.0.1");
        EXPECT_EQ(search.port, port);
        EXPECT_EQ(search.requestTarget, search.searchTarget);
        EXPECT_EQ(search.requestPort, port);
    }
}

// Covers two separate rules: a search equal to one already pending is not queued again, and the
// number of pending searches has a ceiling.
TEST_F(DeviceDiscoverer, PendingSearchesAreBoundedAndNotRepeated) {
    WaitForOwnSearch();
    const std::string man = "MAN: \"ssdp:discover\"\r\nMX: 1\r\n";
    for (int i = 0; i < 3; ++i) Send(MSearch("M-SEARCH * HTTP/1.1", man + "ST: urn:test:again\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_root.CountSearches("urn:test:again") > 0; }, 3000));
    // The first delivery ends the wait above; this pause gives the two repeats time to show up if
    // they had been queued.
    OsSleep(1500);
    EXPECT_EQ(m_root.CountSearches("urn:test:again"), 1u);

    // Four different targets compete for two places. The sum must be 2, and which two get through
    // is left open.
    m_discoverer->SetPendingSearchLimit(2);
    for (int i = 0; i < 4; ++i)
        Send(MSearch("M-SEARCH * HTTP/1.1", man + "ST: urn:test:many" + std::to_string(i) + "\r\n"));
    // A fixed sleep is needed because the test has to show that nothing more arrives; a wait for
    // two deliveries would end too early to notice a third.
    OsSleep(2500);
    size_t heard = 0;
    for (int i = 0; i < 4; ++i) heard += m_root.CountSearches("urn:test:many" + std::to_string(i));
    EXPECT_EQ(heard, 2u);
}

// The script plays a message without a USN, then three alives and two byebyes. Only four of them
// become news: the alive for the root device changes nothing, because the device was already alive
// through its ContentDirectory.
TEST_F(DeviceDiscoverer, ListenersHearAScriptedDeviceComeAndGo) {
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "nousn", "upnp:rootdevice", "wait", "500",
                        "alive", kCds, "wait", "500", "alive", "upnp:rootdevice", "wait", "500",
                        "alive", kCms, "wait", "500", "byebye", kCds, "wait", "500",
                        "byebye", "upnp:rootdevice", "wait", "300"},
                       15000);
    ASSERT_TRUE(device.Started());
    // The streamed message is evaluated only on failure, so a passing run does not collect the
    // script's output before the script is through.
    ASSERT_TRUE(WaitUntil([&] { return !m_host.Heard().empty(); }, 5000)) << device.Finish();
    // Heard first through a service: listed, alive, and found among the media devices.
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL), 1u);
    // Both lookups and the use of the record happen under one lock, because the receive side may
    // change the list and drop records in between.
    m_discoverer->LockDevices();
    IUpnpDeviceDescriptor* media = m_discoverer->GetDevice(0, UPNP_DEVICE_LIST_MEDIA);
    ASSERT_NE(media, nullptr);
    EXPECT_STREQ(media->GetUdn(), kUdn);
    // The index is one past the end of a list of one; the answer is null, not a failure.
    EXPECT_EQ(m_discoverer->GetDevice(1, UPNP_DEVICE_LIST_MEDIA), nullptr);
    m_discoverer->UnlockDevices();

    ASSERT_TRUE(device.WaitFor("done", 10000)) << device.Finish();
    // Waits for at least four and then asserts exactly four, so that a surplus notification is
    // reported as well.
    ASSERT_TRUE(WaitUntil([&] { return m_host.Heard().size() >= 4; }, 3000));
    const std::string out = device.Finish();
    const std::vector<RecordingConsumer::News> heard = m_host.Heard();
    ASSERT_EQ(heard.size(), 4u) << out;
    // Device and service states move separately. In the last row the root byebye marks the device
    // gone while the ConnectionManager, which never said byebye itself, stays alive.
    const struct {
        int32_t state;
        int32_t cds;
        int32_t cms;
    } expected[] = {
        {UPNP_STATE_ALIVE, UPNP_STATE_ALIVE, UPNP_STATE_GONE},  // alive for the ContentDirectory
        {UPNP_STATE_ALIVE, UPNP_STATE_ALIVE, UPNP_STATE_ALIVE},  // alive for the ConnectionManager
        {UPNP_STATE_ALIVE, UPNP_STATE_GONE, UPNP_STATE_ALIVE},  // byebye for the ContentDirectory
        {UPNP_STATE_GONE, UPNP_STATE_GONE, UPNP_STATE_ALIVE},  // byebye for the root device
    };
    // Services keep their order in the description, so index 0 is the ContentDirectory and 1 the
    // ConnectionManager. The third is only counted.
    for (size_t i = 0; i < heard.size(); ++i) {
        const RecordingConsumer::News& news = heard[i];
        EXPECT_EQ(news.otherKind, UPNP_NOTIFY_MEDIA_DEVICE);
        EXPECT_EQ(news.kind, UPNP_DEVICE_KIND_MEDIA_SERVER);
        EXPECT_EQ(news.udn, kUdn);
        EXPECT_EQ(news.friendlyName, "Fixture Server & Co");
        ASSERT_EQ(news.services.size(), 3u);
        EXPECT_EQ(news.state, expected[i].state) << i;
        EXPECT_EQ(news.services[0].second, expected[i].cds) << i;
        EXPECT_EQ(news.services[1].second, expected[i].cms) << i;
    }
    EXPECT_EQ(m_controlPoint.Heard().size(), 4u);
    EXPECT_TRUE(m_root.Heard().empty()) << "a root device takes searches only";
    // Listeners hear of the byebye before the record goes.
    EXPECT_TRUE(WaitUntil([&] { return m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL) == 0; }, 2000));
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_MEDIA), 0u);

    // Fetched once, when new: the later alives name a LOCATION the record knows. Never for
    // the message without a USN, which came first.
    size_t descriptions = 0;
    // Counts occurrences by resuming one character past each hit; npos ends the loop.
    for (size_t at = out.find("GET /upnp/desc.xml"); at != std::string::npos;
         at = out.find("GET /upnp/desc.xml", at + 1))
        ++descriptions;
    EXPECT_EQ(descriptions, 1u) << out;
    EXPECT_LT(out.find("step nousn"), out.find("GET /upnp/desc.xml")) << out;
}

// Descriptions are fetched apart from the receive thread: alives whose LOCATION accepts
// the connection and never answers, each of a device not yet known, do not keep a search
// from being answered within its MX.
TEST_F(DeviceDiscoverer, SilentDescriptionServersDoNotHoldUpSearches) {
    WaitForOwnSearch();
    uint16_t silentPort = 0;
    INetSocket* silent = OpenLoopbackListener("127.0.0.1", &silentPort);  // never accepts: the kernel does
    ASSERT_NE(silent, nullptr);
    const std::string location = "http://127.0.0.1:" + std::to_string(silentPort) + "/desc.xml";
    // i % 5 yields five devices, uuid:silent-0 to uuid:silent-4, each announced four times, so the
    // fetch queue meets both several unknown devices and repeats of them.
    for (int i = 0; i < 20; ++i) {
        Send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " +
             location + "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:silent-" + std::to_string(i % 5) +
             "::upnp:rootdevice\r\n\r\n");
    }
    Send(MSearch("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 2\r\nST: urn:test:while-fetching\r\n"));
    // Within MX, with room for a loaded machine to schedule the threads.
    EXPECT_TRUE(WaitUntil([&] { return m_root.CountSearches("urn:test:while-fetching") > 0; }, 2500));
    // An alive alone does not list a device; its description has to be read first, and here none
    // ever is.
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL), 0u);
    // Stop waits out the fetch under way (its own limit), never the ones still queued.
    m_discoverer->Stop();
    silent->Destroy();
}

// The list of devices is bounded: a new device beyond it takes the place of the one heard
// from least recently, and listeners hear of that one as gone.
TEST_F(DeviceDiscoverer, DeviceListIsBoundedLeastRecentlyHeardFirst) {
    static_cast<CUpnpDeviceDiscoverer*>(m_discoverer)->SetDeviceLimit(2);
    // With room for two, the list goes first, then first and second, then first is heard again
    // through a service, which leaves second as the least recently heard. When third arrives,
    // second has to go. Without the repeated alive it would be first.
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "as", "uuid:first", "alive", "upnp:rootdevice", "wait",
                        "300", "as", "uuid:second", "alive", "upnp:rootdevice", "wait", "300", "as", "uuid:first",
                        "alive", kCds, "wait", "300", "as", "uuid:third", "alive", "upnp:rootdevice", "wait", "300"},
                       10000);
    ASSERT_TRUE(device.Started());
    ASSERT_TRUE(device.WaitFor("done", 8000)) << device.Finish();
    const auto gone = [&](const std::string& udn) {
        // Heard is asked anew on each call, so the lambda also works as a condition to wait on.
        for (const RecordingConsumer::News& news : m_host.Heard())
            if (news.udn == udn && news.state == UPNP_STATE_GONE) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return gone("uuid:second"); }, 5000)) << device.Finish();
    device.Finish();
    EXPECT_FALSE(gone("uuid:first"));
    // The count and the indexed lookups belong under one lock; otherwise the list could shrink
    // between them and GetDevice would return null, which is used here without a check.
    m_discoverer->LockDevices();
    // The names are copied into strings, so they can be compared after the lock is released.
    std::vector<std::string> kept;
    for (uint32_t i = 0; i < m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL); ++i)
        kept.push_back(m_discoverer->GetDevice(i, UPNP_DEVICE_LIST_ALL)->GetUdn());
    m_discoverer->UnlockDevices();
    EXPECT_EQ(kept, (std::vector<std::string>{"uuid:first", "uuid:third"}));
}

// Three threads walk all records while a scripted device comes and goes. Reading every string to
// its end is the point: a record freed or half built under the lock would show up as a crash or a
// sanitizer report.
TEST_F(DeviceDiscoverer, RecordsStayWholeWhileHostThreadsReadThem) {
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "churn", "40"}, 30000);
    ASSERT_TRUE(device.Started());
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                m_discoverer->LockDevices();
                for (uint32_t i = 0; i < m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL); ++i) {
                    IUpnpDeviceDescriptor* record = m_discoverer->GetDevice(i, UPNP_DEVICE_LIST_ALL);
                    size_t bytes = std::strlen(record->GetUdn()) + std::strlen(record->GetLocation(0));
                    for (uint32_t j = 0; j < record->GetServiceCount(); ++j) {
                        IUpnpServiceDescriptor* service = record->GetService(j);
                        // A service may have no type, and strlen must not be given null.
                        bytes += service->GetServiceType() ? std::strlen(service->GetServiceType()) : 0;
                        bytes += service->HasAction("Browse");
                    }
                    // Counts only records that yielded some text, so the final check proves that
                    // readers met real devices and did not just spin on an empty list.
                    if (bytes > 0) ++reads;
                }
                IUpnpDeviceDescriptor* media = m_discoverer->GetDevice(0, UPNP_DEVICE_LIST_MEDIA);
                // The media list may be empty at this moment, and then the result is null.
                if (media && media->GetFriendlyName()) ++reads;
                m_discoverer->UnlockDevices();
                // Offers the processor to other threads after the lock is let go, so that the
                // discoverer gets its turn at it.
                std::this_thread::yield();
            }
        });
    }
    // Kept in a variable and checked after the join: a fatal assertion here would leave the
    // function with running threads, and destroying a joinable std::thread terminates the process.
    const bool done = device.WaitFor("done", 25000);
    // The last byebyes may still be in the socket's queue, and three readers that hardly
    // let go of the device lock slow the discoverer's thread (most under the thread
    // sanitizer): a generous bound, which a pass does not wait out.
    WaitUntil([&] { return m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL) == 0; }, 15000);
    // The flag must be set before the joins, since the readers loop until they see it.
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(done) << device.Finish();
    EXPECT_GT(reads.load(), 0);
    // The count is also zero between two rounds still queued: only once the readers let go
    // does the last round's byebye surely come through.
    EXPECT_TRUE(WaitUntil([&] { return m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL) == 0; }, 15000));
}

}  // namespace

namespace {

TEST_F(DeviceDiscoverer, SearchAnswersListTheDevice) {
    // The script is given no alive step, so whatever the host listener hears can only come from an
    // answer to the search.
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "answers", "on", "wait", "1500"}, 10000);
    // The search waits until the script reports that answering is on; sent sooner, it could find
    // nobody there to answer.
    ASSERT_TRUE(device.WaitFor("step answers", 5000)) << device.Finish();
    EXPECT_EQ(m_discoverer->Search("ST: upnp:rootdevice\r\n"), 0);
    // The outcome is stored first, so that the script's output can be collected and shown with a
    // failure.
    const bool heard = WaitUntil([&] { return !m_host.Heard().empty(); }, 5000);
    const std::string out = device.Finish();
    ASSERT_TRUE(heard) << out;
    const RecordingConsumer::News news = m_host.Heard().front();
    EXPECT_EQ(news.udn, kUdn);
    EXPECT_EQ(news.state, UPNP_STATE_ALIVE);
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL), 1u);
    EXPECT_NE(out.find("search from 127.0.0.1"), std::string::npos) << out;
}

TEST_F(DeviceDiscoverer, RestartKeepsTheDevicesAndSearchesAgain) {
    WaitForOwnSearch();
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "alive", "upnp:rootdevice", "wait", "300"}, 10000);
    ASSERT_TRUE(WaitUntil([&] { return !m_host.Heard().empty(); }, 5000)) << device.Finish();
    // The count before the restart is the baseline: a plain "greater than 0" would already be true
    // from the first Start.
    const size_t searches = m_root.CountSearches("ssdp:all");
    // Called twice on purpose: the second Stop must neither fail nor drop the list.
    m_discoverer->Stop();
    m_discoverer->Stop();
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL), 1u);
    ASSERT_EQ(m_discoverer->Start("127.0.0.1", 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_root.CountSearches("ssdp:all") > searches; }, 5000));
    EXPECT_EQ(m_discoverer->GetDeviceCount(UPNP_DEVICE_LIST_ALL), 1u);
    device.Finish();
}

// Without a bind address every interface takes part: a search from the other end of
// the veth pair arrives on FF02::C with its link's scope.
TEST(DeviceDiscovererIpv6, SearchesFromTheLinkReachRootDevices) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs tests/netns";
    RecordingConsumer root(UPNP_CONSUMER_ROOT_DEVICE);
    IUpnpDeviceDiscoverer* discoverer = StartDiscoverer(nullptr, root);
    ASSERT_NE(discoverer, nullptr);

    INetSocket* sender = NetCreateSocket(nullptr);
    // Bound to qv1, the far end of the pair, so the datagram truly crosses the link and is not
    // just looped back on the receiving interface.
    ASSERT_EQ(sender->Open("FF02::C", 1900, "fe80::c0:2%qv1", 0, 1, 1, NET_PROTOCOL_UDP, NET_KIND_DATAGRAM),
              NET_RESULT_DONE);
    const std::string datagram =
        "M-SEARCH * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: urn:test:ipv6\r\n\r\n";
    uint32_t sent = 0;
    EXPECT_EQ(sender->SendTo(datagram.data(), static_cast<uint32_t>(datagram.size()), &sent), NET_RESULT_DONE);
    const bool heard = WaitUntil([&] { return root.CountSearches("urn:test:ipv6") > 0; }, 4000);
    // The port is read while the socket is still open, and everything is torn down before the
    // fatal assertion, which would otherwise return past the cleanup.
    const uint16_t port = LocalPort(sender);
    sender->Destroy();
    discoverer->Stop();
    discoverer->Release();

    ASSERT_TRUE(heard);
    for (const RecordingConsumer::Search& search : root.Searches()) {
        if (search.searchTarget != "urn:test:ipv6") continue;
        // rfind with position 0 tests for a prefix. The comparison stops at the percent sign
        // because the scope behind it is a matter of how the receiving side writes it.
        EXPECT_EQ(search.address.rfind("fe80::c0:2%", 0), 0u) << search.address;
        EXPECT_EQ(search.port, port);
    }
}

// Where the machine has interfaces beyond loopback, a device reachable only over a
// loopback URL is listed but not announced.
TEST(DeviceDiscovererReach, LoopbackOnlyDeviceIsNotAnnouncedBesideALan) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs tests/netns";
    RecordingConsumer host(UPNP_CONSUMER_HOST_LISTENER);
    IUpnpDeviceDiscoverer* discoverer = StartDiscoverer(nullptr, host);
    ASSERT_NE(discoverer, nullptr);
    PeerProcess device({"/usr/bin/python3", FakeDevice(), "alive", "upnp:rootdevice", "wait", "300"}, 10000);
    // Being listed is awaited first; without that, an empty list of news would prove nothing.
    const bool listed =
        WaitUntil([&] { return discoverer->GetDeviceCount(UPNP_DEVICE_LIST_MEDIA) == 1; }, 5000);
    discoverer->LockDevices();
    IUpnpDeviceDescriptor* media = discoverer->GetDevice(0, UPNP_DEVICE_LIST_MEDIA);
    EXPECT_TRUE(media && media->MatchesUdn(kUdn)) << "the loopback device itself when no other has reach";
    discoverer->UnlockDevices();
    const std::string out = device.Finish();
    discoverer->Stop();
    discoverer->Release();
    EXPECT_TRUE(listed) << out;
    // Looked at after the script has ended and the discoverer has stopped, so that late news would
    // be caught too.
    EXPECT_TRUE(host.Heard().empty());
}

}  // namespace
