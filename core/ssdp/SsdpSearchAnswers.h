#pragma once
// Which answers a root device owes one M-SEARCH, apart from sending them: a pure
// function of the search target, the device's identity and its services.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/CQVStdAllocator.h"

// The device as searches see it; every text is the device's own and outlives the call.
struct SsdpDeviceIdentity {
    const char* udn;         // without "uuid:"
    const char* uuidText;    // "uuid:" followed by udn
    const char* deviceType;  // "urn:...:device:<name>:<version>"
};

// One service of the device: its type and state (UPNP_STATE_ALIVE running,
// UPNP_STATE_GONE stopped).
struct SsdpServiceEntry {
    const char* type;  // may be NULL
    int32_t state;
};

// One answer: its ST, and the UDN its USN names (NULL when the USN is the ST itself,
// for an ST that begins "uuid:"); the texts are the identity's or the services'.
struct SsdpSearchAnswer {
    const char* st;
    const char* usnUdn;
};

using SsdpServiceList = std::vector<SsdpServiceEntry, CQVStdAllocator<SsdpServiceEntry>>;
using SsdpAnswerList = std::vector<SsdpSearchAnswer, CQVStdAllocator<SsdpSearchAnswer>>;

// The answers to searchTarget, in the order they go out (compared without letter case;
// versions are part of the text, so a search names one version exactly):
//   "ssdp:all"         upnp:rootdevice, the UUID, the device type, every running service
//   "upnp:rootdevice"  upnp:rootdevice
//   anything else      the first service not stopped of that type, else the UUID or
//                      the device type when it is one of them, else nothing
// False (answers unchanged) when out of memory.
bool AnswerSearch(const char* searchTarget, const SsdpDeviceIdentity& identity, const SsdpServiceEntry* services,
                  size_t count, SsdpAnswerList* answers);

// The USN of an answer: "uuid:<udn>::<ST>", or the ST alone. The snprintf result.
int FormatSearchUsn(const SsdpSearchAnswer& answer, char* out, size_t size);
