/*
 * Fixes the kind to media renderer and exports the factory; getApi supplies both the memory and
 * the constructor argument.
 */
#include "services/devices/CUpnpMediaRenderer.h"

#include "UpnpMediaDevices.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CUpnpMediaRenderer::CUpnpMediaRenderer(UpnpGetApiFunc getApi) : CUpnpMediaDevice(getApi, UPNP_DEVICE_KIND_MEDIA_RENDERER) {}

QV_UPNP_EXPORT IUpnpDevice* GetUpnpMediaRendererInterface(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpMediaRenderer>(getApi, getApi);
}
