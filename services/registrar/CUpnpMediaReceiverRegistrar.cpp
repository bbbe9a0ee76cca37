/*
 * Answers each known action from a table of fixed replies, so the action name alone decides what
 * is sent. A POST goes from HandleRequest through the shared steps of CUpnpActionService to
 * AnswerAction, which turns the SOAPACTION into a table index. New subscribers get their fixed
 * properties separately, through SendInitialEvent. The name table, the answer table and the
 * header's enum must keep the same order.
 */
#include "services/registrar/CUpnpMediaReceiverRegistrar.h"

#include "core/base/UpnpResult.h"
#include "services/framework/CheckedServiceFactory.h"
#include "services/framework/SoapActionNames.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char* const kActionNames[] = {"IsAuthorized", "IsValidated", "RegisterDevice"};

// Per action: the response element and its one argument, always "1".
struct Answer {
    const char* response;
    const char* argument;
};
const Answer kAnswers[] = {{"IsAuthorizedResponse", "Result"},
                           {"IsValidatedResponse", "Result"},
                           {"RegisterDeviceResponse", "RegistrationRespMsg"}};

// UpnpNameValuePair takes non-const pointers, so literals need this cast; nothing may write
// through the result.
char* Text(const char* text) { return const_cast<char*>(text); }

}  // namespace

CUpnpMediaReceiverRegistrar::CUpnpMediaReceiverRegistrar(UpnpGetApiFunc getApi, IUpnpDevice* owner)
    : CUpnpServiceOf(getApi, owner) {}

// Stops while this class's part still exists; in a base destructor its overrides would no longer
// be reached.
CUpnpMediaReceiverRegistrar::~CUpnpMediaReceiverRegistrar() { Stop(); }

QV_UPNP_EXPORT IUpnpMediaReceiverRegistrar* GetUpnpMediaReceiverRegistrarService(UpnpGetApiFunc getApi,
                                                                                  IUpnpDevice* device) {
    return CreateServiceFace<CUpnpMediaReceiverRegistrar>(getApi, device);
}

bool CUpnpMediaReceiverRegistrar::InitServiceStrings() {
    return StoreServiceStrings(*this, kServiceType, kServiceId);
}

uint32_t CUpnpMediaReceiverRegistrar::GetActionIndex(const char* soapAction) {
    // kOtherAction is 3, both the table length and the notFound value: "#RegisterDevice" after the
    // right type gives 2, another type gives 3. A new action must come before it in the enum.
    return SoapActionIndex(SoapActionName(soapAction, kServiceType), kActionNames, kOtherAction, kOtherAction);
}

int32_t CUpnpMediaReceiverRegistrar::HandleRequest(IUpnpClientHandler* connection, const char* data,
                                                   uint32_t length) {
    return HandleActionRequest(connection, data, length, UPNP_FAILED);
}

int32_t CUpnpMediaReceiverRegistrar::AnswerAction(IUpnpClientHandler* connection, const char* soapAction,
                                                  const char*, uint32_t) {
    // Every receiver is granted, so the arguments are never read.
    const uint32_t index = GetActionIndex(soapAction);
    int32_t result = UPNP_OK;
    if (index == kOtherAction) {
        result = connection->SendSoapFault(GetFace(), 401);
    } else {
        const UpnpNameValuePair argument = {Text(kAnswers[index].argument), Text("1")};
        result = SendSoapResponse(connection, kServiceType, kAnswers[index].response, &argument, 1);
    }
    // Any other code becomes UPNP_FAILED, on which the device answers with fault 501.
    return result == UPNP_OK ? UPNP_OK : UPNP_FAILED;
}

void CUpnpMediaReceiverRegistrar::SendInitialEvent(IUpnpDevice*, CUpnpService* service, const char* sid,
                                                   const sockaddr*, const char*) {
    const UpnpNameValuePair properties[] = {{Text("AuthorizationGrantedUpdateID"), Text("1")},
                                            {Text("AuthorizationDeniedUpdateID"), Text("1")},
                                            {Text("ValidationSucceededUpdateID"), Text("1")},
                                            {Text("ValidationRevokedUpdateID"), Text("1")}};
    service->NotifySubscriber(properties, 4, sid);
}
