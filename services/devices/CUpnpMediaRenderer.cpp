#include "services/devices/CUpnpMediaRenderer.h"

#include "UpnpMediaDevices.h"

using namespace Quorvan::Nevrasca::UpnpStack;

CUpnpMediaRenderer* CUpnpMediaRenderer::Create(UpnpGetApiFunc getApi) {
    return NewHostObject<CUpnpMediaRenderer>(getApi, getApi);
}

QV_UPNP_EXPORT IUpnpDevice* GetUpnpMediaRendererInterface(UpnpGetApiFunc getApi) {
    return CUpnpMediaRenderer::Create(getApi);
}

const CUpnpMediaDevice::Identity& CUpnpMediaRenderer::GetIdentity() const {
    static const Identity identity = {UPNP_MEDIA_RENDERER_DEVICE_TYPE, UPNP_MEDIA_RENDERER_UDN_PREFIX,
                                      UPNP_MEDIA_RENDERER_SERVER_TEXT, UPNP_DEVICE_KIND_MEDIA_RENDERER};
    return identity;
}
