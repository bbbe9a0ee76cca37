#pragma once
// A concrete service's two faces: the framework (CUpnpService) and the service's own
// public interface (IUpnpConnectionManager and the like), both deriving from
// IUpnpService. The operations below override both, so the host reaches the same
// implementations through either interface, and one counter serves the object.
#include <cstdint>

#include "core/base/CNetRefCounted.h"
#include "services/framework/CUpnpActionService.h"

template <class Face>
class CUpnpServiceOf : public CUpnpActionService, public Face, public CNetRefCounted {
public:
    CUpnpServiceOf(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner)
        : CUpnpActionService(getApi, owner) {
        // Hosts add the service to a device through this face.
        RegisterFace(static_cast<Quorvan::Nevrasca::UpnpStack::IUpnpService*>(GetFace()));
    }

    // The face the host receives from the factory.
    Face* GetFace() { return this; }

    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }

    int32_t Init(const char* controlUrl, const char* eventSubUrl, const char* scpdUrl,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider) override {
        return CUpnpService::Init(controlUrl, eventSubUrl, scpdUrl, provider);
    }
    int32_t Start() override { return CUpnpService::Start(); }
    void Stop() override { CUpnpService::Stop(); }
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetDescriptor() override {
        return CUpnpService::GetDescriptor();
    }
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override {
        CUpnpService::SetLogger(logger, context);
    }
    const char* GetErrorDescription(int32_t code) override { return CUpnpService::GetErrorDescription(code); }
    int32_t SetOption(uint32_t id, const void* value, uint32_t size) override {
        return CUpnpService::SetOption(id, value, size);
    }
};
