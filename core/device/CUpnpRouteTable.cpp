/*
 * Turns a device's services into an ordered list of routes and finds the one that takes a request.
 * Build fixes the order and Match returns the first fit at or after a given index, so position in
 * the list is precedence. A caller can resume past a route by passing its index plus one. Nothing
 * here locks, so callers must keep Build and DropServices apart from Match.
 */
#include "core/device/CUpnpRouteTable.h"

#include <new>

#include "INetHttpMessage.h"
#include "core/base/AsciiCase.h"
#include "core/device/CUpnpService.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const uint32_t kReads = CUpnpRouteTable::MethodBit(NET_HTTP_GET) | CUpnpRouteTable::MethodBit(NET_HTTP_HEAD);
const uint32_t kServiceMethods = CUpnpRouteTable::MethodBit(NET_HTTP_POST) |
                                 CUpnpRouteTable::MethodBit(NET_HTTP_SUBSCRIBE) |
                                 CUpnpRouteTable::MethodBit(NET_HTTP_UNSUBSCRIBE);

// A null on either side is no match, so a missing URL disables its route.
bool SamePath(const char* routePath, const char* requestPath) {
    return routePath && requestPath && AsciiEqualsNoCase(routePath, requestPath);
}

}  // namespace

CUpnpRouteTable::CUpnpRouteTable(const HostMemory& memory) : m_routes(CQVStdAllocator<Route>(memory)) {}

uint32_t CUpnpRouteTable::MethodBit(int32_t method) {
    // A method outside 0 to 31 gets no bit and so matches no route; the range check also keeps the
    // shift defined.
    return method >= 0 && method < 32 ? 1u << method : 0;
}

bool CUpnpRouteTable::Build(IUpnpService* const* services, size_t count) {
    // Filled aside and swapped in last, so running out of memory leaves the old table intact.
    RouteList routes(m_routes.get_allocator());
    try {
        routes.push_back(Route{kReads, kDescriptionPath, kDescription, nullptr, nullptr});
        // Any GET may be a host service's; the stack's own services serve none.
        for (size_t i = 0; i < count; ++i) {
            CUpnpService* framework = CUpnpService::FromService(services[i]);
            if (!framework || !framework->DeclinesGetRequests())
                routes.push_back(Route{kReads, kAnyPath, kServiceOffer, services[i], framework});
        }
        for (size_t i = 0; i < count; ++i) {
            CUpnpService* framework = CUpnpService::FromService(services[i]);
            if (framework && framework->DeclinesGetRequests())
                routes.push_back(Route{kReads, kScpdUrl, kContent, services[i], framework});
        }
        // Takes any GET or HEAD, so the read routes above must come first. With a host service H
        // and a stack service S, the order is 0 description, 1 H's offer, 2 S's SCPD, 3 this one,
        // then 4 to 7 control and event.
        routes.push_back(Route{kReads, kAnyPath, kContent, nullptr, nullptr});
        for (size_t i = 0; i < count; ++i) {
            CUpnpService* framework = CUpnpService::FromService(services[i]);
            routes.push_back(Route{kServiceMethods, kControlUrl, kServiceRequest, services[i], framework});
            routes.push_back(Route{kServiceMethods, kEventUrl, kServiceRequest, services[i], framework});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_routes.swap(routes);
    return true;
}

void CUpnpRouteTable::DropServices() {
    // Keeps the description and content routes, which have no service.
    for (auto it = m_routes.begin(); it != m_routes.end();) it = it->service ? m_routes.erase(it) : it + 1;
}

size_t CUpnpRouteTable::Match(int32_t method, const char* uri, const char* path, const char* descriptionPath,
                              size_t from) const {
    const uint32_t bit = MethodBit(method);
    for (size_t i = from; i < m_routes.size(); ++i)
        if ((m_routes[i].methods & bit) && Takes(m_routes[i], uri, path, descriptionPath)) return i;
    return kNoRoute;
}

bool CUpnpRouteTable::Takes(const Route& route, const char* uri, const char* path,
                            const char* descriptionPath) const {
    if (route.path == kAnyPath) return true;
    if (route.path == kDescriptionPath) return SamePath(descriptionPath, path);
    // Build sets a service on every route whose path kind gets this far.
    IUpnpServiceDescriptor* d = route.service->GetDescriptor();
    if (!d) return false;
    if (route.path == kScpdUrl) return SamePath(d->GetScpdUrl(), path);
    const char* control = d->GetControlUrl();
    const char* event = d->GetEventSubUrl();
    // A service lacking either URL matches neither of its two routes.
    if (!control || !event || !uri) return false;
    return AsciiEqualsNoCase(route.path == kControlUrl ? control : event, uri);
}
