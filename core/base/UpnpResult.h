#pragma once
// The stack's result codes. Interfaces return them as plain int32_t (the values are the
// contract with hosts and cannot change); inside the stack they are written by name.
// Each interface documents which of them it returns and what they mean for it.
#include <cstdint>

enum UpnpResult : int32_t {
    UPNP_OK = 0,
    UPNP_FAILED = -1,        // the operation could not be done
    UPNP_NOT_FOUND = -2,     // no such object, listener or socket to act on
    UPNP_REFUSED = -3,       // restricted object, unknown option, request not for us
    UPNP_WRONG_STATE = -6,   // running where it must be stopped, or the reverse
    UPNP_BAD_ARGUMENT = -7,  // a NULL or malformed argument
};
