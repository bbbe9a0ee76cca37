/*
 * Scales a random factor by MX; the one-argument overload plugs UpnpRand15 into the same formula.
 */
#include "core/ssdp/SsdpSearchDelay.h"

#include <cmath>

#include "core/platform/UpnpRandom.h"

int64_t SsdpSearchDelayMs(int32_t mx, Rand15Func rand15, void* context) {
    double u;
    double s;
    do {
        u = (rand15(context) - 16383.5) / 32767.0;
        const double v = (rand15(context) - 16383.5) / 32767.0;
        s = u * u + v * v;
    } while (s > 1.0 || s == 0.0);
    const double normal = u * std::sqrt(-2.0 * std::log(s) / s);
    // With mx 4 the middle is 0.75 * 1000 * 2 = 1500 ms, and normal moves it by 570 ms per unit.
    return static_cast<int64_t>(0.75 * 1000.0 * (0.5 * mx + 0.19 * mx * normal));
}

int64_t SsdpSearchDelayMs(int32_t mx) {
    return SsdpSearchDelayMs(mx, [](void*) { return UpnpRand15(); }, nullptr);
}
