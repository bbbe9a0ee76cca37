/*
 * Counts the reachable records and picks the one at the index in a single loop, with the answer
 * over all records prepared first as the fallback.
 */
#include "core/ssdp/MediaDeviceList.h"

MediaDeviceChoice ChooseMediaDevice(CUpnpDeviceDescriptorRecognizer* const* records, size_t count,
                                    bool hasNonLoopbackInterface, uint32_t index) {
    MediaDeviceChoice all{index < count ? records[index] : nullptr, static_cast<uint32_t>(count)};
    if (!hasNonLoopbackInterface) return all;
    MediaDeviceChoice reachable{nullptr, 0};
    for (size_t i = 0; i < count; ++i) {
        if (!records[i]->HasNonLoopbackLocation()) continue;
        // Before the increment, the count is this record's own index among those kept.
        if (reachable.count == index) reachable.record = records[i];
        ++reachable.count;
    }
    return reachable.count ? reachable : all;
}
