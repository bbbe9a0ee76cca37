#pragma once
// The memory a library object lives in: the host's malloc and free from its callback, or
// the runtime's pair, never one of each (a block must go back to the free of its malloc).
#include "UpnpStackApi.h"

struct NetMemory {
    UpnpMallocFunc malloc;
    UpnpFreeFunc free;

    static NetMemory From(UpnpGetApiFunc getApi);
};
