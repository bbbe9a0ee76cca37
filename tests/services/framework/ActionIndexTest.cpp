// Which action a SOAPACTION header names, for the ConnectionManager and the registrar:
// the service type must match exactly and be followed by '#', and the name must be one
// of the service's own, letter case included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/cm/CUpnpConnectionManager.h"
#include "services/registrar/CUpnpMediaReceiverRegistrar.h"

namespace {

// Each SOAPACTION text with the index the service gives it.
struct IndexCase {
    std::string soapAction;
    uint32_t index;
};

void ExpectIndexes(uint32_t (*actionIndex)(const char*), const std::vector<IndexCase>& cases) {
    for (const IndexCase& c : cases) EXPECT_EQ(actionIndex(c.soapAction.c_str()), c.index) << c.soapAction;
}

TEST(ActionIndex, ConnectionManager) {
    const std::string type = CUpnpConnectionManager::kServiceType;
    ExpectIndexes(&CUpnpConnectionManager::GetActionIndex, {
        {type + "#GetProtocolInfo", 0},
        {type + "#PrepareForConnection", 1},
        {type + "#ConnectionComplete", 2},
        {type + "#GetCurrentConnectionIDs", 3},
        {type + "#GetCurrentConnectionInfo", 4},
        {type + "#getprotocolinfo", 5},
        {type + "#GetProtocolInfoX", 5},
        {type + "#GetProtocol", 5},
        {type + "#", 5},
        {type, 5},
        {type + "GetProtocolInfo", 5},
        {"urn:schemas-upnp-org:service:ConnectionManager:2#GetProtocolInfo", 5},
        {"urn:schemas-upnp-org:service:connectionmanager:1#GetProtocolInfo", 5},
        {"urn:schemas-upnp-org:service:ContentDirectory:1#GetProtocolInfo", 5},
        {"urn:schemas-upnp-org:service:Connection", 5},
        {"", 5},
    });
    EXPECT_EQ(CUpnpConnectionManager::GetActionIndex(nullptr), uint32_t{CUpnpConnectionManager::kOtherAction});
}

TEST(ActionIndex, MediaReceiverRegistrar) {
    const std::string type = CUpnpMediaReceiverRegistrar::kServiceType;
    EXPECT_EQ(type.size(), 55u);
    ExpectIndexes(&CUpnpMediaReceiverRegistrar::GetActionIndex, {
        {type + "#IsAuthorized", 0},
        {type + "#IsValidated", 1},
        {type + "#RegisterDevice", 2},
        {type + "#isauthorized", 3},
        {type + "#IsAuthorized ", 3},
        {type + "#", 3},
        {type, 3},
        {"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:2#IsAuthorized", 3},
        {std::string(CUpnpConnectionManager::kServiceType) + "#IsAuthorized", 3},
    });
    EXPECT_EQ(CUpnpMediaReceiverRegistrar::GetActionIndex(nullptr), uint32_t{CUpnpMediaReceiverRegistrar::kOtherAction});
}

}  // namespace
