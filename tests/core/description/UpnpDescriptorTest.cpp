/*
 * Exercises the service and device records that hold what is known of a UPnP device: type texts,
 * addresses, locations, actions and presence state. Most tests make records with a counting host's
 * memory functions, fill them through setters and read them back; a device takes over the services
 * added to it, so deleting the device ends them too. The shared fixture resets the host before a
 * test and expects a live count of zero after it, so a test using it must delete what it created.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/description/CUpnpDeviceDescriptorRecognizer.h"
#include "core/description/CUpnpServiceDescriptorRecognizer.h"
#include "support/CountingHost.h"

namespace {

using namespace Quorvan::Nevrasca::UpnpStack;

const char* kContentDirectory1 = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* kContentDirectory2 = "urn:schemas-upnp-org:service:ContentDirectory:2";
const char* kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
const char* kVendorA = "urn:vendor-example:service:Thermostat:1";
const char* kVendorB = "urn:vendor-example:service:Sprinkler:1";

// Gives null a printable form, so that texts which may be absent can be compared and streamed into
// failure messages.
std::string Text(const char* text) { return text ? text : "(null)"; }

// Returns null when the record cannot be made, and leaves it without a type when type is null,
// which the Matches rows use for a record of no kind. The caller owns the result until a device
// takes it over.
CUpnpServiceDescriptorRecognizer* NewService(const char* type) {
    CUpnpServiceDescriptorRecognizer* service =
        CUpnpServiceDescriptorRecognizer::Create(CountingHost::Api);
    if (service && type) service->SetType(type, static_cast<int32_t>(std::strlen(type)));
    return service;
}

class UpnpDescriptor : public ::testing::Test {
protected:
    void SetUp() override { CountingHost::Reset(); }
    // Every record returns all it took to the host's memory.
    void TearDown() override { EXPECT_EQ(CountingHost::Get().live, 0); }
};

TEST_F(UpnpDescriptor, ServiceRecordStartsEmpty) {
    CUpnpServiceDescriptor service(CountingHost::Api);
    EXPECT_EQ(service.GetKind(), UPNP_SERVICE_KIND_NONE);
    EXPECT_EQ(service.GetState(), UPNP_STATE_GONE);
    EXPECT_EQ(service.GetServiceType(), nullptr);
    EXPECT_EQ(service.GetControlUrl(), nullptr);
    EXPECT_EQ(service.GetScpdUrl(), nullptr);
    EXPECT_FALSE(service.HasAction("Browse"));
    EXPECT_FALSE(service.Matches(&service));  // a record of no kind matches nothing
    EXPECT_TRUE(service.Matches(nullptr));
}

TEST_F(UpnpDescriptor, SetTypeKeepsTheTypeTextOnly) {
    // The two negative lengths differ in meaning: -2 is this table's own mark and is replaced by
    // strlen, while -1 is passed on as it stands and must be refused. In the second row 42 is the
    // exact length of the type, so the stored text stops before the blank.
    const struct {
        const char* text;
        int32_t length;  // -2: the whole text
        int32_t result;
        int32_t kind;
        const char* stored;
    } cases[] = {
        {"urn:schemas-upnp-org:service:AVTransport:1\r\nUSN: uuid:x\r\n", -2, 0,
         UPNP_SERVICE_KIND_AV_TRANSPORT, "urn:schemas-upnp-org:service:AVTransport:1"},
        {"urn:schemas-upnp-org:service:AVTransport:1 trailing", 42, 0,
         UPNP_SERVICE_KIND_AV_TRANSPORT, "urn:schemas-upnp-org:service:AVTransport:1"},
        {kVendorA, -2, 0, UPNP_SERVICE_KIND_OTHER, kVendorA},
        // A text of no kind changes the kind but keeps the type text held before.
        {"ContentDirectory", -2, 0, UPNP_SERVICE_KIND_NONE, kContentDirectory1},
        {nullptr, 10, -1, UPNP_SERVICE_KIND_CONTENT_DIRECTORY, kContentDirectory1},
        {kAVTransport, -1, -1, UPNP_SERVICE_KIND_CONTENT_DIRECTORY, kContentDirectory1},
    };
    for (const auto& row : cases) {
        // A new record for each row, first set to ContentDirectory:1, so that a refused or
        // kindless text can be told from one that was stored. The length 200 exceeds the text,
        // which ends at its terminator.
        CUpnpServiceDescriptor service(CountingHost::Api);
        ASSERT_EQ(service.SetType(kContentDirectory1, 200), 0);
        const int32_t length =
            row.length == -2 ? static_cast<int32_t>(std::strlen(row.text)) : row.length;
        EXPECT_EQ(service.SetType(row.text, length), row.result) << Text(row.text);
        EXPECT_EQ(service.GetKind(), row.kind) << Text(row.text);
        EXPECT_EQ(Text(service.GetServiceType()), row.stored) << Text(row.text);
    }
}

TEST_F(UpnpDescriptor, ServiceSettersCopyAndIgnoreNull) {
    CUpnpServiceDescriptorRecognizer* service = NewService(kContentDirectory1);
    ASSERT_NE(service, nullptr);
    std::string control = "/cds/control";
    service->SetControlUrl(control.c_str());
    service->SetEventSubUrl("/cds/event");
    service->SetServiceId("urn:upnp-org:serviceId:ContentDirectory");
    service->SetBaseUrl("/upnp/");
    control[1] = 'X';  // the record holds its own copy
    // A null argument leaves the stored text as it was rather than clearing it.
    service->SetControlUrl(nullptr);
    service->SetEventSubUrl(nullptr);
    service->SetServiceId(nullptr);
    EXPECT_STREQ(service->GetControlUrl(), "/cds/control");
    EXPECT_STREQ(service->GetEventSubUrl(), "/cds/event");
    EXPECT_STREQ(service->GetServiceId(), "urn:upnp-org:serviceId:ContentDirectory");
    EXPECT_STREQ(service->GetBaseUrl(), "/upnp/");
    EXPECT_EQ(service->SetState(UPNP_STATE_ALIVE), 0);
    EXPECT_EQ(service->GetState(), UPNP_STATE_ALIVE);
    // Deleting through the interface must run the full destructor and give the memory back to the
    // host; TearDown's zero count depends on it.
    delete static_cast<IUpnpServiceDescriptor*>(service);
}

TEST_F(UpnpDescriptor, HasActionIgnoresCase) {
    CUpnpServiceDescriptorRecognizer* service = NewService(kContentDirectory1);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->AddAction("Browse"));
    EXPECT_TRUE(service->AddAction("Search"));
    EXPECT_TRUE(service->HasAction("browse"));
    EXPECT_TRUE(service->HasAction("SEARCH"));
    EXPECT_FALSE(service->HasAction("Stop"));
    // The whole name has to agree: a stored name that is only the start of the one asked for does
    // not count.
    EXPECT_FALSE(service->HasAction("Browsex"));
    EXPECT_FALSE(service->HasAction(nullptr));
    service->ClearActions();
    EXPECT_FALSE(service->HasAction("Browse"));
    EXPECT_TRUE(service->AddAction("Browse"));
    delete service;
}

TEST_F(UpnpDescriptor, Matches) {
    // Thermostat and Sprinkler share the kind OTHER, yet they must not match, so an equal kind is
    // not enough there; the two ContentDirectory types match although their texts differ.
    const struct {
        const char* a;
        const char* b;
        bool matches;
    } cases[] = {
        {kContentDirectory1, kContentDirectory2, true},  // versions are not compared
        {kContentDirectory1, kAVTransport, false},
        {kVendorA, kVendorA, true},
        {kVendorA, kVendorB, false},
        {kVendorA, kContentDirectory1, false},
        {nullptr, nullptr, false},  // no kind on either side
    };
    for (const auto& row : cases) {
        CUpnpServiceDescriptorRecognizer* a = NewService(row.a);
        CUpnpServiceDescriptorRecognizer* b = NewService(row.b);
        ASSERT_TRUE(a && b);
        // Asked both ways, since the answer must not depend on which record is the one asked.
        EXPECT_EQ(a->Matches(b), row.matches) << Text(row.a) << " ~ " << Text(row.b);
        EXPECT_EQ(b->Matches(a), row.matches) << Text(row.b) << " ~ " << Text(row.a);
        delete a;
        delete b;
    }
}

TEST_F(UpnpDescriptor, SetTypeOutOfMemoryChangesNothing) {
    CUpnpServiceDescriptor service(CountingHost::Api);
    ASSERT_EQ(service.SetType(kContentDirectory1, 100), 0);
    // Only the second SetType meets the failing allocation, so kind and text from the first must
    // both survive; a kind changed before the copy succeeded would show up here.
    CountingHost::FailMalloc(true);
    EXPECT_EQ(service.SetType(kVendorA, 100), -1);
    CountingHost::FailMalloc(false);
    EXPECT_EQ(service.GetKind(), UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
    EXPECT_STREQ(service.GetServiceType(), kContentDirectory1);
}

// Builds a device with a UDN and two services whose positions the tests rely on: index 0 is
// ContentDirectory, index 1 AVTransport. Returns null if the device cannot be made; otherwise the
// caller deletes it and the services go with it.
CUpnpDeviceDescriptorRecognizer* NewDevice() {
    CUpnpDeviceDescriptorRecognizer* device =
        CUpnpDeviceDescriptorRecognizer::Create(CountingHost::Api);
    if (!device) return nullptr;
    device->SetUdn("uuid:1ce6a023-e2cc-43bc-80c0-0123456789ab");
    device->AddService(NewService(kContentDirectory1));
    device->AddService(NewService(kAVTransport));
    return device;
}

TEST_F(UpnpDescriptor, DeviceRecordStartsEmpty) {
    CUpnpDeviceDescriptor device(CountingHost::Api);
    // Start values other than zero show that the getters write 0 to their out parameters even when
    // they return null.
    uint32_t extra = 77;
    uint16_t port = 77;
    EXPECT_EQ(device.GetKind(), UPNP_DEVICE_KIND_NONE);
    EXPECT_EQ(device.GetState(), UPNP_STATE_GONE);
    EXPECT_FALSE(device.IsAlive());
    EXPECT_EQ(device.GetManufacturer(&extra), nullptr);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(device.GetManufacturer(nullptr), nullptr);
    EXPECT_EQ(device.GetLocation(0), nullptr);
    EXPECT_EQ(device.GetSourceAddress(0, &port), nullptr);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(device.GetService(0), nullptr);
    EXPECT_EQ(device.GetServiceCount(), 0u);
    EXPECT_FALSE(device.HasNonLoopbackLocation());
    EXPECT_TRUE(device.MatchesUdn(nullptr));
    EXPECT_FALSE(device.MatchesUdn("uuid:x"));  // no UDN yet
}

TEST_F(UpnpDescriptor, MatchesUdnIgnoresCase) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->MatchesUdn("UUID:1CE6A023-E2CC-43BC-80C0-0123456789AB"));
    EXPECT_TRUE(device->MatchesUdn(nullptr));
    // One character too short, then one too long: a common start is not enough for a match.
    EXPECT_FALSE(device->MatchesUdn("uuid:1ce6a023-e2cc-43bc-80c0-0123456789a"));
    EXPECT_FALSE(device->MatchesUdn("uuid:1ce6a023-e2cc-43bc-80c0-0123456789abc"));
    ASSERT_TRUE(device->SetUdn("uuid:other"));
    EXPECT_STREQ(device->GetUdn(), "uuid:other");
    delete static_cast<IUpnpDeviceDescriptor*>(device);
}

// One notification after the other, each with the state it brings and whether it
// changed something.
TEST_F(UpnpDescriptor, SetElementStateFollowsNotifications) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    // Borrowed pointers: the device owns both services, so these are valid only until the delete
    // at the end.
    IUpnpServiceDescriptor* cds = device->GetService(0);
    IUpnpServiceDescriptor* avt = device->GetService(1);
    constexpr int32_t A = UPNP_STATE_ALIVE;
    constexpr int32_t G = UPNP_STATE_GONE;
    // The rows build on each other, so their order matters. Device and service states move
    // separately: marking the root device gone in the last row leaves ContentDirectory alive. A
    // repeated notification changes nothing and returns false, as in the second AVTransport row.
    // In the Unknown row the device is alive and the notification says gone, hence true although
    // no state moves.
    const struct {
        const char* nt;
        int32_t state;
        bool changed;
        int32_t deviceState;
        int32_t cdsState;
        int32_t avtState;
    } steps[] = {
        {"upnp:rootdevice", A, true, A, G, G},
        {"urn:schemas-upnp-org:device:MediaServer:1", A, false, A, G, G},
        {nullptr, A, false, A, G, G},
        {kAVTransport, A, true, A, G, A},
        {kAVTransport, A, false, A, G, A},
        // Service types compare byte for byte: another version names no service.
        {"urn:schemas-upnp-org:service:ContentDirectory:2", A, false, A, G, A},
        {kContentDirectory1, A, true, A, A, A},
        {kAVTransport, G, true, A, A, G},
        {kAVTransport, G, false, A, A, G},
        // A type naming no service reports whether the device's own state differs.
        {"urn:vendor-example:service:Unknown:1", G, true, A, A, G},
        // "device" is looked for with its case: this is a service type of no service.
        {"urn:example:service:DEVICE:1", A, false, A, A, G},
        {"upnp:rootdevice", G, true, G, A, G},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(device->SetElementState(step.nt, step.state), step.changed) << Text(step.nt);
        EXPECT_EQ(device->GetState(), step.deviceState) << Text(step.nt);
        EXPECT_EQ(device->IsAlive(), step.deviceState == UPNP_STATE_ALIVE) << Text(step.nt);
        EXPECT_EQ(cds->GetState(), step.cdsState) << Text(step.nt);
        EXPECT_EQ(avt->GetState(), step.avtState) << Text(step.nt);
    }
    delete device;
}

TEST_F(UpnpDescriptor, SourceAddressesOncePerAddressAndPort) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    // Six calls leave three entries. The second is a repeat; port 50000 makes another source of
    // the same address; fe80::1 equals FE80::1 without regard to case, and the first spelling is
    // kept; null is passed over.
    const struct {
        const char* address;
        uint16_t port;
    } added[] = {
        {"192.168.1.20", 1900}, {"192.168.1.20", 1900}, {"192.168.1.20", 50000},
        {"FE80::1", 1900},      {"fe80::1", 1900},      {nullptr, 1900},
    };
    // Repeats and null still return true, since nothing failed; OutOfMemoryIsReported shows the
    // false result.
    for (const auto& row : added) EXPECT_TRUE(device->AddSourceAddress(row.address, row.port, 4));
    const struct {
        const char* address;
        uint16_t port;
    } expected[] = {{"192.168.1.20", 1900}, {"192.168.1.20", 50000}, {"FE80::1", 1900}};
    uint32_t index = 0;
    for (const auto& row : expected) {
        uint16_t port = 0;
        EXPECT_EQ(Text(device->GetSourceAddress(index, &port)), row.address) << index;
        EXPECT_EQ(port, row.port) << index;
        EXPECT_STREQ(device->GetSourceAddress(index, nullptr), row.address);
        ++index;
    }
    uint16_t port = 1234;
    EXPECT_EQ(device->GetSourceAddress(5, &port), nullptr);
    EXPECT_EQ(port, 0);
    delete device;
}

TEST_F(UpnpDescriptor, LocationsNoteAWayPastLoopback) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    const struct {
        const char* url;
        bool nonLoopbackAfter;
    } steps[] = {
        {"http://127.0.0.1:8200/desc.xml", false},
        {"http://[::1]:8200/desc.xml", false},
        {nullptr, false},
        {"http://127.0.0.2:8200/desc.xml", true},
        {"http://192.168.1.5:8200/desc.xml", true},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(device->AppendLocation(step.url));
        EXPECT_EQ(device->HasNonLoopbackLocation(), step.nonLoopbackAfter) << Text(step.url);
    }
    EXPECT_STREQ(device->GetLocation(0), "http://127.0.0.1:8200/desc.xml");
    // The null step took no place in the list, so the fifth url sits at index 3 and index 4 is
    // empty.
    EXPECT_STREQ(device->GetLocation(3), "http://192.168.1.5:8200/desc.xml");
    EXPECT_EQ(device->GetLocation(4), nullptr);
    delete device;
}

TEST_F(UpnpDescriptor, DeviceOwnsItsServices) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetServiceCount(), 2u);
    EXPECT_EQ(device->GetService(0)->GetKind(), UPNP_SERVICE_KIND_CONTENT_DIRECTORY);
    EXPECT_EQ(device->GetService(1)->GetKind(), UPNP_SERVICE_KIND_AV_TRANSPORT);
    EXPECT_EQ(device->GetService(2), nullptr);
    EXPECT_TRUE(device->AddService(nullptr));
    EXPECT_EQ(device->GetServiceCount(), 2u);
    device->AddSourceAddress("10.0.0.1", 1900, 0);
    device->AppendLocation("http://10.0.0.1/d.xml");
    // Proves that the device holds host memory at this point; without that, the zero in TearDown
    // would say nothing about the delete.
    EXPECT_GT(CountingHost::Get().live, 0);
    // Deleting through the public face frees the record, its texts and its services.
    delete static_cast<IUpnpDeviceDescriptor*>(device);
}

// Without a memory callback the records live in the runtime's memory, and still go
// back to where they came from (the sanitizer build checks the pairing).
TEST(UpnpDescriptorRuntimeMemory, RecordsWithoutCallback) {
    // Stands outside the fixture, because the counting host is not given to these records and
    // could not count their memory.
    CUpnpDeviceDescriptorRecognizer* device = CUpnpDeviceDescriptorRecognizer::Create(nullptr);
    ASSERT_NE(device, nullptr);
    CUpnpServiceDescriptorRecognizer* service = CUpnpServiceDescriptorRecognizer::Create(nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->SetType(kAVTransport, 100), 0);
    EXPECT_TRUE(service->AddAction("Play"));
    EXPECT_TRUE(device->AddService(service));
    EXPECT_TRUE(device->SetUdn("uuid:runtime"));
    EXPECT_TRUE(device->AppendLocation("http://10.0.0.1/d.xml"));
    EXPECT_TRUE(device->AddSourceAddress("10.0.0.1", 1900, 0));
    EXPECT_TRUE(device->GetService(0)->HasAction("play"));
    delete static_cast<IUpnpDeviceDescriptor*>(device);
}

TEST_F(UpnpDescriptor, OutOfMemoryIsReported) {
    CUpnpDeviceDescriptorRecognizer* device = NewDevice();
    ASSERT_NE(device, nullptr);
    // Made before allocation is set to fail, so that the refusal further down comes from the
    // device's list and not from a missing service.
    CUpnpServiceDescriptorRecognizer* service = NewService(kVendorA);
    ASSERT_NE(service, nullptr);
    CountingHost::FailMalloc(true);
    EXPECT_EQ(CUpnpDeviceDescriptorRecognizer::Create(CountingHost::Api), nullptr);
    EXPECT_FALSE(device->AddSourceAddress("10.0.0.9", 1900, 0));
    EXPECT_FALSE(device->AppendLocation("http://10.0.0.9/d.xml"));
    EXPECT_FALSE(device->SetUdn("uuid:new"));
    // The service list has room for two; a third cannot be listed and is deleted.
    EXPECT_FALSE(device->AddService(service));
    CountingHost::FailMalloc(false);
    // Each failed call left the device as it was: the old UDN, no location, no source address and
    // two services.
    EXPECT_STREQ(device->GetUdn(), "uuid:1ce6a023-e2cc-43bc-80c0-0123456789ab");
    EXPECT_EQ(device->GetLocation(0), nullptr);
    EXPECT_EQ(device->GetSourceAddress(0, nullptr), nullptr);
    EXPECT_EQ(device->GetServiceCount(), 2u);
    delete device;
}

}  // namespace
