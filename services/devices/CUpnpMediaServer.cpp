#include "services/devices/CUpnpMediaServer.h"

#include "UpnpMediaDevices.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CUpnpMediaServer* CUpnpMediaServer::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpMediaServer>(getApi, getApi);
}

QV_UPNP_EXPORT IUpnpDevice* GetUpnpMediaServerInterface(UpnpGetApiFunc getApi) {
    return CUpnpMediaServer::Create(getApi);
}

const CUpnpMediaDevice::Identity& CUpnpMediaServer::GetIdentity() const {
    static const Identity identity = {UPNP_MEDIA_SERVER_DEVICE_TYPE, UPNP_MEDIA_SERVER_UDN_PREFIX,
                                      UPNP_MEDIA_SERVER_SERVER_TEXT, UPNP_DEVICE_KIND_MEDIA_SERVER};
    return identity;
}
