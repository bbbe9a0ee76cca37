#pragma once
// The RenderingControl:1 service of the media renderer: volume, mute and picture
// settings live in the host's handler; the stack checks and delivers the actions.
#include "IUpnpRenderingControl.h"
#include "services/av/CUpnpAVServiceObject.h"

class CUpnpRenderingControl
    : public CUpnpAVServiceObject<Quorvan::Nevrasca::UpnpStack::IUpnpRenderingControl> {
public:
    static const UpnpAVServiceTraits kTraits;

    CUpnpRenderingControl(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner)
        : CUpnpAVServiceObject(getApi, owner, kTraits) {}
};
