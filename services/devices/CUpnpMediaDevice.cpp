/*
 * Gives a media device its identity on top of the base device's start-up. The constructor picks
 * the server's or renderer's constants by kind; Init runs the base Init first, derives the UDN
 * from the host name and stores it with those constants. Failure at either later step is reported
 * as UPNP_FAILED.
 */
#include "services/devices/CUpnpMediaDevice.h"

#include <cctype>
#include <cstring>

#include "NetMd5.h"
#include "UpnpMediaDevices.h"
#include "core/base/UpnpResult.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
const CUpnpMediaDevice::Identity kServerIdentity = {UPNP_MEDIA_SERVER_DEVICE_TYPE, UPNP_MEDIA_SERVER_UDN_PREFIX,
                                                    UPNP_MEDIA_SERVER_SERVER_TEXT, UPNP_DEVICE_KIND_MEDIA_SERVER};
const CUpnpMediaDevice::Identity kRendererIdentity = {UPNP_MEDIA_RENDERER_DEVICE_TYPE, UPNP_MEDIA_RENDERER_UDN_PREFIX,
                                                      UPNP_MEDIA_RENDERER_SERVER_TEXT, UPNP_DEVICE_KIND_MEDIA_RENDERER};

// The MediaServer's for any kind but the renderer's.
const CUpnpMediaDevice::Identity& IdentityOf(int32_t kind) {
    return kind == UPNP_DEVICE_KIND_MEDIA_RENDERER ? kRendererIdentity : kServerIdentity;
}
}  // namespace

CUpnpMediaDevice::CUpnpMediaDevice(UpnpGetApiFunc getApi, int32_t kind)
    : CUpnpDevice(getApi), m_identity(IdentityOf(kind)) {}

int32_t CUpnpMediaDevice::Init(uint16_t port, const char* bindAddress, int32_t ttl, const char* descriptionPath,
                               IUpnpHostProvider* provider) {
    const int32_t result = CUpnpDevice::Init(port, bindAddress, ttl, descriptionPath, provider);
    if (result != UPNP_OK) return result;
    // Room for a prefix of kUdnPrefixLength, the digits and the terminator; MakeUdn refuses a
    // longer prefix.
    char udn[kUdnPrefixLength + kUdnDigits + 1];
    if (!MakeUdn(m_identity.udnPrefix, GetHostName(), udn, sizeof udn)) return UPNP_FAILED;
    return SetIdentity(m_identity.deviceType, udn, m_identity.server, m_identity.kind) ? UPNP_OK : UPNP_FAILED;
}

bool CUpnpMediaDevice::MakeUdn(const char* prefix, const char* hostName, char* out, size_t size) {
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // Equality is refused too, because the terminator needs one more byte.
    if (!prefix || !hostName || !out || prefixLength + kUdnDigits >= size) return false;
    NetMd5Context context;
    uint8_t digest[16];
    NetMd5Init(&context);
    // The same host name always gives the same digits, so the UDN stays stable across restarts;
    // the prefix lets devices on one host differ.
    NetMd5Update(&context, hostName, std::strlen(hostName));
    NetMd5Final(&context, digest);
    char hex[64] = {};
    NetBytesToHex(digest, sizeof digest, hex, sizeof hex);
    std::memcpy(out, prefix, prefixLength);
    for (size_t i = 0; i < kUdnDigits; ++i) {
        const unsigned char digit = static_cast<unsigned char>(hex[i]);
        // The buffer starts zeroed, so positions the digest does not fill become 'a' and the UDN
        // keeps its full length.
        out[prefixLength + i] = digit ? static_cast<char>(std::tolower(digit)) : 'a';
    }
    out[prefixLength + kUdnDigits] = '\0';
    return true;
}
