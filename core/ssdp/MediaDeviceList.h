#pragma once
// The discoverer's media-device list as a host sees it. Beside an interface beyond
// loopback, a record reachable only over a loopback URL is of no use to a peer elsewhere:
// the list then holds only the records with another location (all of them when none
// has one). Count and records come from one pass, so an index never names a record
// twice or one that the count left out.
#include <cstddef>
#include <cstdint>

#include "core/description/CUpnpDeviceDescriptorRecognizer.h"

struct MediaDeviceChoice {
    CUpnpDeviceDescriptorRecognizer* record;  // the entry at the index asked for, or NULL
    uint32_t count;                           // the entries of the list
};

MediaDeviceChoice ChooseMediaDevice(CUpnpDeviceDescriptorRecognizer* const* records, size_t count,
                                    bool hasNonLoopbackInterface, uint32_t index);
