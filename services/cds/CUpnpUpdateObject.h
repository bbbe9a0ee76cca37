#pragma once
// The ContentDirectory's UpdateObject action for one request: reads ObjectID,
// CurrentTagValue and NewTagValue, pairs the two tag lists, reduces attribute changes to
// the attributes being removed, guards the server's own media URL, has the restriction
// table check every pair against the object as stored, and hands the pairs to the
// database. Answers with an empty "UpdateObjectResponse" or a SOAP fault:
//   402 no ObjectID; 705 the own media URL of a current res changed or dropped; 703 a res
//   whose new text is empty; 712 no such object, a restricted one, or a pair the
//   restriction table refuses (this wins over 703 and 705); the database's own refusal
//   mapped to a UPnP error.
// Tag lists that do not pair up get nothing from the action (-7: the device answers 501).
#include <cstdint>

#include "IUpnpClientHandler.h"
#include "IUpnpDatabase.h"
#include "UpnpNameValuePair.h"
#include "core/base/CQVStdAllocator.h"
#include "core/device/CUpnpService.h"

class CUpnpUpdateObject {
public:
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

    // face is the service as its clients' faults name it; memory is the service's.
    CUpnpUpdateObject(CUpnpService& service, Quorvan::Nevrasca::UpnpStack::IUpnpService* face,
                      Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database, const HostMemory& memory);

    // 0 once a response or a fault went out; negative when nothing was sent.
    int32_t Answer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, uint32_t bodyLength,
                   const char* body);

    // The attributes of current whose names the new attributes lack, in byte order of
    // their names: *removedCurrent gets {name, current value} and *removedNew {name,
    // NULL} for each, as one host array each (free with FreeSoapArguments). The count
    // (0: both NULL), or -1 when memory ran out (both NULL).
    static int32_t DiffProperties(const UpnpNameValuePair* current, uint32_t currentCount,
                                  const UpnpNameValuePair* replacement, uint32_t replacementCount,
                                  UpnpNameValuePair** removedCurrent, UpnpNameValuePair** removedNew,
                                  const HostMemory& memory);

private:
    // Steps of Answer on the paired arrays; each returns a fault code or 0.
    int32_t ReducePair(UpnpXmlElement& current, UpnpXmlElement& replacement, const char* objectId);
    bool CheckRestrictions(const char* objectId, const UpnpXmlElement* current, const UpnpXmlElement* replacement,
                           uint32_t count);
    int32_t SendAnswer(Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection, int32_t fault);

    CUpnpService& m_service;
    Quorvan::Nevrasca::UpnpStack::IUpnpService* m_face;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database;
    HostMemory m_memory;
};
