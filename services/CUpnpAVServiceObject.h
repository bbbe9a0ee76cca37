/*
 * Joins the service framework and one public interface in a single reference-counted object. Calls
 * that arrive through Face are forwarded to CUpnpService or CUpnpAVActionService; requests take
 * the HandleActionRequest path, which leads back to the handler set by SetHandler. AddRef and
 * Release run on the counter of CNetRefCounted.
 */
#pragma once
// The reference-counted AV service object behind one public interface (IUpnpAVTransport,
// IUpnpRenderingControl): the framework's operations reached through that interface,
// and the handler, LastChange and response operations both interfaces share.
#include "core/CNetRefCounted.h"
#include "services/CUpnpAVActionService.h"

template <class Face>
class CUpnpAVServiceObject : public CUpnpAVActionService, public Face, public CNetRefCounted {
public:
    CUpnpAVServiceObject(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner,
                         const UpnpAVServiceTraits& traits)
        : CUpnpAVActionService(getApi, owner, traits) {}
    // The sender thread calls virtual operations of this object: it ends first.
    ~CUpnpAVServiceObject() override { CUpnpService::Stop(); }

    int32_t AddRef() override { return InternalAddRef(); }
    int32_t Release() override { return InternalRelease(); }

    // The explicit CUpnpService:: here and below picks the base implementation; an unqualified
    // call with the same arguments would enter this override again without end.
    int32_t Init(const char* controlUrl, const char* eventSubUrl, const char* scpdUrl,
                 Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* provider) override {
        return CUpnpService::Init(controlUrl, eventSubUrl, scpdUrl, provider);
    }
    int32_t Start() override { return CUpnpService::Start(); }
    void Stop() override { CUpnpService::Stop(); }
    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override {
        // Face is a base with its own place inside the object, so the cast yields the interface
        // pointer that the handler receives in OnAction.
        return HandleActionRequest(static_cast<Face*>(this), connection, data, length);
    }
    Quorvan::Nevrasca::UpnpStack::IUpnpServiceDescriptor* GetDescriptor() override {
        return CUpnpService::GetDescriptor();
    }
    void SetLogger(Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger, void* context) override {
        CUpnpService::SetLogger(logger, context);
    }
    const char* GetErrorDescription(int32_t code) override { return CUpnpAVActionService::GetErrorDescription(code); }
    int32_t SetOption(uint32_t id, const void* value, uint32_t size) override {
        return CUpnpService::SetOption(id, value, size);
    }

    void SetHandler(Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* handler) override {
        SetActionHandler(handler);
    }
    using CUpnpService::SendLastChange;
    // This overload adds the namespace from the traits. Declaring it would hide the base's
    // SendLastChange, which takes the namespace as an argument; the using line keeps that one
    // callable.
    int32_t SendLastChange(const char* instanceId, const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* variables,
                           int32_t count, const char* sid) override {
        return SendServiceLastChange(instanceId, variables, count, sid);
    }
    int32_t SendActionResponse(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* action,
                               const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* outArgs,
                               int32_t count) override {
        return SendServiceActionResponse(connection, action, outArgs, count);
    }
};
