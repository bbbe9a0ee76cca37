#pragma once
// The AVTransport:1 service of the media renderer: the host's handler plays, the stack
// checks and delivers the actions.
#include "IUpnpAVTransport.h"
#include "services/av/CUpnpAVServiceObject.h"

class CUpnpAVTransport : public CUpnpAVServiceObject<Quorvan::Nevrasca::UpnpStack::IUpnpAVTransport> {
public:
    static const UpnpAVServiceTraits kTraits;

    CUpnpAVTransport(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner)
        : CUpnpAVServiceObject(getApi, owner, kTraits) {}
};
