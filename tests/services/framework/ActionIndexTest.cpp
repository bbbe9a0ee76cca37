// Which action a SOAPACTION header names, for the ConnectionManager and the registrar:
// the service type must match exactly and be followed by '#', and the name must be one
// of the service's own, letter case included.
#include <gtest/gtest.h>

#include <string>

#include "services/cm/CUpnpConnectionManager.h"
#include "services/registrar/CUpnpMediaReceiverRegistrar.h"

namespace {


TEST(ActionIndex, ConnectionManager) {
    const std::string type = CUpnpConnectionManager::kServiceType;
    const std::string cases[][2] = {
        {type + "#GetProtocolInfo", "0"},
        {type + "#PrepareForConnection", "1"},
        {type + "#ConnectionComplete", "2"},
        {type + "#GetCurrentConnectionIDs", "3"},
        {type + "#GetCurrentConnectionInfo", "4"},
        {type + "#getprotocolinfo", "5"},
        {type + "#GetProtocolInfoX", "5"},
        {type + "#GetProtocol", "5"},
        {type + "#", "5"},
        {type, "5"},
        {type + "GetProtocolInfo", "5"},
        {"urn:schemas-upnp-org:service:ConnectionManager:2#GetProtocolInfo", "5"},
        {"urn:schemas-upnp-org:service:connectionmanager:1#GetProtocolInfo", "5"},
        {"urn:schemas-upnp-org:service:ContentDirectory:1#GetProtocolInfo", "5"},
        {"urn:schemas-upnp-org:service:Connection", "5"},
        {"", "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUpnpConnectionManager::GetActionIndex(c[0].c_str()), std::stoul(c[1])) << c[0];
    EXPECT_EQ(CUpnpConnectionManager::GetActionIndex(nullptr), uint32_t{CUpnpConnectionManager::kOtherAction});
}

TEST(ActionIndex, MediaReceiverRegistrar) {
    const std::string type = CUpnpMediaReceiverRegistrar::kServiceType;
    EXPECT_EQ(type.size(), 55u);
    const std::string cases[][2] = {
        {type + "#IsAuthorized", "0"},
        {type + "#IsValidated", "1"},
        {type + "#RegisterDevice", "2"},
        {type + "#isauthorized", "3"},
        {type + "#IsAuthorized ", "3"},
        {type + "#", "3"},
        {type, "3"},
        {"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:2#IsAuthorized", "3"},
        {std::string(CUpnpConnectionManager::kServiceType) + "#IsAuthorized", "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUpnpMediaReceiverRegistrar::GetActionIndex(c[0].c_str()), std::stoul(c[1])) << c[0];
    EXPECT_EQ(CUpnpMediaReceiverRegistrar::GetActionIndex(nullptr), uint32_t{CUpnpMediaReceiverRegistrar::kOtherAction});
}

}  // namespace
