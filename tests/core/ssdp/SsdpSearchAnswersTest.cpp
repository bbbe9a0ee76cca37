// Which answers a root device owes each search target: a table over one identity with
// a running, a stopped and a starting service.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IUpnpServiceDescriptor.h"
#include "core/ssdp/SsdpSearchAnswers.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kUdn[] = "1ce6a023-e2cc-43bc-80c0-0123456789ab";
const char kUuid[] = "uuid:1ce6a023-e2cc-43bc-80c0-0123456789ab";
const char kType[] = "urn:schemas-upnp-org:device:MediaServer:1";
const char kDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kManager[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char kRegistrar[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

using Pairs = std::vector<std::pair<std::string, std::string>>;  // ST, USN

Pairs Answers(const char* target, const std::vector<SsdpServiceEntry>& services) {
    const SsdpDeviceIdentity identity{kUdn, kUuid, kType};
    SsdpAnswerList answers{CQVStdAllocator<SsdpSearchAnswer>(HostMemory::Runtime())};
    EXPECT_TRUE(AnswerSearch(target, identity, services.data(), services.size(), &answers));
    Pairs pairs;
    for (const SsdpSearchAnswer& answer : answers) {
        char usn[512];
        EXPECT_GT(FormatSearchUsn(answer, usn, sizeof usn), 0);
        pairs.emplace_back(answer.st, usn);
    }
    return pairs;
}

std::string Usn(const char* st) { return std::string(kUuid) + "::" + st; }

TEST(SsdpSearchAnswers, EachTargetGetsItsAnswers) {
    const std::vector<SsdpServiceEntry> services = {
        {kDirectory, UPNP_STATE_ALIVE},
        {nullptr, UPNP_STATE_ALIVE},  // a service without a type is never named
        {kManager, UPNP_STATE_GONE},
        {kRegistrar, UPNP_STATE_ALIVE},
    };
    const struct {
        const char* target;
        Pairs expected;
    } rows[] = {
        {"ssdp:all",
         {{"upnp:rootdevice", Usn("upnp:rootdevice")},
          {kUuid, kUuid},
          {kType, Usn(kType)},
          {kDirectory, Usn(kDirectory)},
          {kRegistrar, Usn(kRegistrar)}}},
        {"SSDP:ALL", {}},  // filled below: letter case does not matter
        {"upnp:rootdevice", {{"upnp:rootdevice", Usn("upnp:rootdevice")}}},
        {"UPnP:RootDevice", {{"upnp:rootdevice", Usn("upnp:rootdevice")}}},
        {kUuid, {{kUuid, kUuid}}},
        {"UUID:1CE6A023-E2CC-43BC-80C0-0123456789AB", {{kUuid, kUuid}}},  // the device's own text
        {"uuid:1ce6a023-e2cc-43bc-80c0-000000000000", {}},
        {kType, {{kType, Usn(kType)}}},
        {"urn:schemas-upnp-org:device:mediaserver:1", {{kType, Usn(kType)}}},
        {kDirectory, {{kDirectory, Usn(kDirectory)}}},
        {"URN:SCHEMAS-UPNP-ORG:SERVICE:CONTENTDIRECTORY:1", {{kDirectory, Usn(kDirectory)}}},
        {kManager, {}},  // stopped
        // Versions are part of the text: another version is another target.
        {"urn:schemas-upnp-org:device:MediaServer:2", {}},
        {"urn:schemas-upnp-org:service:ContentDirectory:2", {}},
        {"urn:schemas-upnp-org:device:MediaServer", {}},
        {"urn:schemas-upnp-org:device:MediaRenderer:1", {}},
        {"", {}},
        {"ssdp:discover", {}},
    };
    for (const auto& row : rows) {
        const Pairs expected = std::string(row.target) == "SSDP:ALL" ? rows[0].expected : row.expected;
        EXPECT_EQ(Answers(row.target, services), expected) << row.target;
    }
}

TEST(SsdpSearchAnswers, ServiceStatesCountDifferentlyForAllAndForOneType) {
    // A service neither running nor stopped is named when asked for by type, not in
    // ssdp:all; of two services of one type the first answers.
    const int32_t starting = 7;
    const std::vector<SsdpServiceEntry> services = {{kManager, starting}, {kManager, UPNP_STATE_ALIVE}};
    EXPECT_EQ(Answers(kManager, services), (Pairs{{kManager, Usn(kManager)}}));
    EXPECT_EQ(Answers("ssdp:all", services).size(), 4u);
    EXPECT_EQ(Answers("ssdp:all", {}).size(), 3u);
}

TEST(SsdpSearchAnswers, ATypeStartingWithUuidIsItsOwnUsn) {
    const std::vector<SsdpServiceEntry> services = {{"uuid:odd-service", UPNP_STATE_ALIVE}};
    EXPECT_EQ(Answers("uuid:odd-service", services), (Pairs{{"uuid:odd-service", "uuid:odd-service"}}));
}

}  // namespace
