#pragma once
// The two root devices a host creates: a MediaServer:1 (ContentDirectory,
// ConnectionManager and the media receiver registrar go on it) and a MediaRenderer:1
// (AVTransport, RenderingControl and ConnectionManager). Each Init stamps the device's
// type, UDN, kind and SERVER text after the root device's own Init; the UDN is derived
// from the MD5 of the host name, so a machine keeps it across restarts.
#include "IUpnpDevice.h"
#include "UpnpStackApi.h"
#include "UpnpStackVersion.h"

// The identities stamped by Init.
#define UPNP_MEDIA_SERVER_DEVICE_TYPE "urn:schemas-upnp-org:device:MediaServer:1"
#define UPNP_MEDIA_RENDERER_DEVICE_TYPE "urn:schemas-upnp-org:device:MediaRenderer:1"
#define UPNP_MEDIA_SERVER_UDN_PREFIX "1ce6a023-e2cc-43bc-80c0-"
#define UPNP_MEDIA_RENDERER_UDN_PREFIX "5543bc25-6f9a-4dc4-896c-"
#define UPNP_MEDIA_SERVER_SERVER_TEXT "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Media Server/" UPNP_STACK_VERSION
#define UPNP_MEDIA_RENDERER_SERVER_TEXT "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Media Renderer/" UPNP_STACK_VERSION

// A new, stopped root device without services in getApi's memory (the runtime's when
// the callback is NULL or lacks "malloc" or "free"); NULL without memory. Until its
// first successful Init its kind is "none" and it has no type, UDN or SERVER text.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpDevice* GetUpnpMediaServerInterface(UpnpGetApiFunc getApi);
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpDevice* GetUpnpMediaRendererInterface(UpnpGetApiFunc getApi);
