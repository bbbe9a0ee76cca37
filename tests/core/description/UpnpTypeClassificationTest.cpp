/*
 * Checks how a service or device type text is sorted into a kind, with one table of texts, lengths
 * and expected kinds for each of the two functions. A text needs the :service: or :device: marker
 * with something after it, or it has no kind; a known name after the marker gives its own kind,
 * and another name gives OTHER. Case is ignored.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "IUpnpDeviceDescriptor.h"
#include "core/description/UpnpTypeClassification.h"

namespace {

using namespace Quorvan::Nevrasca::UpnpStack;

constexpr uint32_t kWhole = 0xFFFFFFFFu;  // read up to the terminator

TEST(UpnpTypeClassification, ServiceTypes) {
    // The three bounded rows cut the same text at different places. Up to and including :service:
    // it has 29 characters, so 29 leaves nothing after the marker and gives NONE; 40 leaves
    // ContentDire, which is no known name, and gives OTHER; 45 ends exactly after
    // ContentDirectory, so the version is not needed.
    const struct {
        const char* text;
        uint32_t length;
        int32_t kind;
    } cases[] = {
        {"urn:schemas-upnp-org:service:ContentDirectory:1", kWhole,
         UPNP_SERVICE_KIND_CONTENT_DIRECTORY},
        {"URN:SCHEMAS-UPNP-ORG:SERVICE:connectionmanager:2", kWhole,
         UPNP_SERVICE_KIND_CONNECTION_MANAGER},
        {"urn:schemas-upnp-org:service:RenderingControl:1", kWhole,
         UPNP_SERVICE_KIND_RENDERING_CONTROL},
        {"urn:schemas-upnp-org:service:AVTransport:3", kWhole, UPNP_SERVICE_KIND_AV_TRANSPORT},
        {"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1", kWhole,
         UPNP_SERVICE_KIND_MEDIA_RECEIVER_REGISTRAR},
        // Names are prefixes: what follows them is not looked at.
        {"urn:schemas-upnp-org:service:AVTransportExtended:1", kWhole,
         UPNP_SERVICE_KIND_AV_TRANSPORT},
        {"urn:vendor-example:service:Thermostat:1", kWhole, UPNP_SERVICE_KIND_OTHER},
        {"urn:schemas-upnp-org:service:Content", kWhole, UPNP_SERVICE_KIND_OTHER},
        {"ContentDirectory", kWhole, UPNP_SERVICE_KIND_NONE},
        {"urn:schemas-upnp-org:device:MediaServer:1", kWhole, UPNP_SERVICE_KIND_NONE},
        // The marker needs one character after it.
        {":service:", kWhole, UPNP_SERVICE_KIND_NONE},
        {":service:x", kWhole, UPNP_SERVICE_KIND_OTHER},
        {nullptr, 40, UPNP_SERVICE_KIND_NONE},
        // The length bounds what is read.
        {"urn:schemas-upnp-org:service:ContentDirectory:1", 40, UPNP_SERVICE_KIND_OTHER},
        {"urn:schemas-upnp-org:service:ContentDirectory:1", 29, UPNP_SERVICE_KIND_NONE},
        {"urn:schemas-upnp-org:service:ContentDirectory:1", 45,
         UPNP_SERVICE_KIND_CONTENT_DIRECTORY},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ClassifyServiceType(row.text, row.length), row.kind)
            << (row.text ? row.text : "NULL") << " / " << row.length;
    }
}

TEST(UpnpTypeClassification, DeviceTypes) {
    // The marker ends at character 28 here, so the length 35 leaves MediaSe, seven characters that
    // are no known name, and the kind is OTHER. A service type has no :device: marker and
    // therefore no device kind.
    const struct {
        const char* text;
        uint32_t length;
        int32_t kind;
    } cases[] = {
        {"urn:schemas-upnp-org:device:MediaServer:1", kWhole, UPNP_DEVICE_KIND_MEDIA_SERVER},
        {"urn:schemas-upnp-org:device:mediarenderer:2", kWhole, UPNP_DEVICE_KIND_MEDIA_RENDERER},
        {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", kWhole, UPNP_DEVICE_KIND_OTHER},
        {"urn:schemas-upnp-org:service:ContentDirectory:1", kWhole, UPNP_DEVICE_KIND_NONE},
        {"MediaServer", kWhole, UPNP_DEVICE_KIND_NONE},
        {":device:", kWhole, UPNP_DEVICE_KIND_NONE},
        {nullptr, 40, UPNP_DEVICE_KIND_NONE},
        {"urn:schemas-upnp-org:device:MediaServer:1", 35, UPNP_DEVICE_KIND_OTHER},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ClassifyDeviceType(row.text, row.length), row.kind)
            << (row.text ? row.text : "NULL") << " / " << row.length;
    }
}

}  // namespace
