// The ConnectionManager's record store and the services' factories and request results
// that need no running device: deep copies in host memory, refused records, readers
// beside a writer, and what a request the service cannot take returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpMediaReceiverRegistrar.h"
#include "MediaTestSupport.h"
#include "core/http/DlnaAdditionalInfo.h"
#include "core/soap/UpnpErrorTexts.h"
#include "support/CountingHost.h"
#include "support/DeviceDoubles.h"
#include "support/ServiceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Runs the two media services in process, through their exported factories, with no started
// device. The fixture gives each of its tests a fresh manager and drops the factory's reference
// afterwards; the factory test works without it, since it has to count references and host
// allocations itself. Records go in through AddProtocolInfo and are checked both by index and
// through FindDlnaAdditionalInfo, which needs the manager added to a device first. The request
// test calls HandleRequest directly, so it sees the result codes a device would act on.
class ConnectionManagerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use manager without
    // checking it again.
    void SetUp() override {
        manager = GetUpnpConnectionManagerService(nullptr, nullptr);
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override { manager->Release(); }
    IUpnpConnectionManager* manager = nullptr;
};

TEST(MediaServiceFactories, DescriptorsAndHostMemory) {
    // The host double is shared by the whole process, so its counters and offers are set afresh
    // before a factory is called.
    CountingHost::Reset();
    CountingHost::OfferAll();
    struct Expected {
        IUpnpService* service;
        int32_t kind;
        const char* type;
        const char* id;
    } services[] = {
        {GetUpnpConnectionManagerService(CountingHost::Api, nullptr), UPNP_SERVICE_KIND_CONNECTION_MANAGER,
         "urn:schemas-upnp-org:service:ConnectionManager:1", "urn:upnp-org:serviceId:ConnectionManager"},
        {GetUpnpMediaReceiverRegistrarService(CountingHost::Api, nullptr), UPNP_SERVICE_KIND_MEDIA_RECEIVER_REGISTRAR,
         "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
         "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar"},
    };
    // Shows that the services took their memory from the host. Without this, the zero expected at
    // the end would also hold if nothing had ever been counted.
    EXPECT_GT(CountingHost::Get().live.load(), 0);
    for (const Expected& e : services) {
        ASSERT_NE(e.service, nullptr);
        IUpnpServiceDescriptor* descriptor = e.service->GetDescriptor();
        EXPECT_EQ(descriptor->GetKind(), e.kind);
        EXPECT_STREQ(descriptor->GetServiceType(), e.type);
        EXPECT_STREQ(descriptor->GetServiceId(), e.id);
        // A service that was never added to a started device reports the GONE state.
        EXPECT_EQ(descriptor->GetState(), UPNP_STATE_GONE);
        // The factory hands out one reference, so AddRef gives 2 and the two releases give 1 and
        // 0. The last one ends the service, so neither it nor its descriptor may be used after
        // that.
        EXPECT_EQ(e.service->AddRef(), 2);
        EXPECT_EQ(e.service->Release(), 1);
        EXPECT_EQ(e.service->Release(), 0);
    }
    EXPECT_EQ(CountingHost::Get().live.load(), 0);

    // With the host's allocation failing, a factory has to return null and leave no block behind,
    // which the live count confirms. The switch is turned off again because the double outlives
    // this test.
    CountingHost::FailMalloc(true);
    EXPECT_EQ(GetUpnpConnectionManagerService(CountingHost::Api, nullptr), nullptr);
    EXPECT_EQ(GetUpnpMediaReceiverRegistrarService(CountingHost::Api, nullptr), nullptr);
    CountingHost::FailMalloc(false);
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
}

TEST_F(ConnectionManagerTest, RefusedRecordsLeaveTheListAlone) {
    EXPECT_EQ(manager->AddProtocolInfo(nullptr), -7);
    // A record is refused without a protocol even when its network and formats are filled in. The
    // code differs from the one for a null record: -1 against -7.
    const ProtocolRecord noProtocol(nullptr, "*", nullptr, {{"audio/mpeg", nullptr}});
    EXPECT_EQ(manager->AddProtocolInfo(noProtocol.Get()), -1);
    EXPECT_EQ(manager->GetProtocolInfoCount(), 0u);
    // An index equal to the count answers null, so on an empty list index 0 does too.
    EXPECT_EQ(manager->GetProtocolInfo(0), nullptr);
}

TEST_F(ConnectionManagerTest, RecordsAreDeepCopies) {
    // The null network and the null format name are deliberate: the copy has to keep null as null,
    // not turn it into an empty text.
    ProtocolRecord source("http-get", nullptr, "DLNA.ORG_PN=MP3", {{"audio/mpeg", "DLNA.ORG_PN=MP3;"}, {nullptr, "x"}});
    ASSERT_EQ(manager->AddProtocolInfo(source.Get()), 0);
    // The host's record may change or go once it is added.
    std::strcpy(source.Get()->protocol, "rtsp");
    // Neither overwrite is longer than the text it replaces: "rtsp" is shorter than "http-get",
    // and "audio/wav!" has the same ten characters as "audio/mpeg".
    std::strcpy(source.Get()->formats[0].name, "audio/wav!");
    const UpnpProtocolInfo* copy = manager->GetProtocolInfo(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source.Get());
    EXPECT_STREQ(copy->protocol, "http-get");
    // Null is stored as it came; the "*" for a missing network appears only when the protocol list
    // is written.
    EXPECT_EQ(copy->network, nullptr);
    EXPECT_STREQ(copy->additionalInfo, "DLNA.ORG_PN=MP3");
    ASSERT_EQ(copy->formatCount, 2u);
    EXPECT_STREQ(copy->formats[0].name, "audio/mpeg");
    EXPECT_STREQ(copy->formats[0].value, "DLNA.ORG_PN=MP3;");
    EXPECT_EQ(copy->formats[1].name, nullptr);
    EXPECT_STREQ(copy->formats[1].value, "x");

    // A count without formats keeps no count: readers index what is there.
    UpnpProtocolInfo countOnly{};
    countOnly.protocol = const_cast<char*>("http-get");
    // formats stays null from the value initialization, so the 4 promises entries that do not
    // exist. The record is accepted, but its copy has to say 0.
    countOnly.formatCount = 4;
    ASSERT_EQ(manager->AddProtocolInfo(&countOnly), 0);
    EXPECT_EQ(manager->GetProtocolInfo(1)->formats, nullptr);
    EXPECT_EQ(manager->GetProtocolInfo(1)->formatCount, 0u);
    EXPECT_EQ(manager->GetProtocolInfoCount(), 2u);
    EXPECT_EQ(manager->GetProtocolInfo(2), nullptr);
}

TEST_F(ConnectionManagerTest, DlnaLookupFindsTheDeviceRecords) {
    TestRootDevice* device = TestRootDevice::Create();
    const ProtocolRecord older("http-get", nullptr, nullptr, {{"audio/mpeg", "OLD;"}});
    // Repeats audio/mpeg to show that the record added last wins: the lookup has to give
    // "DLNA.ORG_PN=MP3;", not "OLD;".
    const ProtocolRecord newer("http-get", nullptr, nullptr, {{"audio/mpeg", "DLNA.ORG_PN=MP3;"}, {"image/jpeg", nullptr}});
    ASSERT_EQ(manager->AddProtocolInfo(older.Get()), 0);
    ASSERT_EQ(manager->AddProtocolInfo(newer.Get()), 0);
    ASSERT_EQ(device->AddService(manager), 0);
    EXPECT_STREQ(FindDlnaAdditionalInfo(device, "audio/mpeg", "http-get"), "DLNA.ORG_PN=MP3;");
    // A format that matches but has no value gives null, the same answer as a protocol that no
    // record has.
    EXPECT_EQ(FindDlnaAdditionalInfo(device, "image/jpeg", "http-get"), nullptr);
    EXPECT_EQ(FindDlnaAdditionalInfo(device, "audio/mpeg", "rtsp-rtp-udp"), nullptr);
    device->Release();
}

// Connection threads read the records while the host adds more; an add must never move
// a record or the list under a reader (the sanitizer build sees a reader on freed memory).
TEST_F(ConnectionManagerTest, ReadersBesideAnAddingHost) {
    TestRootDevice* device = TestRootDevice::Create();
    ASSERT_EQ(device->AddService(manager), 0);
    std::atomic<bool> done{false};
    std::atomic<long> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // The lambda captures locals by reference, so the threads must be joined before device,
        // done and mismatches go away.
        readers.emplace_back([&] {
            while (!done) {
                // The count is read once, before the loop. As records are only added, each index
                // below it must already lead to a complete record.
                const uint32_t count = manager->GetProtocolInfoCount();
                for (uint32_t i = 0; i < count; ++i) {
                    const UpnpProtocolInfo* record = manager->GetProtocolInfo(i);
                    if (!record || std::strcmp(record->formats[0].name, "video/mp4") != 0) ++mismatches;
                }
                const char* info = FindDlnaAdditionalInfo(device, "video/mp4", "http-get");
                // The lookup may find nothing only while the count read before it was 0. Once a
                // record was counted, some "N=" value has to come back, whichever add was the
                // latest.
                if (count && (!info || std::strncmp(info, "N=", 2) != 0)) ++mismatches;
            }
        });
    }
    for (int i = 0; i < 3000; ++i) {
        const std::string info = "N=" + std::to_string(i) + ";";
        const ProtocolRecord record("http-get", nullptr, nullptr, {{"video/mp4", info.c_str()}});
        ASSERT_EQ(manager->AddProtocolInfo(record.Get()), 0);
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(manager->GetProtocolInfoCount(), 3000u);
    // The adds ran from 0 to 2999, so the newest record holds 2999.
    EXPECT_STREQ(FindDlnaAdditionalInfo(device, "video/mp4", "http-get"), "N=2999;");
    // The readers search through this device, so it is released only after they have been joined.
    device->Release();
}

TEST_F(ConnectionManagerTest, ErrorTexts) {
    // 701 to 707 have texts of the manager's own; 718 stands for the codes that fall through to
    // the shared table.
    const std::pair<int32_t, const char*> texts[] = {
        {701, "IncompatibleProtocolInfo"}, {702, "IncompatibleDirection"}, {703, "InsufficientNetworkResources"},
        {704, "LocalRestriction"},         {705, "AccessDenied"},          {706, "InvalidConnectionReference"},
        {707, "NotInNetwork"},             {718, UpnpServiceErrorText(718)},
    };
    for (const auto& t : texts) EXPECT_STREQ(manager->GetErrorDescription(t.first), t.second) << t.first;
    IUpnpMediaReceiverRegistrar* registrar = GetUpnpMediaReceiverRegistrarService(nullptr, nullptr);
    // The registrar has no text of its own for 701, although the manager gives that code a
    // meaning.
    EXPECT_STREQ(registrar->GetErrorDescription(701), UpnpServiceErrorText(701));
    registrar->Release();
}

// Requests the handlers refuse before anything is sent; the device answers those itself.
TEST_F(ConnectionManagerTest, RequestsTheHandlersRefuse) {
    IUpnpMediaReceiverRegistrar* registrar = GetUpnpMediaReceiverRegistrarService(nullptr, nullptr);
    FakeConnection connection("127.0.0.1", "127.0.0.1");
    const std::string get = "GET /cm/control HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    const std::string post = "POST /cm/control HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-LENGTH: 0\r\n\r\n";
    // The space after \x02 also ends the escape; a hex digit there would be read as part of it.
    const std::string garbage = "\x01\x02 not http\r\n\r\n";
    // A null request is passed on as null data with length 0. For null arguments the manager
    // answers -7 and the registrar -1, while both answer -3 to a GET or to unreadable text.
    struct Case {
        IUpnpService* service;
        IUpnpClientHandler* connection;
        const std::string* request;
        int32_t result;
    } cases[] = {
        {manager, nullptr, &get, -7},          {manager, &connection, nullptr, -7},
        {registrar, nullptr, &get, -1},        {registrar, &connection, nullptr, -1},
        {manager, &connection, &get, -3},      {registrar, &connection, &get, -3},
        {manager, &connection, &garbage, -3},  {registrar, &connection, &garbage, -3},
        {manager, &connection, &post, -1},     {registrar, &connection, &post, -1},  // no SOAPACTION
    };
    for (const Case& c : cases) {
        const char* data = c.request ? c.request->data() : nullptr;
        const uint32_t length = c.request ? static_cast<uint32_t>(c.request->size()) : 0;
        EXPECT_EQ(c.service->HandleRequest(c.connection, data, length), c.result)
            << c.service->GetDescriptor()->GetServiceId() << " " << (c.request ? *c.request : "(none)");
    }
    // The handlers must not have answered anything themselves, or the device's own fault would be
    // a second response to the same request.
    EXPECT_EQ(connection.responses, 0);
    registrar->Release();
}

}  // namespace
