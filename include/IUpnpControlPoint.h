#pragma once
// The stack's UPnP client: listens to a device discoverer, fetches the descriptions of
// the MediaServers and MediaRenderers it hears of, browses and searches ContentDirectory
// services, invokes SOAP actions and receives events, reporting everything to its
// listeners. Every request runs on a connection thread of its own.
#include <cstdint>

#include "INetRefCounted.h"
#include "IUpnpContentObject.h"
#include "IUpnpControlPointListener.h"
#include "IUpnpDeviceDiscoverer.h"
#include "IUpnpFlowConsumer.h"
#include "IUpnpLogger.h"
#include "UpnpNameValuePair.h"
#include "UpnpStackApi.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

class IUpnpControlPoint : public IUpnpFlowConsumer, public INetRefCounted {
public:
    // Opens the TCP listeners for NOTIFY connections on bindAddress (NULL: IPv6 and
    // IPv4 on every address; an IPv6 literal: that one only) and port (0: any free one).
    // Only while stopped. 0, or -2 when the needed listener cannot be opened.
    virtual int32_t Init(const char* bindAddress, uint16_t port) = 0;
    // Starts the thread that accepts NOTIFY connections. 0 (also when running), or -1.
    virtual int32_t Start() = 0;
    // Ends the thread and every connection and returns once the last has ended. 0.
    virtual int32_t Stop() = 0;
    // Listeners are kept without a reference, in the order added; add them before Start.
    virtual void AddListener(IUpnpControlPointListener* listener) = 0;
    // With url (a ContentDirectory control URL): Browse (BrowseDirectChildren) of
    // objectId ("0" when NULL), or Search in it when searchCriteria is not NULL; the
    // listeners hear code 6 or 7 and then code 1 per object. Without url: fetches the
    // description of every MediaServer with a ContentDirectory the discoverer knows
    // (code 1 each; code 2 with NULL data when there is none). scopeId and restrict pick
    // the location reachable on an interface (0 and 0: the first). 0, -1, or -6 while
    // stopped.
    virtual int32_t SendContentDirectoryRequest(const char* url, const char* objectId, const char* searchCriteria,
                                                const char* sortCriteria, int32_t startingIndex,
                                                int32_t requestedCount, void* context, uint32_t scopeId,
                                                uint32_t restrict) = 0;
    // Fetches the description of every MediaRenderer with AVTransport or
    // RenderingControl the discoverer knows. 0 or -6.
    virtual int32_t RequestRendererDescriptions(void* context, uint32_t scopeId, uint32_t restrict) = 0;
    // POSTs the action; the listeners hear code 2. 0, -1, or -7 without url, type or name.
    virtual int32_t InvokeAction(void* context, const char* url, const char* serviceType, const char* actionName,
                                 const UpnpNameValuePair* arguments, int32_t count) = 0;
    // Browse (BrowseMetadata) of one object, waiting for the answer: 0 with *result a
    // referenced object, -1 without one, -6 while stopped.
    virtual int32_t SendRequestAndWait(const char* url, const char* objectId, IUpnpContentObject** result) = 0;
    virtual int32_t Subscribe(const char* const* eventUrls, uint32_t count) = 0;
    virtual int32_t Unsubscribe(const char* const* eventUrls, uint32_t count) = 0;
    // Kept with a reference (NULL allowed); used at level 5 for answers.
    virtual void SetLogger(IUpnpLogger* logger, void* context) = 0;
    // Seconds an idle connection of the control point stays open; at least 30.
    virtual void SetSubscriptionTimeout(uint32_t seconds) = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan

// A stopped control point over discoverer, registered as its listener; NULL for a NULL
// discoverer or without memory.
QV_UPNP_EXPORT Quorvan::Nevrasca::UpnpStack::IUpnpControlPoint* GetUpnpControlPointInterface(
    UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDeviceDiscoverer* discoverer);
