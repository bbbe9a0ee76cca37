/*
 * Fixes the kind to media server and exports the factory; getApi supplies both the memory and the
 * constructor argument.
 */
#include "services/devices/CUpnpMediaServer.h"

#include "UpnpMediaDevices.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CUpnpMediaServer::CUpnpMediaServer(UpnpGetApiFunc getApi) : CUpnpMediaDevice(getApi, UPNP_DEVICE_KIND_MEDIA_SERVER) {}

QV_UPNP_EXPORT IUpnpDevice* GetUpnpMediaServerInterface(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpMediaServer>(getApi, getApi);
}
