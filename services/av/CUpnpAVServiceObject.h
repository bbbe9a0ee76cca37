#pragma once
// What AVTransport and RenderingControl share, behind their public interface (Face):
// every SOAP action is checked, parsed and handed to the host's IUpnpAVActionHandler,
// which answers on the connection itself; subscribers reach the handler, which sends
// them their LastChange events. A concrete service gives its fixed texts.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "IUpnpAVActionHandler.h"
#include "core/base/HostBuffer.h"
#include "core/base/UpnpResult.h"
#include "core/soap/SoapArguments.h"
#include "services/framework/CUpnpServiceOf.h"
#include "services/framework/CheckedServiceFactory.h"
#include "services/framework/SoapActionNames.h"

// One row of an AV service's action table: the index the host's handler receives (the
// service interface's enum) and the action's name.
struct UpnpAVActionRow {
    uint32_t index;
    const char* name;
};

// True when the rows carry the indexes 0 to count - 1 in that order, so that a row's
// position is its index.
template <size_t N>
constexpr bool RowsFollowIndexes(const UpnpAVActionRow (&rows)[N], uint32_t count) {
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].index != i) return false;
    }
    return N == count;
}

// The names of the rows in index order.
template <size_t N>
constexpr std::array<const char*, N> ActionNames(const UpnpAVActionRow (&rows)[N]) {
    std::array<const char*, N> names{};
    for (size_t i = 0; i < N; ++i) names[i] = rows[i].name;
    return names;
}

// The fixed texts of one AV service.
struct UpnpAVServiceTraits {
    const char* serviceType;          // "urn:schemas-upnp-org:service:AVTransport:1"
    const char* serviceId;
    const char* lastChangeNamespace;  // "urn:schemas-upnp-org:metadata-1-0/AVT/"
    const char* const* actions;       // action names; the position is the index
    uint32_t actionCount;
    const char* const* errorTexts;    // the service's own errors, from 701 on
    uint32_t errorCount;
};

template <class Face>
class CUpnpAVServiceObject : public CUpnpServiceOf<Face> {
public:
    static constexpr int32_t kFirstOwnError = 701;

    CUpnpAVServiceObject(UpnpGetApiFunc getApi, Quorvan::Nevrasca::UpnpStack::IUpnpDevice* owner,
                         const UpnpAVServiceTraits& traits)
        : CUpnpServiceOf<Face>(getApi, owner), m_traits(traits) {}
    // The sender thread calls virtual operations of this object: it ends first.
    ~CUpnpAVServiceObject() override { CUpnpService::Stop(); }

    // Stores the type and id texts (CreateCheckedService); false without memory.
    bool InitServiceStrings() { return StoreServiceStrings(*this, m_traits.serviceType, m_traits.serviceId); }

    int32_t HandleRequest(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* data,
                          uint32_t length) override {
        return this->HandleActionRequest(connection, data, length, UPNP_FAILED);
    }
    const char* GetErrorDescription(int32_t code) override {
        if (code >= kFirstOwnError && static_cast<uint32_t>(code - kFirstOwnError) < m_traits.errorCount)
            return m_traits.errorTexts[code - kFirstOwnError];
        return CUpnpService::GetErrorDescription(code);
    }
    void SendInitialEvent(Quorvan::Nevrasca::UpnpStack::IUpnpDevice*, CUpnpService* service, const char* sid,
                          const sockaddr* callbackAddress, const char* callbackPath) override {
        Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* handler = this->GetActionHandler();
        if (handler) handler->OnSubscribe(this->GetOwner(), service, sid, callbackAddress, callbackPath);
    }

    void SetHandler(Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* handler) override {
        this->SetActionHandler(handler);
    }
    using CUpnpService::SendLastChange;
    int32_t SendLastChange(const char* instanceId, const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* variables,
                           int32_t count, const char* sid) override {
        return CUpnpService::SendLastChange(m_traits.lastChangeNamespace, instanceId, variables, count, sid);
    }
    int32_t SendActionResponse(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* action,
                               const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* outArgs,
                               int32_t count) override {
        if (!action) return UPNP_FAILED;
        const size_t size = std::strlen(action) + 32;
        HostBuffer<char> name = MakeHostBuffer<char>(this->Memory(), size);
        if (!name) return UPNP_FAILED;
        std::snprintf(name.get(), size, "%sResponse", action);
        return this->SendSoapResponse(connection, m_traits.serviceType, name.get(), outArgs, count);
    }

protected:
    // Hands one POSTed action to the handler, or answers it with fault 401. UPNP_OK, or
    // UPNP_FAILED when that fault could not be sent.
    int32_t AnswerAction(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, const char* soapAction,
                         const char* body, uint32_t) override {
        using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
        const char* name = SoapActionName(soapAction, m_traits.serviceType);
        const uint32_t index = SoapActionIndex(name, m_traits.actions, m_traits.actionCount,
                                               Quorvan::Nevrasca::UpnpStack::UPNP_AV_ACTION_UNKNOWN);
        // Without a name of this service type there is no action element to look for.
        UpnpNameValuePair* args = nullptr;
        int32_t argCount = 0;
        const HostMemory& memory = this->Memory();
        if (name)
            ParseSoapArguments(name, body, static_cast<uint32_t>(std::strlen(body)), &args, &argCount,
                               memory.malloc, memory.free, memory.getApi);
        Quorvan::Nevrasca::UpnpStack::IUpnpAVActionHandler* handler = this->GetActionHandler();
        Face* face = this;
        int32_t result = UPNP_OK;
        if (!handler || !handler->OnAction(this->GetOwner(), face, connection, index, name, args, argCount)) {
            // Without a name of this type the header's own text says what was asked for.
            this->LogAbout(connection->GetPeerSockAddr(), 2, nullptr, 0, "Action not implemented: %s\n",
                           name ? name : soapAction);
            // A fault that could not be sent leaves the device's own 501 to try.
            result = connection->SendSoapFault(face, 401) == UPNP_OK ? UPNP_OK : UPNP_FAILED;
        }
        FreeSoapArguments(&args, argCount, memory.free);
        return result;
    }

private:
    const UpnpAVServiceTraits& m_traits;
};
