#pragma once
// The arguments of SOAP control messages: the requests the services answer and the
// responses the control point receives.
//
// Element names are compared by local name, so any namespace prefix is accepted. An
// argument's value is the text of its element with references replaced; an empty
// element gives no argument. Bodies are read through ReadSoapXml: at most `length` bytes,
// no terminator needed, a DOCTYPE refused, the markup bounded.
#include <cstdint>

#include "UpnpNameValuePair.h"
#include "UpnpStackApi.h"

// The largest body of a SOAP control request a service reads: ample for an action's
// arguments with DIDL-Lite metadata. Larger ones are answered with a fault unread.
constexpr uint32_t kMaxSoapControlBody = 1048576;

// Every argument of every element of Body whose name contains `action` (the response
// element "BrowseResponse" contains "Browse"), in document order. The Envelope, Body and
// action names are matched with ASCII case ignored; an element named "text" is never an
// argument. Names, values and the array come from `mallocFn`; the working list from
// getApi's memory functions. On return *countOut and *pairsOut are either the count and
// the pairs, or 0 and NULL together (nothing found, a body that is not a SOAP envelope,
// or memory exhausted, in which case nothing is kept).
void ParseSoapArguments(const char* action, const char* body, uint32_t length,
                        Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair** pairsOut,
                        int32_t* countOut, UpnpMallocFunc mallocFn, UpnpFreeFunc freeFn,
                        UpnpGetApiFunc getApi);

// Frees the names and values of the first `count` pairs and the array, and sets *pairs
// to NULL; nothing when *pairs is NULL.
void FreeSoapArguments(Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair** pairs, int32_t count,
                       UpnpFreeFunc freeFn);

// One argument, the way the ContentDirectory reads its requests: every name is compared
// exactly; the first "Body" child of the "Envelope" root is searched, and its first
// element child is taken as the action element whatever its name (one named "text" only
// when `action` is "text"). The value of that element's first child named `argument`,
// copied with `mallocFn`; NULL when anything is missing, the value is empty or the body
// does not parse.
char* GetSoapArgument(const char* body, uint32_t length, const char* action, const char* argument,
                      UpnpMallocFunc mallocFn);
