// The media-device list over records of either reach, in every order: each index names
// one record once, and beside a LAN never a loopback-only one while another can be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ssdp/MediaDeviceList.h"

namespace {

CUpnpDeviceDescriptorRecognizer* Record(const char* location) {
    CUpnpDeviceDescriptorRecognizer* record = CUpnpDeviceDescriptorRecognizer::Create(nullptr);
    if (record) record->AddLocationIfNew(location);
    return record;
}

// The list read the way a host reads it: the count, then every index below it.
std::vector<CUpnpDeviceDescriptorRecognizer*> Listed(const std::vector<CUpnpDeviceDescriptorRecognizer*>& records,
                                                     bool lan) {
    std::vector<CUpnpDeviceDescriptorRecognizer*> listed;
    const uint32_t count = ChooseMediaDevice(records.data(), records.size(), lan, 0).count;
    for (uint32_t i = 0; i < count; ++i) listed.push_back(ChooseMediaDevice(records.data(), records.size(), lan, i).record);
    EXPECT_EQ(ChooseMediaDevice(records.data(), records.size(), lan, count).record, nullptr);
    return listed;
}

}  // namespace

TEST(MediaDeviceList, EveryOrderOfLoopbackAndOtherRecords) {
    CUpnpDeviceDescriptorRecognizer* loopback = Record("http://127.0.0.1:8080/d.xml");
    CUpnpDeviceDescriptorRecognizer* other = Record("http://10.0.0.5:8080/d.xml");
    ASSERT_TRUE(loopback && other);
    ASSERT_FALSE(loopback->HasNonLoopbackLocation());
    ASSERT_TRUE(other->HasNonLoopbackLocation());
    using List = std::vector<CUpnpDeviceDescriptorRecognizer*>;
    const struct {
        const char* name;
        List records;
        List beside;  // with an interface beyond loopback
    } cases[] = {
        {"loopback, other", {loopback, other}, {other}},
        {"other, loopback", {other, loopback}, {other}},
        {"loopback", {loopback}, {loopback}},  // the loopback device itself when no other has reach
        {"other", {other}, {other}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Listed(c.records, true), c.beside);
        EXPECT_EQ(Listed(c.records, false), c.records);  // on loopback alone every record serves
    }
    delete loopback;
    delete other;
}
