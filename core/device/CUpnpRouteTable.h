#pragma once
// Where a root device sends each HTTP request: one entry per (method set, path) with its
// handler, built from the service list whenever it changes and walked once per request.
//
//   methods                  path                         handler
//   GET HEAD                 the description path         the description
//   GET HEAD                 any                          a host's service (declines with non-zero)
//   GET HEAD                 a stack service's SCPD URL   host content
//   GET HEAD                 any                          host content
//   POST SUBSCRIBE UNSUBSCRIBE  control or event URL      the service (non-zero: fault 501)
//
// Service paths are read from the service's descriptor when a request is matched: a
// host's service may set its URLs at any time, and a stack service may be initialised
// again while the device runs. A service takes part only while both its control and
// event URLs are set; the description and service paths compare without letter case,
// the control and event URLs against the request URI, the others against its path.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IUpnpService.h"
#include "core/base/CQVStdAllocator.h"

class CUpnpService;

class CUpnpRouteTable {
public:
    enum Handler {
        kDescription,     // the rendered device description
        kServiceRequest,  // control and GENA requests of one service
        kServiceOffer,    // a GET a service may answer (0) or decline (non-zero)
        kContent,         // the host's content streams
    };
    enum Path { kDescriptionPath, kControlUrl, kEventUrl, kScpdUrl, kAnyPath };

    struct Route {
        uint32_t methods;  // MethodBit of each method it takes
        Path path;
        Handler handler;
        Quorvan::Nevrasca::UpnpStack::IUpnpService* service;  // NULL for the device's own
        CUpnpService* framework;  // the stack's own service behind service, or NULL
    };

    // Where Match found nothing.
    static constexpr size_t kNoRoute = static_cast<size_t>(-1);

    explicit CUpnpRouteTable(const HostMemory& memory);

    // The table for these services in this order. False (the table unchanged) when out
    // of memory.
    bool Build(Quorvan::Nevrasca::UpnpStack::IUpnpService* const* services, size_t count);

    // The first route at index from or later that takes method on this request, or kNoRoute.
    size_t Match(int32_t method, const char* uri, const char* path, const char* descriptionPath,
                 size_t from) const;
    const Route& At(size_t index) const { return m_routes[index]; }
    size_t Size() const { return m_routes.size(); }

    // Drops every service's routes, keeping the device's own; needs no memory.
    void DropServices();

    static uint32_t MethodBit(int32_t method);

private:
    using RouteList = std::vector<Route, CQVStdAllocator<Route>>;
    bool Takes(const Route& route, const char* uri, const char* path, const char* descriptionPath) const;

    RouteList m_routes;
};
