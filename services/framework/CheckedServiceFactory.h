#pragma once
// How the stack's own services are made, one rule for all: the object in the memory of
// the host's callback (its malloc, freed by its free), built with the callback and the
// owner device, then its fixed type and id texts stored in that memory. A service that
// could not store them is released and never handed out.
#include <cstring>
#include <utility>

#include "IUpnpDevice.h"
#include "core/base/CNetRefCounted.h"
#include "core/description/CUpnpServiceDescriptor.h"

// Stores a service's type and id as host copies (replacing earlier ones). False when
// either could not be stored.
inline bool StoreServiceStrings(CUpnpServiceDescriptor& service, const char* type, const char* id) {
    if (service.SetType(type, static_cast<int32_t>(std::strlen(type))) != 0) return false;
    service.SetServiceId(id);
    return service.GetServiceId() != nullptr;
}

// A new, stopped Service with a count of 1, built with the callback, the owner and any
// further arguments its constructor takes; NULL without memory or when its
// InitServiceStrings fails.
template <class Service, class... More>
Service* CreateCheckedService(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner,
                              More... more) {
    Service* service = NewHostObject<Service>(getApi, getApi, owner, more...);
    if (service && !service->InitServiceStrings()) {
        service->Release();
        return nullptr;
    }
    return service;
}

// What an exported factory hands the host: the new service's own interface, or NULL.
template <class Service, class... More>
auto CreateServiceFace(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner, More... more)
    -> decltype(std::declval<Service&>().GetFace()) {
    Service* service = CreateCheckedService<Service>(getApi, owner, more...);
    return service ? service->GetFace() : nullptr;
}
