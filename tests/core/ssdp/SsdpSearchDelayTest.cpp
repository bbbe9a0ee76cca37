// The answer delay of a received search, drawn from a fixed-seed 15-bit generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/ssdp/SsdpSearchDelay.h"

namespace {

int64_t Bound(int32_t mx, double deviations) {
    return static_cast<int64_t>(750 * mx * (0.5 + 0.19 * deviations));
}

int32_t Draw(void* context) {
    return static_cast<int32_t>((*static_cast<std::minstd_rand*>(context))() % 32768);
}

TEST(SsdpSearchDelay, SpreadsAroundThreeEighthsOfMx) {
    const struct {
        int32_t mx;
        int64_t median, low, high;  // the median, and the 5th and 95th percentiles
    } cases[] = {
        {2, 750, 140, 1360},
        {5, 1875, 340, 3400},
    };
    for (const auto& c : cases) {
        std::minstd_rand generator(20261219);
        std::vector<int64_t> delays;
        for (int i = 0; i < 20000; ++i) delays.push_back(SsdpSearchDelayMs(c.mx, Draw, &generator));
        std::sort(delays.begin(), delays.end());
        const double tolerance = 0.05 * 750 * c.mx;
        EXPECT_NEAR(delays[delays.size() / 2], c.median, tolerance) << c.mx;
        EXPECT_NEAR(delays[delays.size() / 20], c.low, tolerance) << c.mx;
        EXPECT_NEAR(delays[delays.size() * 19 / 20], c.high, tolerance) << c.mx;
        // A 15-bit generator's points near the circle's centre end the tails near six
        // standard deviations (-970 and 2,470 ms for MX 2).
        EXPECT_GT(delays.front(), Bound(c.mx, -6.5));
        EXPECT_LT(delays.back(), Bound(c.mx, 6.5));
    }
}

TEST(SsdpSearchDelay, StackGeneratorDrawsWithinTheTails) {
    // A generator wider than 15 bits would leave every point outside the circle.
    for (int i = 0; i < 500; ++i) {
        const int64_t delay = SsdpSearchDelayMs(3);
        ASSERT_GT(delay, Bound(3, -6.5));
        ASSERT_LT(delay, Bound(3, 6.5));
    }
}

}  // namespace
